// d3dx9.h - the effect subset of the D3DX 9 helper library the engine uses. Implemented by
// libplat_d3dx.so: an effect compiler and effect runtime over the software device (see
// platform/d3dx/ and docs/effects.md for the language).
//
// Only the calls the engine and its tests use are declared, each interface's methods in the
// documented relative order.
#pragma once

#include "d3d9.h"

// Handles name techniques, passes and parameters; they are opaque and never null when valid.
using D3DXHANDLE = const char*;

struct D3DXVECTOR4 {
    float x, y, z, w;
};

struct D3DXMACRO {
    LPCSTR Name;
    LPCSTR Definition;
};

inline constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

// Begin flags: which device states Begin saves and End restores (0 saves them all).
inline constexpr DWORD D3DXFX_DONOTSAVESTATE = 0x1;
inline constexpr DWORD D3DXFX_DONOTSAVESHADERSTATE = 0x2;
inline constexpr DWORD D3DXFX_DONOTSAVESAMPLERSTATE = 0x4;

struct ID3DXBuffer : IUnknown {
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};

struct ID3DXInclude;
struct ID3DXEffectPool;

struct ID3DXEffect : IUnknown {
    // From the base effect: lookups and parameter values.
    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) = 0;
    virtual D3DXHANDLE GetTechniqueByName(LPCSTR name) = 0;
    virtual HRESULT SetFloat(D3DXHANDLE parameter, float value) = 0;
    virtual HRESULT GetFloat(D3DXHANDLE parameter, float* value) = 0;
    virtual HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* value) = 0;
    virtual HRESULT GetVector(D3DXHANDLE parameter, D3DXVECTOR4* value) = 0;
    virtual HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) = 0;
    // The effect's own calls.
    virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
    virtual D3DXHANDLE GetCurrentTechnique() = 0;
    virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
    virtual HRESULT BeginPass(UINT pass) = 0;
    virtual HRESULT CommitChanges() = 0;
    virtual HRESULT EndPass() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

// Compiles effect source text (length bytes, not necessarily zero-terminated). On failure the
// result is D3DXERR_INVALIDDATA and *errors (when asked for) holds the messages, one a line,
// each "line:column: message" and the text zero-terminated. Defines, include handler, flags and
// pool are accepted and unused (defines: the source's own #define lines are honoured).
PLAT_API HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* source, UINT length,
                                  const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags,
                                  ID3DXEffectPool* pool, ID3DXEffect** effect, ID3DXBuffer** errors);
