// ps_tokens.h - the pixel-shader function this device takes in CreatePixelShader: a DWORD stream
// written by the effect compiler (platform/d3dx) and decoded, checked and lowered to a lane
// program by the device (platform/d3d9). The encoding is this device's own; only the envelope
// (a version token first, the end token last) follows the documented shape.
//
//   version token  0xFFFF0200 (ps_2_0)
//   instructions   kWordsPerInstruction words each: opcode, destination, three sources;
//                  Def and DclSampler use the source words for their values
//   end token      0x0000FFFF
//
// Registers hold four floats (x, y, z, w = r, g, b, a). Files: temporaries r#, constants c#
// (set with SetPixelShaderConstantF; a Def in the function overrides), inputs (v0 = COLOR0,
// v1 = TEXCOORD0), the output oC0, samplers s#.
#pragma once

#include <cstdint>

namespace plat::ps {

inline constexpr uint32_t kVersion = 0xFFFF0200u;
inline constexpr uint32_t kEnd = 0x0000FFFFu;
inline constexpr uint32_t kWordsPerInstruction = 5;
inline constexpr uint32_t kMaxInstructions = 4096;
inline constexpr uint32_t kMaxTemps = 64;
inline constexpr uint32_t kMaxConstants = 256;
inline constexpr uint32_t kMaxSamplers = 16;
inline constexpr uint32_t kMaxWords = 2 + kMaxInstructions * kWordsPerInstruction;

enum Op : uint32_t {
    Mov = 1,
    Add, Sub, Mul, Div, Min, Max,
    Abs, Neg, Floor, Frac, Sin, Cos, Sqrt, Rsq, Sat, Pow,
    Dp2, Dp3, Dp4,
    Lt, Le, Gt, Ge, Eq, Ne, // 1.0 where the comparison holds, 0.0 elsewhere
    Select,                 // a != 0 ? b : c
    Lerp,                   // a + (b - a) * c
    Tex,                    // sample sampler src1 (its index) at src0.xy
    Def,                    // the c# components in the mask = the floats in the source words, in order
    DclSampler,             // s# reads the texture of stage src0 with the sampler states of s#
    OpCount
};

enum File : uint32_t { Temp = 0, Const = 1, Input = 2, Output = 3, Sampler = 4 };
inline constexpr uint32_t kInputColour = 0, kInputTexcoord = 1;

// Operand word: bits 0-11 index, 12-15 file, 16-23 swizzle (two bits per component, source
// component for x first), 24-27 write mask (destinations: bit 0 x .. bit 3 w).
inline constexpr uint32_t kIdentitySwizzle = 0xE4; // x y z w
inline constexpr uint32_t operand(File file, uint32_t index, uint32_t swizzle = kIdentitySwizzle, uint32_t mask = 0xF)
{
    return (index & 0xFFFu) | (uint32_t{file} << 12) | ((swizzle & 0xFFu) << 16) | ((mask & 0xFu) << 24);
}
inline constexpr uint32_t operand_index(uint32_t w) { return w & 0xFFFu; }
inline constexpr uint32_t operand_file(uint32_t w) { return (w >> 12) & 0xFu; }
inline constexpr uint32_t operand_swizzle(uint32_t w) { return (w >> 16) & 0xFFu; }
inline constexpr uint32_t operand_mask(uint32_t w) { return (w >> 24) & 0xFu; }

} // namespace plat::ps
