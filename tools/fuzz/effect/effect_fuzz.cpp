// Compiles arbitrary bytes as effect source. Either an error text "line:column: message" or a
// compiled effect whose every pass decodes as the device would take it.
#include "compiler.h"
#include "ps_tokens.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
        }
    return 0;
}
