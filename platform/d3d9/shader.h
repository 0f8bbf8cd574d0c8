// shader.h - the device's pixel-shader object: a decoded, checked program and the tokens it
// was made from. Shaders are not pool resources: they survive Reset.
//
// Counting as for resources: the shader holds its device while the application holds the
// shader; the device's binding (SetPixelShader) is counted apart, under the device mutex.
#pragma once

#include "d3d9.h"
#include "shade_lanes.h"


namespace plat::d3d9 {

class Device;

class PixelShader final : public IDirect3DPixelShader9 {
public:
    PixelShader(Device* device, ShaderProgram program);
    ~PixelShader();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetFunction(void* data, UINT* size) override;

    const ShaderProgram& program() const { return program_; }
    void bind();   // device mutex held
    void unbind(); // device mutex held; may delete this

private:
    uint32_t refs_ = 1;  // application references; device mutex
    uint32_t binds_ = 0; // device bindings; device mutex
    Device* device_;     // counted while refs_ > 0
    ShaderProgram program_;
};

} // namespace plat::d3d9
