// Pixel shaders on the device: creation, binding, constants, and the shader state a draw
// captures. Runs on the calling thread with the device mutex held.
#include "device.h"

#include "runtime.h"
#include "shader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace plat::d3d9 {

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader)
{
    if (!function || !shader)
        return D3DERR_INVALIDCALL;
    *shader = nullptr;
    ShaderProgram program;
    if (!decode_shader(function, program))
        return D3DERR_INVALIDCALL;
    std::lock_guard lock(mutex_);
    AddRef(); // the shader's hold on the device while the application holds the shader
    *shader = new PixelShader(this, std::move(program));
    return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader)
{
    std::lock_guard lock(mutex_);
    auto* next = static_cast<PixelShader*>(shader); // the only pixel-shader kind this device makes
    if (next == pixelShader_)
        return D3D_OK;
    if (next)
        next->bind();
    if (pixelShader_)
        pixelShader_->unbind();
    pixelShader_ = next;
    return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader)
{
    if (!shader)
        return D3DERR_INVALIDCALL;
    PixelShader* current;
    {
        std::lock_guard lock(mutex_);
        current = pixelShader_;
    }
    if (current)
        current->AddRef();
    *shader = current;
    return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count)
{
    std::lock_guard lock(mutex_);
    if (!data || start >= ps::kMaxConstants || count > ps::kMaxConstants - start)
        return D3DERR_INVALIDCALL;
    std::memcpy(shaderConstants_[start], data, static_cast<size_t>(count) * 16);
    return D3D_OK;
}

HRESULT Device::GetPixelShaderConstantF(UINT start, float* data, UINT count)
{
    std::lock_guard lock(mutex_);
    if (!data || start >= ps::kMaxConstants || count > ps::kMaxConstants - start)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, shaderConstants_[start], static_cast<size_t>(count) * 16);
    return D3D_OK;
}

void Device::capture_shader(PixelState& s)
{
    const ShaderProgram& p = pixelShader_->program();
    ShaderDraw& d = shaderDraw_;
    d.program = &p;
    // Unique in the process: a raster thread's lane file may last have served another device.
    static std::atomic<uint64_t> serials{0};
    d.serial = ++serials;
    d.constants.resize(p.constantRegs.size() * 4);
    for (size_t k = 0; k < p.constantRegs.size(); ++k)
        for (int c = 0; c < 4; ++c)
            d.constants[4 * k + c] = (p.defMask[k] & (1u << c)) ? p.defValues[k][c] : shaderConstants_[p.constantRegs[k]][c];
    for (SamplerView& v : d.samplers)
        v = SamplerView{};
    for (const ShaderProgram::Sampler& sampler : p.samplers) {
        SamplerView& v = d.samplers[sampler.reg];
        Texture* t = textures_[sampler.stage];
        Surface* level = t ? t->level(0) : nullptr;
        if (!level || level->locked())
            continue;
        const DWORD* states = samplerStates_[sampler.reg];
        v.present = true;
        v.texture.texels = level->sample_view(&v.texture.pitch);
        v.texture.width = level->store().width;
        v.texture.height = level->store().height;
        v.texture.addressU = states[D3DSAMP_ADDRESSU];
        v.texture.addressV = states[D3DSAMP_ADDRESSV];
        v.texture.magFilter = states[D3DSAMP_MAGFILTER];
        v.texture.minFilter = states[D3DSAMP_MINFILTER];
    }
    // Constants change between draws: the range is checked with this draw's.
    const bool fits = fixed_point_fits(p, d.constants.data());
    {
        Runtime& r = Runtime::get();
        std::lock_guard lock(r.mutex);
        d.lanes = std::min<uint8_t>(shader_lanes_available(), static_cast<uint8_t>(r.vectorLevel));
        d.fixed = fits && r.fixedShaders;
        r.fixedShaderDraws += d.fixed;
    }
    s.shader = &d;
}

} // namespace plat::d3d9
