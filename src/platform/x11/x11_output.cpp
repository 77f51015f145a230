#include "platform/x11/x11_output.h"

#include "platform/common/provider_monitor.h"
#include "platform/x11/x11_adapter.h"
#include "platform/x11/x11_duplication.h"

X11Output::X11Output(X11Adapter* adapter, const X11Monitor& monitor)
    : ProviderOutput(adapter), monitor_(monitor) {}

HRESULT X11Output::GetDesc(DXGI_OUTPUT_DESC* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    const X11Rect& r = monitor_.rect;
    *desc = DXGI_OUTPUT_DESC{};
    // The monitor's name is ASCII (an atom's text); longer names are cut.
    const size_t capacity = sizeof(desc->DeviceName) / sizeof(desc->DeviceName[0]) - 1;
    for (size_t i = 0; i < monitor_.text.size() && i < capacity; ++i) {
        desc->DeviceName[i] = static_cast<WCHAR>(static_cast<unsigned char>(monitor_.text[i]));
    }
    desc->DesktopCoordinates = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
    desc->AttachedToDesktop = 1;
    // The server rotates the root window itself: what is read from it is
    // already upright.
    desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
    // X11 has one scale for the whole desktop, its Xft.dpi.
    desc->Monitor = ProviderMonitor(monitor_.index, monitor_.dpi != 0 ? monitor_.dpi : kDefaultDpi);
    return S_OK;
}

HRESULT X11Output::DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
    return X11Duplication::Create(this, device, duplication);
}
