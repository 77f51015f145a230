#include "platform/wayland/wayland_device_context.h"

#include "platform/wayland/wayland_desktop_texture.h"
#include "platform/wayland/wayland_staging_texture.h"
#include "platform/common/provider_iids.h"

HRESULT WaylandDeviceContext::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIID_ID3D11DeviceContext) {
        return Hand(static_cast<ID3D11DeviceContext*>(this), object);
    }
    return E_NOINTERFACE;
}

// Like Direct3D's, a copy between resources that do not fit together is
// silently dropped; the only copy there is here is desktop image -> staging.
void WaylandDeviceContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    auto* staging = dynamic_cast<WaylandStagingTexture*>(destination);
    auto* desktop = dynamic_cast<WaylandDesktopTexture*>(source);
    if (staging == nullptr || desktop == nullptr) return;
    staging->CopyFrom(*desktop);
}

HRESULT WaylandDeviceContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* mapped) {
    auto* staging = dynamic_cast<WaylandStagingTexture*>(resource);
    if (staging == nullptr || mapped == nullptr || subresource != 0 || mapFlags != 0) return E_INVALIDARG;
    return staging->Map(mapType, mapped);
}

void WaylandDeviceContext::Unmap(ID3D11Resource* resource, UINT subresource) {
    auto* staging = dynamic_cast<WaylandStagingTexture*>(resource);
    if (staging != nullptr && subresource == 0) staging->Unmap();
}
