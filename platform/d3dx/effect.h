// effect.h - the effect runtime: a compiled effect bound to a device. Handles are small numbers
// naming a parameter or technique (they fit in 32 bits); a name string is accepted in place of a
// handle, as the library's callers expect.
//
// Begin saves the device states the technique's passes touch (render states, the states and
// textures of the samplers they use, the pixel shader and the constants) and End restores them;
// BeginPass applies one pass; parameter values reach the device at BeginPass and CommitChanges.
#pragma once

#include "compiler.h"
#include "d3dx9.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace plat::d3dx {

class Effect final : public ID3DXEffect {
public:
    Effect(IDirect3DDevice9* device, CompiledEffect compiled);
    ~Effect();
    // Creates the passes' shaders on the device; false if the device refuses one.
    bool create_shaders();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override;
    D3DXHANDLE GetTechniqueByName(LPCSTR name) override;
    HRESULT SetFloat(D3DXHANDLE parameter, float value) override;
    HRESULT GetFloat(D3DXHANDLE parameter, float* value) override;
    HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* value) override;
    HRESULT GetVector(D3DXHANDLE parameter, D3DXVECTOR4* value) override;
    HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) override;
    HRESULT SetTechnique(D3DXHANDLE technique) override;
    D3DXHANDLE GetCurrentTechnique() override;
    HRESULT Begin(UINT* passes, DWORD flags) override;
    HRESULT BeginPass(UINT pass) override;
    HRESULT CommitChanges() override;
    HRESULT EndPass() override;
    HRESULT End() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT OnLostDevice() override;
    HRESULT OnResetDevice() override;

private:
    int parameter(D3DXHANDLE handle) const;
    int technique(D3DXHANDLE handle) const;
    void upload_constants();
    void save_states(DWORD flags);
    void restore_states();

    std::atomic<uint32_t> refs_{1};
    std::recursive_mutex mutex_;
    IDirect3DDevice9* device_; // counted
    CompiledEffect fx_;
    std::vector<std::array<float, 4>> values_;        // per parameter
    std::vector<IDirect3DBaseTexture9*> textures_;    // per parameter, counted, null for floats
    std::vector<std::vector<IDirect3DPixelShader9*>> shaders_; // per technique and pass, counted
    size_t technique_ = 0;
    bool begun_ = false;
    bool inPass_ = false;
    UINT pass_ = 0;

    // What Begin saved.
    bool saved_ = false;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> savedRender_;
    std::vector<std::tuple<DWORD, D3DSAMPLERSTATETYPE, DWORD>> savedSampler_;
    std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> savedTextures_; // counted
    bool savedShaderState_ = false;
    IDirect3DPixelShader9* savedShader_ = nullptr; // counted
    std::vector<float> savedConstants_;
};

} // namespace plat::d3dx
