// GrayscaleEffect.h - a one-pass grayscale effect over the sprite texture (the pixel shader
// replaces texture stage 0; the blend is the renderer's): the sprite benchmark's effect, and a
// program the fixed-point shader lanes must take.
#pragma once

inline constexpr const char* kGrayscaleEffect = R"(
sampler S : register(s0);
float4 Gray(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR0
{
    float4 t = tex2D(S, uv) * c;
    float g = dot(t.rgb, float3(0.299, 0.587, 0.114));
    return float4(g, g, g, t.a);
}
technique Grayscale { pass P0 { PixelShader = compile ps_2_0 Gray(); } }
)";
