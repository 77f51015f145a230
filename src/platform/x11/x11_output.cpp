#include "platform/x11/x11_output.h"

#include "platform/x11/x11_adapter.h"
#include "platform/x11/x11_duplication.h"
#include "platform/x11/x11_iids.h"

X11Output::X11Output(X11Adapter* adapter, const X11Monitor& monitor)
    : adapter_(ComRef<X11Adapter>::Share(adapter)), monitor_(monitor) {}

HRESULT X11Output::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIID_IDXGIOutput || riid == IID_IDXGIOutput1) {
        return Hand(static_cast<IDXGIOutput1*>(this), object);
    }
    return E_NOINTERFACE;
}

HRESULT X11Output::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) return E_POINTER;
    return adapter_->QueryInterface(riid, parent);
}

HRESULT X11Output::GetDesc(DXGI_OUTPUT_DESC* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    const X11Rect& r = monitor_.rect;
    desc->DesktopCoordinates = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
    return S_OK;
}

HRESULT X11Output::DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
    return X11Duplication::Create(this, device, duplication);
}
