// The effect runtime and D3DXCreateEffect.
#include "effect.h"

#include "com_object.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

namespace plat::d3dx {
namespace {

// The compile errors handed back to the caller: zero-terminated text.
class TextBuffer final : public ID3DXBuffer {
public:
    // Copies the text and appends a zero byte, so GetBufferSize counts the terminator: "1:1: x" (6
    // characters) gives a size of 7.
    explicit TextBuffer(const std::string& text) : bytes_(text.begin(), text.end()) { bytes_.push_back('\0'); }
    HRESULT QueryInterface(REFIID iid, void** object) override { return com::QueryAs<ID3DXBuffer>(this, iid, object, {}); }
    ULONG AddRef() override { return ++refs_; }
    // The count is taken from the decrement itself because the object may already be deleted when
    // the value is returned; reading refs_ afterwards would touch freed memory.
    ULONG Release() override
    {
        uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    void* GetBufferPointer() override { return bytes_.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

private:
    // Starts at 1 for the reference handed to the creator.
    std::atomic<uint32_t> refs_{1};
    std::vector<char> bytes_;
};

} // namespace

// Holds a device reference for the effect's lifetime. Values start from the compiled defaults, and
// there is one texture slot per parameter, including float parameters, so a parameter index can
// address both vectors.
Effect::Effect(IDirect3DDevice9* device, CompiledEffect compiled) : device_(device), fx_(std::move(compiled))
{
    device_->AddRef();
    for (const CompiledParameter& p : fx_.parameters)
        values_.push_back({p.value[0], p.value[1], p.value[2], p.value[3]});
    textures_.assign(fx_.parameters.size(), nullptr);
}

// Besides the effect's own shaders and textures, this releases anything a Begin saved and no End
// or OnLostDevice gave back.
Effect::~Effect()
{
    for (auto& passes : shaders_)
        for (IDirect3DPixelShader9* s : passes)
            if (s)
                s->Release();
    for (IDirect3DBaseTexture9* t : textures_)
        if (t)
            t->Release();
    for (auto& [stage, t] : savedTextures_)
        if (t)
            t->Release();
    if (savedShader_)
        savedShader_->Release();
    device_->Release();
}

bool Effect::create_shaders()
{
    // Adds one row of shaders_ per technique and one entry per pass, so shaders_[technique][pass]
    // lines up with fx_ for BeginPass. If a later pass fails, the rows built so far stay in
    // shaders_ and the destructor releases them.
    for (const CompiledTechnique& t : fx_.techniques) {
        shaders_.emplace_back();
        for (const CompiledPass& p : t.passes) {
            IDirect3DPixelShader9* shader = nullptr;
            // A pass without tokens stores a null shader. If it sets a shader at all (PixelShader
            // = NULL), BeginPass binds that null and unbinds the stage.
            if (!p.shader.empty() && FAILED(device_->CreatePixelShader(p.shader.data(), &shader)))
                return false;
            shaders_.back().push_back(shader);
        }
    }
    return true;
}

HRESULT Effect::QueryInterface(REFIID iid, void** object)
{
    return com::QueryAs<ID3DXEffect>(this, iid, object, {});
}

ULONG Effect::AddRef()
{
    return ++refs_;
}

ULONG Effect::Release()
{
    uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

namespace {

// Handles are small numbers, not addresses: they survive a host that keeps them in 32 bits, and
// they can't be mistaken for a name passed in their place (nothing is mapped in the first 64 KiB).
constexpr uintptr_t kParameterHandles = 0x1000;
// Parameter handles run from 0x1000 to 0x7FFF and technique handles from 0x8000 to 0xEFFF. Both
// ranges end below 0x10000, which is where HandleIndex starts treating a value as a name pointer.
constexpr uintptr_t kTechniqueHandles = 0x8000;
constexpr size_t kHandlesPerKind = 0x7000;

D3DXHANDLE MakeHandle(uintptr_t base, size_t index)
{
    // An index past the range of its kind gets no handle at all, so it cannot spill into the next
    // kind's numbers.
    return index < kHandlesPerKind ? reinterpret_cast<D3DXHANDLE>(base + index) : nullptr;
}

// The index a handle of the kind starting at `base` names, or -1; -2 when `h` is no handle at all
// (so a name).
int HandleIndex(D3DXHANDLE h, uintptr_t base, size_t count)
{
    auto value = reinterpret_cast<uintptr_t>(h);
    if (value >= 0x10000)
        return -2;
    // A handle of the other kind, or one past the count, gives -1. With three parameters, 0x1005
    // gives 5, which is not below 3, so -1. A technique handle 0x8000 read as a parameter gives
    // 0x7000, which is at least min(3, 0x7000), so -1.
    if (value < base || value - base >= std::min(count, kHandlesPerKind))
        return -1;
    return static_cast<int>(value - base);
}

} // namespace

int Effect::parameter(D3DXHANDLE h) const
{
    // -1 from HandleIndex is returned as it stands: a value that looks like a handle but names
    // nothing is never searched for as a name.
    int index = HandleIndex(h, kParameterHandles, fx_.parameters.size());
    if (index != -2)
        return index;
    for (size_t i = 0; i < fx_.parameters.size(); ++i)
        if (fx_.parameters[i].name == h)
            return static_cast<int>(i);
    return -1;
}

int Effect::technique(D3DXHANDLE h) const
{
    // Uses the same handle-or-name rule as parameter(), over the technique range.
    int index = HandleIndex(h, kTechniqueHandles, fx_.techniques.size());
    if (index != -2)
        return index;
    for (size_t i = 0; i < fx_.techniques.size(); ++i)
        if (fx_.techniques[i].name == h)
            return static_cast<int>(i);
    return -1;
}

D3DXHANDLE Effect::GetParameterByName(D3DXHANDLE parent, LPCSTR name)
{
    std::lock_guard lock(mutex_);
    // Any non-null parent gets a null handle, whatever the name.
    if (parent || !name) // parameters have no members in this language
        return nullptr;
    for (size_t i = 0; i < fx_.parameters.size(); ++i)
        if (fx_.parameters[i].name == name)
            return MakeHandle(kParameterHandles, i);
    return nullptr;
}

D3DXHANDLE Effect::GetTechniqueByName(LPCSTR name)
{
    std::lock_guard lock(mutex_);
    if (!name)
        return nullptr;
    for (size_t i = 0; i < fx_.techniques.size(); ++i)
        if (fx_.techniques[i].name == name)
            return MakeHandle(kTechniqueHandles, i);
    return nullptr;
}

HRESULT Effect::SetFloat(D3DXHANDLE h, float value)
{
    std::lock_guard lock(mutex_);
    int i = parameter(h);
    // A texture parameter (dim 0) refuses float access. The float calls refuse it just as
    // SetTexture refuses a float parameter.
    if (i < 0 || fx_.parameters[i].dim == 0)
        return D3DERR_INVALIDCALL;
    // Fills all four lanes, so a float4 parameter set this way uploads (v, v, v, v).
    values_[i] = {value, value, value, value};
    return D3D_OK;
}

HRESULT Effect::GetFloat(D3DXHANDLE h, float* value)
{
    std::lock_guard lock(mutex_);
    int i = parameter(h);
    if (i < 0 || !value || fx_.parameters[i].dim == 0)
        return D3DERR_INVALIDCALL;
    *value = values_[i][0];
    return D3D_OK;
}

HRESULT Effect::SetVector(D3DXHANDLE h, const D3DXVECTOR4* value)
{
    std::lock_guard lock(mutex_);
    int i = parameter(h);
    if (i < 0 || !value || fx_.parameters[i].dim == 0)
        return D3DERR_INVALIDCALL;
    // Stores all four lanes even for a smaller parameter; upload_constants sends the whole
    // register.
    values_[i] = {value->x, value->y, value->z, value->w};
    return D3D_OK;
}

HRESULT Effect::GetVector(D3DXHANDLE h, D3DXVECTOR4* value)
{
    std::lock_guard lock(mutex_);
    int i = parameter(h);
    if (i < 0 || !value || fx_.parameters[i].dim == 0)
        return D3DERR_INVALIDCALL;
    *value = {values_[i][0], values_[i][1], values_[i][2], values_[i][3]};
    return D3D_OK;
}

HRESULT Effect::SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* texture)
{
    std::lock_guard lock(mutex_);
    int i = parameter(h);
    if (i < 0 || fx_.parameters[i].dim != 0)
        return D3DERR_INVALIDCALL;
    // AddRef comes before Release, so setting the texture that is already held cannot drop its
    // last reference in between.
    if (texture)
        texture->AddRef();
    if (textures_[i])
        textures_[i]->Release();
    textures_[i] = texture;
    return D3D_OK;
}

HRESULT Effect::SetTechnique(D3DXHANDLE h)
{
    std::lock_guard lock(mutex_);
    int i = technique(h);
    // Changing technique inside Begin/End is refused, because End restores what Begin saved for
    // the technique chosen then, and BeginPass indexes passes of technique_.
    if (i < 0 || begun_)
        return D3DERR_INVALIDCALL;
    technique_ = static_cast<size_t>(i);
    return D3D_OK;
}

D3DXHANDLE Effect::GetCurrentTechnique()
{
    std::lock_guard lock(mutex_);
    // Returns null only when the effect has no techniques.
    return technique_ < fx_.techniques.size() ? MakeHandle(kTechniqueHandles, technique_) : nullptr;
}

void Effect::save_states(DWORD flags)
{
    // Clears the previous save first, so a stale list from an earlier Begin is never restored
    // twice.
    savedRender_.clear();
    savedSampler_.clear();
    savedTextures_.clear();
    savedConstants_.clear();
    savedShaderState_ = false;
    // With D3DXFX_DONOTSAVESTATE, every list stays empty and End writes nothing back.
    if (flags & D3DXFX_DONOTSAVESTATE)
        return;
    const CompiledTechnique& t = fx_.techniques[technique_];
    // The sets merge what all passes touch, so each state is saved once, in ascending order, even
    // when several passes set it.
    std::set<D3DRENDERSTATETYPE> render;
    std::set<uint32_t> samplers;
    bool shader = false;
    for (const CompiledPass& p : t.passes) {
        for (auto [state, value] : p.states)
            render.insert(state);
        samplers.insert(p.samplers.begin(), p.samplers.end());
        shader = shader || p.setsShader;
    }
    for (D3DRENDERSTATETYPE state : render) {
        DWORD value = 0;
        // The result is not checked; if the call fails, 0 is saved and later restored.
        device_->GetRenderState(state, &value);
        savedRender_.emplace_back(state, value);
    }
    // D3DXFX_DONOTSAVESAMPLERSTATE skips both the sampler states and the textures bound at those
    // samplers' registers.
    if (!(flags & D3DXFX_DONOTSAVESAMPLERSTATE))
        for (uint32_t index : samplers) {
            const CompiledSampler& s = fx_.samplers[index];
            for (auto [type, value] : s.states) {
                DWORD old = 0;
                device_->GetSamplerState(s.reg, type, &old);
                savedSampler_.emplace_back(s.reg, type, old);
            }
            // Only samplers tied to a texture parameter change the stage's texture in BeginPass,
            // so only those stages are saved.
            if (s.texture >= 0) {
                IDirect3DBaseTexture9* old = nullptr;
                // GetTexture adds a reference to what it returns; restore_states or OnLostDevice
                // releases it.
                device_->GetTexture(s.reg, &old);
                savedTextures_.emplace_back(s.reg, old);
            }
        }
    // The pixel shader and constants are saved only when some pass of the technique sets a shader.
    if (shader && !(flags & D3DXFX_DONOTSAVESHADERSTATE)) {
        savedShaderState_ = true;
        device_->GetPixelShader(&savedShader_);
        // Saves every register from 0 through the highest one a float parameter uses. With
        // parameters at registers 0 and 5, six registers are saved, which is 24 floats.
        uint32_t registers = 0;
        for (const CompiledParameter& p : fx_.parameters)
            if (p.dim > 0)
                registers = std::max(registers, p.reg + 1);
        savedConstants_.resize(registers * 4);
        if (registers)
            device_->GetPixelShaderConstantF(0, savedConstants_.data(), registers);
    }
}

// Writes back in the order saved: render states, sampler states, textures, then the shader and
// constants. Each saved texture and shader reference is released once it is back on the device.
void Effect::restore_states()
{
    for (auto [state, value] : savedRender_)
        device_->SetRenderState(state, value);
    for (auto [reg, type, value] : savedSampler_)
        device_->SetSamplerState(reg, type, value);
    for (auto& [stage, texture] : savedTextures_) {
        device_->SetTexture(stage, texture);
        if (texture)
            texture->Release();
    }
    // Only the reference-holding lists are emptied here; the others are cleared by the next
    // save_states.
    savedTextures_.clear();
    if (savedShaderState_) {
        // GetPixelShader added a reference to savedShader_; it is dropped once the device holds it
        // again.
        device_->SetPixelShader(savedShader_);
        if (savedShader_)
            savedShader_->Release();
        savedShader_ = nullptr;
        if (!savedConstants_.empty())
            device_->SetPixelShaderConstantF(0, savedConstants_.data(), static_cast<UINT>(savedConstants_.size() / 4));
    }
    savedShaderState_ = false;
}

HRESULT Effect::Begin(UINT* passes, DWORD flags)
{
    std::lock_guard lock(mutex_);
    if (begun_)
        return D3DERR_INVALIDCALL;
    // The states are saved before begun_ is set; a second Begin before End is refused above, so a
    // save is never overwritten while still owed.
    save_states(flags);
    begun_ = true;
    inPass_ = false;
    if (passes)
        *passes = static_cast<UINT>(fx_.techniques[technique_].passes.size());
    return D3D_OK;
}

// Each float parameter sends one full four-float register whatever its dim, so a float2 also
// uploads lanes z and w from values_.
void Effect::upload_constants()
{
    for (size_t i = 0; i < fx_.parameters.size(); ++i)
        if (fx_.parameters[i].dim > 0)
            device_->SetPixelShaderConstantF(fx_.parameters[i].reg, values_[i].data(), 1);
}

HRESULT Effect::BeginPass(UINT pass)
{
    std::lock_guard lock(mutex_);
    const CompiledTechnique& t = fx_.techniques[technique_];
    // The pass is checked against the technique chosen at Begin; a pass already open must be ended
    // first.
    if (!begun_ || inPass_ || pass >= t.passes.size())
        return D3DERR_INVALIDCALL;
    const CompiledPass& p = t.passes[pass];
    for (auto [state, value] : p.states)
        device_->SetRenderState(state, value);
    for (uint32_t index : p.samplers) {
        const CompiledSampler& s = fx_.samplers[index];
        for (auto [type, value] : s.states)
            device_->SetSamplerState(s.reg, type, value);
        if (s.texture >= 0)
            device_->SetTexture(s.reg, textures_[s.texture]);
    }
    // A pass that never mentions PixelShader leaves the current shader bound.
    if (p.setsShader)
        device_->SetPixelShader(shaders_[technique_][pass]);
    // Sends the parameter values last, so values set between passes reach the device here.
    upload_constants();
    inPass_ = true;
    pass_ = pass;
    return D3D_OK;
}

HRESULT Effect::CommitChanges()
{
    std::lock_guard lock(mutex_);
    if (!inPass_)
        return D3DERR_INVALIDCALL;
    // Uploads values changed inside the open pass without reapplying its states.
    upload_constants();
    return D3D_OK;
}

HRESULT Effect::EndPass()
{
    std::lock_guard lock(mutex_);
    if (!inPass_)
        return D3DERR_INVALIDCALL;
    // Leaves the pass's device states in place; only End restores them.
    inPass_ = false;
    return D3D_OK;
}

HRESULT Effect::End()
{
    std::lock_guard lock(mutex_);
    if (!begun_)
        return D3DERR_INVALIDCALL;
    // Restoring happens even if a pass is still open; the open pass is simply closed.
    restore_states();
    begun_ = false;
    inPass_ = false;
    return D3D_OK;
}

HRESULT Effect::GetDevice(IDirect3DDevice9** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    // The caller receives its own counted reference.
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

// The effect keeps no default-pool objects (its shaders survive a reset), so there is nothing
// to give back or rebuild; a Begin left open across the loss is closed.
HRESULT Effect::OnLostDevice()
{
    std::lock_guard lock(mutex_);
    // Drops whatever Begin saved without writing it to the device; the references it held are
    // released.
    if (begun_) {
        for (auto& [stage, texture] : savedTextures_)
            if (texture)
                texture->Release();
        savedTextures_.clear();
        if (savedShader_)
            savedShader_->Release();
        savedShader_ = nullptr;
        savedShaderState_ = false;
        savedRender_.clear();
        savedSampler_.clear();
        begun_ = false;
        inPass_ = false;
    }
    return D3D_OK;
}

HRESULT Effect::OnResetDevice()
{
    return D3D_OK;
}

} // namespace plat::d3dx

using namespace plat::d3dx;

// Macros, the include handler, the flags and the pool are accepted and not used.
PLAT_API HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* source, UINT length, const D3DXMACRO*,
                                  ID3DXInclude*, DWORD, ID3DXEffectPool*, ID3DXEffect** effect, ID3DXBuffer** errors)
{
    // Cleared first, so the caller never sees a stale value, whichever path returns.
    if (errors)
        *errors = nullptr;
    // A null source with length 0 is accepted and compiled as empty text.
    if (!device || !effect || (!source && length))
        return D3DERR_INVALIDCALL;
    *effect = nullptr;
    CompiledEffect compiled;
    std::string text;
    if (!compile_effect(static_cast<const char*>(source), length, compiled, text)) {
        // The buffer is handed over with its single reference; the caller releases it.
        if (errors)
            *errors = new TextBuffer(text);
        return D3DXERR_INVALIDDATA;
    }
    auto* e = new Effect(device, std::move(compiled));
    if (!e->create_shaders()) {
        // Release drops the only reference, so the effect and any shaders it already created are
        // destroyed.
        e->Release();
        if (errors)
            *errors = new TextBuffer("1:1: the device refused a pixel shader");
        return D3DXERR_INVALIDDATA;
    }
    *effect = e;
    return D3D_OK;
}
