#include "platform/wayland/wayland_output.h"

#include "platform/wayland/wayland_adapter.h"
#include "platform/wayland/wayland_duplication.h"
#include "platform/common/provider_iids.h"

WaylandOutput::WaylandOutput(WaylandAdapter* adapter, const WaylandOutputInfo& info)
    : adapter_(ComRef<WaylandAdapter>::Share(adapter)), info_(info) {}

HRESULT WaylandOutput::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIID_IDXGIOutput || riid == IID_IDXGIOutput1) {
        return Hand(static_cast<IDXGIOutput1*>(this), object);
    }
    return E_NOINTERFACE;
}

HRESULT WaylandOutput::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) return E_POINTER;
    return adapter_->QueryInterface(riid, parent);
}

// wl_output turns counter-clockwise, DXGI names the clockwise turn that
// makes the picture upright: the same quarter turns, read the other way.
DXGI_MODE_ROTATION WaylandOutput::RotationOf(int32_t transform) {
    switch (transform & 3) {
    case WL_OUTPUT_TRANSFORM_90: return DXGI_MODE_ROTATION_ROTATE90;
    case WL_OUTPUT_TRANSFORM_180: return DXGI_MODE_ROTATION_ROTATE180;
    case WL_OUTPUT_TRANSFORM_270: return DXGI_MODE_ROTATION_ROTATE270;
    default: return DXGI_MODE_ROTATION_IDENTITY;
    }
}

HRESULT WaylandOutput::GetDesc(DXGI_OUTPUT_DESC* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = DXGI_OUTPUT_DESC{};
    // Output names are ASCII ("HEADLESS-1", "DP-1"); longer ones are cut.
    const size_t capacity = sizeof(desc->DeviceName) / sizeof(desc->DeviceName[0]) - 1;
    for (size_t i = 0; i < info_.name.size() && i < capacity; ++i) {
        desc->DeviceName[i] = static_cast<WCHAR>(static_cast<unsigned char>(info_.name[i]));
    }
    desc->DesktopCoordinates = info_.Desktop();
    desc->AttachedToDesktop = 1;
    desc->Rotation = RotationOf(info_.transform);
    return S_OK;
}

HRESULT WaylandOutput::DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
    return WaylandDuplication::Create(this, device, duplication);
}
