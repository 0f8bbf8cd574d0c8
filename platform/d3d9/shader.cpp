// The pixel-shader object (decoding is in shader_decode.cpp).
#include "shader.h"

#include "com_object.h"
#include "device.h"

#include <cstring>

namespace plat::d3d9 {

using namespace plat::ps;

// The device's reference was taken by CreatePixelShader.
PixelShader::PixelShader(Device* device, ShaderProgram program) : device_(device), program_(std::move(program)) {}

// Only the program is freed; the device reference was already given back in Release.
PixelShader::~PixelShader() = default;

HRESULT PixelShader::QueryInterface(REFIID iid, void** object)
{
    return com::QueryAs<IDirect3DPixelShader9>(this, iid, object, {});
}

ULONG PixelShader::AddRef()
{
    std::lock_guard lock(device_->mutex());
    // Going from zero to one takes the device reference again, since Release gave it back when the
    // count last reached zero while a binding kept the object alive.
    if (refs_++ == 0)
        device_->AddRef();
    return refs_;
}

ULONG PixelShader::Release()
{
    // Kept in a local because `this` may be deleted inside the block.
    Device* device = device_;
    uint32_t left;
    {
        std::lock_guard lock(device->mutex());
        // A Release with no references left changes nothing.
        if (refs_ == 0)
            return 0;
        left = --refs_;
        // Deleted only when no device binding holds it either; otherwise unbind deletes it later.
        if (left == 0 && binds_ == 0)
            delete this;
    }
    if (left == 0)
        device->Release(); // outside the device mutex: this may destroy the device
    return left;
}

void PixelShader::bind()
{
    ++binds_;
}

void PixelShader::unbind()
{
    // Deletes when the last binding goes and no application reference is left; the caller must not
    // touch the object after this.
    if (--binds_ == 0 && refs_ == 0)
        delete this;
}

HRESULT PixelShader::GetDevice(IDirect3DDevice9** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

HRESULT PixelShader::GetFunction(void* data, UINT* size)
{
    if (!size)
        return D3DERR_INVALIDCALL;
    // Four bytes per stored token, the end token included.
    const UINT bytes = static_cast<UINT>(program_.tokens.size() * 4);
    if (data) {
        // On too small a buffer nothing is copied and *size keeps the caller's value.
        if (*size < bytes)
            return D3DERR_MOREDATA;
        std::memcpy(data, program_.tokens.data(), bytes);
    }
    *size = bytes;
    return D3D_OK;
}

} // namespace plat::d3d9
