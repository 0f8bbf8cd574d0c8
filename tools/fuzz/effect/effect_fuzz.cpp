// Compiles arbitrary bytes as effect source: either an error text "line:column: message" or a
// compiled effect whose every pass the device's decoder accepts. The bytes also go to the
// decoder as a token stream of their own (whatever it holds, decoding must stay in bounds).
#include "compiler.h"
#include "ps_tokens.h"
#include "shade_lanes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        // Version token, the bytes as words, then end tokens up to an instruction boundary.
        std::vector<uint32_t> words{plat::ps::kVersion};
        for (size_t i = 0; i + 4 <= size && words.size() < plat::ps::kMaxWords - 16; i += 4) {
            uint32_t w;
            std::memcpy(&w, data + i, 4);
            words.push_back(w);
        }
        for (int k = 0; k < 2 * static_cast<int>(plat::ps::kWordsPerInstruction); ++k)
            words.push_back(plat::ps::kEnd);
        plat::d3d9::ShaderProgram program;
        plat::d3d9::decode_shader(words.data(), program);
    }
    plat::d3dx::CompiledEffect effect;
    std::string errors;
    if (!plat::d3dx::compile_effect(reinterpret_cast<const char*>(data), size, effect, errors)) {
        if (errors.empty() || errors.find(':') == std::string::npos)
            std::abort();
        return 0;
    }
    for (const auto& t : effect.techniques)
        for (const auto& p : t.passes) {
            if (p.shader.empty())
                continue;
            if (p.shader.front() != plat::ps::kVersion || p.shader.back() != plat::ps::kEnd ||
                p.shader.size() > plat::ps::kMaxWords || (p.shader.size() - 2) % plat::ps::kWordsPerInstruction != 0)
                std::abort();
            plat::d3d9::ShaderProgram program;
            if (!plat::d3d9::decode_shader(p.shader.data(), program))
                std::abort(); // the device refuses what the compiler wrote
        }
    return 0;
}
