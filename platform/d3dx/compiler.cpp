// compile_effect: parse, bind names to registers, lower each pass's pixel shader, read the
// state assignments.
#include "compiler.h"

#include "ast.h"
#include "lower_shader.h"
#include "ps_tokens.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace plat::d3dx {
namespace {

// Compares ASCII letters case-insensitively; the unsigned char cast keeps tolower defined for
// bytes above 127.
bool same(const std::string& a, const char* b)
{
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct Named {
    const char* name;
    DWORD value;
};

DWORD named_value(const StateAssignment& a, std::initializer_list<Named> names)
{
    // A number is taken as is within the DWORD range, any fraction cut off by the cast.
    if (a.isNumber) {
        if (a.number < 0 || a.number > 0xFFFFFFFFu)
            fail(a.at, "value out of range for '" + a.name + "'");
        return static_cast<DWORD>(a.number);
    }
    // Names match without regard to case; the first match wins.
    for (const Named& n : names)
        if (same(a.value, n.name))
            return n.value;
    fail(a.at, "invalid value '" + a.value + "' for '" + a.name + "'");
}

// Any nonzero number reads as 1.
DWORD boolean(const StateAssignment& a) { return named_value(a, {{"true", 1}, {"false", 0}}) != 0; }

const std::initializer_list<Named> kBlends = {
    {"Zero", D3DBLEND_ZERO},           {"One", D3DBLEND_ONE},
    {"SrcColor", D3DBLEND_SRCCOLOR},   {"InvSrcColor", D3DBLEND_INVSRCCOLOR},
    {"SrcAlpha", D3DBLEND_SRCALPHA},   {"InvSrcAlpha", D3DBLEND_INVSRCALPHA},
    {"DestAlpha", D3DBLEND_DESTALPHA}, {"InvDestAlpha", D3DBLEND_INVDESTALPHA},
    {"DestColor", D3DBLEND_DESTCOLOR}, {"InvDestColor", D3DBLEND_INVDESTCOLOR}};

const std::initializer_list<Named> kFunctions = {
    {"Never", D3DCMP_NEVER},       {"Less", D3DCMP_LESS},         {"Equal", D3DCMP_EQUAL},
    {"LessEqual", D3DCMP_LESSEQUAL}, {"Greater", D3DCMP_GREATER}, {"NotEqual", D3DCMP_NOTEQUAL},
    {"GreaterEqual", D3DCMP_GREATEREQUAL}, {"Always", D3DCMP_ALWAYS}};

void sampler_state(const StateAssignment& a, const EffectSource& src, const std::vector<CompiledParameter>& params,
                   CompiledSampler& s)
{
    const std::initializer_list<Named> filters = {
        {"None", D3DTEXF_NONE}, {"Point", D3DTEXF_POINT}, {"Linear", D3DTEXF_LINEAR}, {"Anisotropic", D3DTEXF_LINEAR}};
    const std::initializer_list<Named> addresses = {{"Wrap", D3DTADDRESS_WRAP}, {"Mirror", D3DTADDRESS_MIRROR},
                                                    {"Clamp", D3DTADDRESS_CLAMP}, {"Border", D3DTADDRESS_BORDER},
                                                    {"MirrorOnce", D3DTADDRESS_MIRRORONCE}};
    if (same(a.name, "Texture")) {
        // The value must name a texture parameter (dim 0), matched with case; s.texture holds its
        // index in the parameter list.
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i].dim == 0 && params[i].name == a.value) {
                s.texture = static_cast<int>(i);
                return;
            }
        (void)src;
        fail(a.at, "'" + a.value + "' is not a texture");
    }
    static const std::pair<const char*, D3DSAMPLERSTATETYPE> filterStates[] = {
        {"MinFilter", D3DSAMP_MINFILTER}, {"MagFilter", D3DSAMP_MAGFILTER}, {"MipFilter", D3DSAMP_MIPFILTER}};
    for (auto [name, type] : filterStates)
        if (same(a.name, name)) {
            s.states.emplace_back(type, named_value(a, filters));
            return;
        }
    static const std::pair<const char*, D3DSAMPLERSTATETYPE> addressStates[] = {
        {"AddressU", D3DSAMP_ADDRESSU}, {"AddressV", D3DSAMP_ADDRESSV}, {"AddressW", D3DSAMP_ADDRESSW}};
    for (auto [name, type] : addressStates)
        if (same(a.name, name)) {
            s.states.emplace_back(type, named_value(a, addresses));
            return;
        }
    // A state name not listed fails the compile.
    fail(a.at, "unsupported sampler state '" + a.name + "'");
}

