// effect_seeds <dir>: writes the effect fuzz seed corpus: every construct of the language, the
// documented examples' shapes, and texts cut short.
#include "GrayscaleEffect.h"
#include "SeedCorpus.h"

#include <string>
#include <vector>

namespace {

// Builds the effect seeds as source texts: kFull, which uses many constructs of the language in
// one file, the grayscale effect, prefixes of kFull, and three short texts that stress nesting,
// loops and macros. Bytes turns each text into bytes without a terminating zero, and
// WriteSeedCorpus writes them with the .fx suffix.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Covers the preprocessor, annotations, a sampler_state, a user function, a loop, if and else
// chains, swizzles, intrinsics, the ternary operator and a second pass with no pixel shader.
const char* const kFull = R"(// every construct
#define WEIGHTS float3(0.299, 0.587, 0.114)
/* block comment */
float amount = 0.5;
float4 tint : TINT < string UIName = "Tint"; > = {1, 0.5, 0.5, 1};
static const float PI = 3.14159;
texture T;
sampler S = sampler_state { Texture = <T>; MinFilter = Linear; MagFilter = Linear; MipFilter = None;
                            AddressU = Clamp; AddressV = Mirror; };
sampler S0 : register(s0);
float wave(float x) { return sin(x * PI) * 0.5 + 0.5; }
float4 Main(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR0
{
    float4 t = tex2D(S0, uv) * c;
    float g = dot(t.rgb, WEIGHTS);
    float3 r = lerp(t.rgb, float3(g, g, g), amount);
    for (int i = 0; i < 4; i++) { r.x += 0.01; }
    if (g > 0.5) { r.yz = r.zy; } else if (g < 0.1) return t; else r *= 2;
    r = clamp(r, 0, 1) + step(0.5, g) * smoothstep(0, 1, g) + abs(frac(uv.x)) - floor(uv.y);
    r.x = pow(saturate(r.x), 2) + sqrt(length(r)) + min(r.y, max(r.z, cos(g)));
    r = normalize(r) * wave(uv.x);
    return float4(r, t.a) * tint + (g >= 0.5 ? 1 : 0) * tex2D(S, uv);
}
technique Full < string Name = "x"; > {
    pass P0 { AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; AlphaTestEnable = false;
              AlphaRef = 8; AlphaFunc = GreaterEqual; ZEnable = false; ZWriteEnable = false; CullMode = None;
              VertexShader = NULL; PixelShader = compile ps_2_0 Main(); }
    pass P1 { SrcBlend = One; DestBlend = One; PixelShader = NULL; }
}
)";


} // namespace

int main(int argc, char** argv)
{
    fixtures::Seeds seeds;
    seeds.emplace_back("full", Bytes(kFull));
    seeds.emplace_back("gray", Bytes(kGrayscaleEffect));
    const std::string full = kFull;
    // Prefixes of 10, 100, 400 and 900 bytes leave the text unfinished at different points. substr
    // stops at the text's end when the text is shorter.
    for (size_t cut : {10u, 100u, 400u, 900u})
        seeds.emplace_back("full_cut_" + std::to_string(cut), Bytes(full.substr(0, cut)));
    seeds.emplace_back("nested", Bytes("float4 F():COLOR0{return ((((((((1))))))));} technique{pass{PixelShader=compile ps_2_0 F();}}"));
    seeds.emplace_back("loops", Bytes("float4 F():COLOR0{float s=0;for(int i=0;i<8;i++)for(int j=0;j<8;j++)s+=0.01;"
                                      "return s;} technique{pass{PixelShader=compile ps_2_0 F();}}"));
    // Each macro expands to the other, so expansion leads back to itself.
    seeds.emplace_back("macro", Bytes("#define A B B\n#define B A A\nfloat x = A;"));
    return fixtures::WriteSeedCorpus(argc, argv, ".fx", seeds);
}
