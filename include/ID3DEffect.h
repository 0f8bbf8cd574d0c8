// ID3DEffect.h - a compiled shader effect (libVELD3D6), made by IVELD3D::CreateEffect.
#pragma once

#include "VELInterface.h"

#include <cstdint>

namespace VEL {

// An opaque handle naming a technique or parameter of an effect; null for an unknown name. Its
// value always fits in 32 bits, so a host may keep it in a 32-bit integer.
using D3DXHandle = const char*;

// Draws the renderers' batches through an effect written in the effect language (see
// docs/effects.md). Typical frame: SetTechnique(GetTechniqueByName("Name")), SetFloat on
// parameters found with GetParameterByName(nullptr, "name"), then
//     uint32_t passes; effect->Begin(&passes, 0);
//     for each pass i: BeginPass(i); renderer->Flush(); EndPass();
//     effect->End();
// Begin saves the device states the effect changes and End restores them. A pass's pixel
// shader replaces the renderer's texture-and-colour stage: it reads the renderer's texture
// through its samplers. Values set inside a pass apply from the next BeginPass.
// Results are HRESULTs: 0 for success, 0x8876086C for a call in the wrong state or with an
// unknown handle. An effect whose source did not compile holds nothing: its calls return
// 0x80004005 (E_FAIL) and null handles.
class ID3DEffect : public IVELInterface {
public:
    virtual int32_t Begin(uint32_t* passes, uint32_t flags) = 0;
    virtual int32_t End() = 0;
    virtual int32_t BeginPass(uint32_t pass) = 0;
    virtual int32_t EndPass() = 0;
    virtual int32_t SetFloat(D3DXHandle parameter, float value) = 0;
    virtual int32_t SetTechnique(D3DXHandle technique) = 0;
    virtual D3DXHandle GetTechniqueByName(const char* name) = 0;
    virtual D3DXHandle GetParameterByName(D3DXHandle parent, const char* name) = 0;
};

} // namespace VEL
