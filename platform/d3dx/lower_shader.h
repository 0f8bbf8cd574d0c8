// lower_shader.h - type checking and lowering of one pixel-shader function (with the helpers it
// calls, inlined) to the device's token stream (ps_tokens.h). Control flow becomes straight-line
// code: `if` and early `return` select per pixel, `for` loops with constant bounds are unrolled,
// so the device runs every instruction over a whole span of pixels at once.
#pragma once

#include "ast.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plat::d3dx {

struct ShaderBindings {
    std::map<std::string, uint32_t> constants; // parameter name -> c#
    std::map<std::string, uint32_t> samplers;  // sampler name -> s#
    std::map<uint32_t, uint32_t> samplerStage; // s# -> the texture stage it reads
};

struct LoweredShader {
    std::vector<uint32_t> tokens;
    std::vector<uint32_t> samplers; // s# the function samples
};

LoweredShader lower_pixel_shader(const EffectSource& source, const Function& entry, const ShaderBindings& bindings);

} // namespace plat::d3dx
