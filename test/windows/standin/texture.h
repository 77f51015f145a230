#pragma once

#include <cstdint>
#include <vector>

#include "com_object.h"
#include "com_stubs.h"

namespace standin {

// A 2-D texture held in memory: a duplication's desktop image (also an
// IDXGIResource, as DXGI hands it out) or a staging texture the capture code
// creates, maps and reads.
class Texture : public ComObject<ID3D11Texture2DStubs, IDXGIResourceStubs> {
public:
    // `adapter`: that of the device the texture belongs to.
    Texture(Screen& screen, uint32_t adapter, const D3D11_TEXTURE2D_DESC& desc, uint32_t rowPitch);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    uint32_t Adapter() const { return adapter; }
    const D3D11_TEXTURE2D_DESC& Desc() const { return desc; }
    uint32_t RowPitch() const { return rowPitch; }
    uint8_t* Row(uint32_t y) { return pixels.data() + static_cast<size_t>(y) * rowPitch; }
    bool mapped = false;

private:
    uint32_t adapter;
    D3D11_TEXTURE2D_DESC desc;
    uint32_t rowPitch;
    std::vector<uint8_t> pixels;
};

}  // namespace standin
