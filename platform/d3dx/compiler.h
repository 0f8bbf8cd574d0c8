// compiler.h - effect source text to a compiled effect: parameters with their constant
// registers, textures, samplers with their registers and states, techniques and passes with
// their render states and pixel-shader tokens. Used by the effect runtime and the fuzz target.
#pragma once

#include "d3d9.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plat::d3dx {

struct CompiledParameter {
    std::string name;
    int dim = 1;            // 1 to 4 floats; 0 for a texture
    uint32_t reg = 0;       // constant register (floats)
    float value[4] = {0, 0, 0, 0};
};

struct CompiledSampler {
    std::string name;
    uint32_t reg = 0;
    int texture = -1; // index into the parameters of its own texture, -1 to read stage 0's
    std::vector<std::pair<D3DSAMPLERSTATETYPE, DWORD>> states;
};

struct CompiledPass {
    std::string name;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
    bool setsShader = false;        // PixelShader = ... appears
    std::vector<uint32_t> shader;   // tokens; empty for PixelShader = NULL
    std::vector<uint32_t> samplers; // sampler indices (into CompiledEffect::samplers) it uses
};

struct CompiledTechnique {
    std::string name;
    std::vector<CompiledPass> passes;
};

struct CompiledEffect {
    std::vector<CompiledParameter> parameters;
    std::vector<CompiledSampler> samplers;
    std::vector<CompiledTechnique> techniques;
};

// False with `errors` set to "line:column: message" when the text does not compile.
bool compile_effect(const char* source, size_t length, CompiledEffect& out, std::string& errors);

} // namespace plat::d3dx
