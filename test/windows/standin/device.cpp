/*
 * Stands in for a Direct3D device: it finds its way back to its adapter and creates the staging
 * textures that desktop images are copied into. Any other kind of texture is refused with
 * E_INVALIDARG. Both it and the textures it makes carry the adapter index, which the device
 * context compares before it copies or maps.
 */
#include "device.h"

#include "adapter.h"
#include "hdr_image.h"
#include "identity.h"
#include "texture.h"

namespace standin {
namespace {

// Drivers often give a staging texture rows wider than its pixels; the
// capture code must step by RowPitch.
uint32_t StagingPitch(uint32_t width, DXGI_FORMAT format) {
    // Rounds the row up to a multiple of 256 and adds 256 more, so the pitch always exceeds the
    // pixels: 400 bytes give 512 + 256 = 768, and an exact 256 gives 512.
    return (width * PixelBytes(format) + 255) / 256 * 256 + 256;
}

bool IsReadableStaging(const D3D11_TEXTURE2D_DESC& desc) {
    return desc.Usage == D3D11_USAGE_STAGING && desc.BindFlags == 0 &&
           (desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) != 0 &&
           (desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT) &&
           desc.MipLevels == 1 && desc.ArraySize == 1 && desc.SampleDesc.Count == 1 && desc.Width > 0 &&
           desc.Height > 0;
}

}  // namespace

Device::Device(Screen& screen, uint32_t adapter) : ComObject(screen), adapter(adapter) {}

HRESULT Device::QueryInterface(REFIID riid, void** out) {
    if (riid == kDeviceId) {
        return Hand(this, out);
    }
    // IUnknown is reachable through both bases; answering it always from the ID3D11Device side
    // keeps the object's COM identity one pointer.
    if (IsOneOf(riid, {__uuidof(ID3D11Device), __uuidof(IUnknown)})) {
        return Hand(static_cast<ID3D11Device*>(this), out);
    }
    if (IsOneOf(riid, {__uuidof(IDXGIDevice), __uuidof(IDXGIObject)})) {
        return Hand(static_cast<IDXGIDevice*>(this), out);
    }
    return Refuse(out);
}

HRESULT Device::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) {
        return E_POINTER;
    }
    *parent = nullptr;
    // The new adapter starts with one reference and QueryInterface adds the caller's. Releasing
    // the first leaves the caller as sole owner, or deletes the adapter if the interface was
    // refused.
    standin::Adapter* object = new standin::Adapter(screen, adapter);
    const HRESULT hr = object->QueryInterface(riid, parent);
    object->Release();
    return hr;
}

HRESULT Device::GetAdapter(IDXGIAdapter** out) { return GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(out)); }

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                ID3D11Texture2D** texture) {
    if (desc == nullptr || texture == nullptr) {
        return E_INVALIDARG;
    }
    *texture = nullptr;
    // Asked before the description is checked, so a scripted failure wins over E_INVALIDARG.
    const HRESULT injected = screen.Injected(Op::CreateTexture);
    if (FAILED(injected)) {
        return injected;
    }
    // Only what the capture code needs: a CPU-readable copy of a desktop image.
    if (initial != nullptr || !IsReadableStaging(*desc)) {
        return E_INVALIDARG;
    }
    *texture = new Texture(screen, adapter, *desc, StagingPitch(desc->Width, desc->Format));
    return S_OK;
}

}  // namespace standin
