// D3DEffect.h - CD3DEffect: one compiled effect, its calls forwarded under the root lock. Made
// only by the root's CreateEffect; registered with the root so device loss and reset reach the
// effect.
#pragma once

#include "ID3DEffect.h"
#include "Lostable.h"
#include "VELObject.h"

#include "d3dx9.h"

namespace VEL {

class CVELD3D;

class CD3DEffect final : public TVELObject<ID3DEffect>, public ILostable {
public:
    // Takes over `effect` (the compiler's reference; null when compilation failed).
    CD3DEffect(CVELD3D* root, ID3DXEffect* effect);
    ~CD3DEffect() override;

    int32_t Begin(uint32_t* passes, uint32_t flags) override;
    int32_t End() override;
    int32_t BeginPass(uint32_t pass) override;
    int32_t EndPass() override;
    int32_t SetFloat(D3DXHandle parameter, float value) override;
    int32_t SetTechnique(D3DXHandle technique) override;
    D3DXHandle GetTechniqueByName(const char* name) override;
    D3DXHandle GetParameterByName(D3DXHandle parent, const char* name) override;

    void OnLostDevice() override;
    bool OnResetDevice() override;
    int32_t GetLostableKind() override { return LOSTABLE_EFFECT; }

private:
    CVELD3D* root_;       // counted
    ID3DXEffect* effect_; // counted; null: every call returns E_FAIL or a null handle
};

} // namespace VEL