void pass_state(const StateAssignment& a, CompiledPass& p)
{
    // Each assignment is appended in order; repeats stay in the list.
    auto add = [&](D3DRENDERSTATETYPE t, DWORD v) { p.states.emplace_back(t, v); };
    if (same(a.name, "AlphaBlendEnable"))
        add(D3DRS_ALPHABLENDENABLE, boolean(a));
    else if (same(a.name, "SrcBlend"))
        add(D3DRS_SRCBLEND, named_value(a, kBlends));
    else if (same(a.name, "DestBlend"))
        add(D3DRS_DESTBLEND, named_value(a, kBlends));
    else if (same(a.name, "AlphaTestEnable"))
        add(D3DRS_ALPHATESTENABLE, boolean(a));
    else if (same(a.name, "AlphaRef")) {
        // AlphaRef accepts only a number from 0 to 255; a name fails here.
        if (!a.isNumber || a.number < 0 || a.number > 255)
            fail(a.at, "AlphaRef takes a number from 0 to 255");
        add(D3DRS_ALPHAREF, static_cast<DWORD>(a.number));
    } else if (same(a.name, "AlphaFunc"))
        add(D3DRS_ALPHAFUNC, named_value(a, kFunctions));
    else if (same(a.name, "ZEnable"))
        add(D3DRS_ZENABLE, boolean(a));
    else if (same(a.name, "ZWriteEnable"))
        add(D3DRS_ZWRITEENABLE, boolean(a));
    else if (same(a.name, "CullMode"))
        add(D3DRS_CULLMODE, named_value(a, {{"None", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW}}));
    else
        fail(a.at, "unsupported state '" + a.name + "'");
}

