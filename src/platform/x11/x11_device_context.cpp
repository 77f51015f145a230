/*
 * Routes the immediate context's calls to the X11 textures. The resource methods find out by
 * dynamic_cast whether they were given the X11 class they need, then leave the work and its result
 * to X11StagingTexture.
 */
#include "platform/x11/x11_device_context.h"

#include "platform/x11/x11_desktop_texture.h"
#include "platform/common/provider_iids.h"
#include "platform/x11/x11_staging_texture.h"

HRESULT X11DeviceContext::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIID_ID3D11DeviceContext) {
        return Hand(static_cast<ID3D11DeviceContext*>(this), object);
    }
    return E_NOINTERFACE;
}

// Like Direct3D's, a copy between resources that do not fit together is
// silently dropped; the only copy there is here is desktop image -> staging.
void X11DeviceContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    // A null argument casts to null just as a foreign type does, so one test covers both.
    X11StagingTexture* staging = dynamic_cast<X11StagingTexture*>(destination);
    X11DesktopTexture* desktop = dynamic_cast<X11DesktopTexture*>(source);
    if (staging == nullptr || desktop == nullptr) return;
    staging->CopyFrom(*desktop);
}

HRESULT X11DeviceContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                              D3D11_MAPPED_SUBRESOURCE* mapped) {
    X11StagingTexture* staging = dynamic_cast<X11StagingTexture*>(resource);
    // Flags are refused rather than ignored, D3D11_MAP_FLAG_DO_NOT_WAIT included.
    if (staging == nullptr || mapped == nullptr || subresource != 0 || mapFlags != 0) return E_INVALIDARG;
    return staging->Map(mapType, mapped);
}

void X11DeviceContext::Unmap(ID3D11Resource* resource, UINT subresource) {
    X11StagingTexture* staging = dynamic_cast<X11StagingTexture*>(resource);
    // Takes the same resources as Map; anything else is dropped, as there is no result to report
    // it with.
    if (staging != nullptr && subresource == 0) staging->Unmap();
}
