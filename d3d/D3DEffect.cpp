/*
 * Wraps one compiled effect so every effect call runs under the root's lock, and ties the
 * wrapper's lifetime to the root. The constructor holds a reference on the root and registers with
 * it, and the destructor unregisters, releases the effect, then drops the root. While it is
 * registered, the root's device loss and restore steps reach the effect through OnLostDevice and
 * OnResetDevice.
 */
#include "D3DEffect.h"

#include "VELD3D.h"

namespace VEL {

CD3DEffect::CD3DEffect(CVELD3D* root, ID3DXEffect* effect) : root_(root), effect_(effect)
{
    // The root is referenced before registering, so it is still alive when the destructor
    // unregisters before its final Release.
    root_->AddRef();
    root_->Register(this);
}

CD3DEffect::~CD3DEffect()
{
    root_->Unregister(this);
    if (effect_)
        effect_->Release();
    root_->Release();
}

int32_t CD3DEffect::Begin(uint32_t* passes, uint32_t flags)
{
    // Taking the root lock puts effect calls in one order with the root's other users of the
    // device.
    VELAutoLock lock(root_->RootLock());
    return effect_ ? effect_->Begin(passes, flags) : E_FAIL;
}

int32_t CD3DEffect::End()
{
    VELAutoLock lock(root_->RootLock());
    return effect_ ? effect_->End() : E_FAIL;
}

int32_t CD3DEffect::BeginPass(uint32_t pass)
{
    VELAutoLock lock(root_->RootLock());
    return effect_ ? effect_->BeginPass(pass) : E_FAIL;
}

int32_t CD3DEffect::EndPass()
{
    VELAutoLock lock(root_->RootLock());
    return effect_ ? effect_->EndPass() : E_FAIL;
}

int32_t CD3DEffect::SetFloat(D3DXHandle parameter, float value)
{
    VELAutoLock lock(root_->RootLock());
    return effect_ ? effect_->SetFloat(parameter, value) : E_FAIL;
}

int32_t CD3DEffect::SetTechnique(D3DXHandle technique)
{
    VELAutoLock lock(root_->RootLock());
    return effect_ ? effect_->SetTechnique(technique) : E_FAIL;
}

D3DXHandle CD3DEffect::GetTechniqueByName(const char* name)
{
    VELAutoLock lock(root_->RootLock());
    return effect_ ? effect_->GetTechniqueByName(name) : nullptr;
}

D3DXHandle CD3DEffect::GetParameterByName(D3DXHandle parent, const char* name)
{
    VELAutoLock lock(root_->RootLock());
    return effect_ ? effect_->GetParameterByName(parent, name) : nullptr;
}

void CD3DEffect::OnLostDevice()
{
    if (effect_)
        effect_->OnLostDevice();
}

bool CD3DEffect::OnResetDevice()
{
    if (effect_)
        effect_->OnResetDevice();
    // Reports success whether or not an effect exists; the effect's own reset result is not
    // checked.
    return true;
}

} // namespace VEL