void build(const EffectSource& src, CompiledEffect& out)
{
    ShaderBindings bindings;
    // Settable globals get constant registers 0, 1, 2 and so on in declaration order; static const
    // globals get none.
    uint32_t nextConstant = 0;
    for (const Global& g : src.globals) {
        if (g.constant)
            continue;
        if (nextConstant >= ps::kMaxConstants / 2)
            fail(g.at, "too many parameters");
        CompiledParameter p;
        p.name = g.name;
        p.dim = g.dim;
        p.reg = nextConstant++;
        std::copy(g.value, g.value + 4, p.value);
        bindings.constants[g.name] = p.reg;
        out.parameters.push_back(p);
    }
    // Textures follow the globals in the parameter list, with dim 0 and no register.
    for (const TextureDecl& t : src.textures) {
        CompiledParameter p;
        p.name = t.name;
        p.dim = 0;
        out.parameters.push_back(p);
    }
    bool taken[ps::kMaxSamplers] = {};
    // Explicit registers are reserved first, so a sampler without one never takes a register
    // declared later. For example, sampler A without a register and then B at s0 give B s0 and A
    // s1.
    for (const SamplerDecl& d : src.samplers)
        if (d.registerIndex >= 0) {
            if (taken[d.registerIndex])
                fail(d.at, "sampler register s" + std::to_string(d.registerIndex) + " is used twice");
            taken[d.registerIndex] = true;
        }
    for (const SamplerDecl& d : src.samplers) {
        CompiledSampler s;
        s.name = d.name;
        if (d.registerIndex >= 0) {
            s.reg = static_cast<uint32_t>(d.registerIndex);
        } else {
            // The lowest register still free.
            bool* free = std::find(taken, taken + ps::kMaxSamplers, false);
            if (free == taken + ps::kMaxSamplers)
                fail(d.at, "too many samplers");
            *free = true;
            s.reg = static_cast<uint32_t>(free - taken);
        }
        for (const StateAssignment& a : d.states)
            sampler_state(a, src, out.parameters, s);
        bindings.samplers[s.name] = s.reg;
        // A sampler with a texture uses the stage equal to its register; one without a texture
        // uses stage 0.
        bindings.samplerStage[s.reg] = s.texture >= 0 ? s.reg : 0;
        out.samplers.push_back(std::move(s));
    }
    // Each function is lowered once and its tokens shared by every pass that compiles it.
    std::map<std::string, LoweredShader> lowered;
    for (const TechniqueDecl& t : src.techniques) {
        CompiledTechnique ct;
        ct.name = t.name;
        for (const PassDecl& p : t.passes) {
            CompiledPass cp;
            cp.name = p.name;
            for (const StateAssignment& a : p.states) {
                if (same(a.name, "VertexShader")) {
                    // Only VertexShader = NULL is accepted.
                    if (!a.compileProfile.empty() || !same(a.value, "NULL"))
                        fail(a.at, "vertex shaders are not supported (the device draws pre-transformed vertices)");
                    continue;
                }
                if (!same(a.name, "PixelShader")) {
                    pass_state(a, cp);
                    continue;
                }
                cp.setsShader = true;
                // Each PixelShader assignment replaces the pass's shader and samplers, so the last
                // one in a pass counts. NULL leaves setsShader true with no tokens.
                cp.shader.clear();
                cp.samplers.clear();
                if (a.compileProfile.empty()) {
                    if (!same(a.value, "NULL"))
                        fail(a.at, "expected 'compile ps_2_0 Function()' or NULL");
                    continue;
                }
                // Only the ps_ prefix is checked here.
                if (a.compileProfile.size() < 4 || a.compileProfile.compare(0, 3, "ps_") != 0)
                    fail(a.at, "unsupported pixel shader profile '" + a.compileProfile + "'");
                const Function* entry = nullptr;
                // With more than one function of that name, the last one wins.
                for (const Function& f : src.functions)
                    if (f.name == a.function)
                        entry = &f;
                if (!entry)
                    fail(a.at, "unknown function '" + a.function + "'");
                auto it = lowered.find(a.function);
                if (it == lowered.end())
                    it = lowered.emplace(a.function, lower_pixel_shader(src, *entry, bindings)).first;
                cp.shader = it->second.tokens;
                // The shader's sampler registers become indexes into out.samplers; a register no
                // sampler has adds nothing.
                for (uint32_t reg : it->second.samplers)
                    for (size_t i = 0; i < out.samplers.size(); ++i)
                        if (out.samplers[i].reg == reg)
                            cp.samplers.push_back(static_cast<uint32_t>(i));
            }
            ct.passes.push_back(std::move(cp));
        }
        out.techniques.push_back(std::move(ct));
    }
    if (out.techniques.empty())
        fail({1, 1}, "the effect has no technique");
}

} // namespace

bool compile_effect(const char* source, size_t length, CompiledEffect& out, std::string& errors)
{
    // Cleared at the start and again on error, so a failed compile leaves an empty effect. errors
    // is written only on failure.
    out = CompiledEffect{};
    try {
        EffectSource src = parse_effect(source, length);
        build(src, out);
        return true;
    } catch (const CompileError& e) {
        // Only the first error is reported, as "line:column: message".
        errors = std::to_string(e.at.line) + ":" + std::to_string(e.at.column) + ": " + e.message;
        out = CompiledEffect{};
        return false;
    }
}

} // namespace plat::d3dx
