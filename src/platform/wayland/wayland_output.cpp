#include "platform/wayland/wayland_output.h"

#include <algorithm>

#include "platform/common/provider_monitor.h"
#include "platform/wayland/wayland_adapter.h"
#include "platform/wayland/wayland_duplication.h"

WaylandOutput::WaylandOutput(WaylandAdapter* adapter, const WaylandOutputInfo& info)
    : ProviderOutput(adapter), info_(info) {}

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
    // wl_output's integer scale, which the compositor's layout divides by.
    desc->Monitor = ProviderMonitor(info_.global, kDefaultDpi * static_cast<uint32_t>(std::max(info_.scale, 1)));
    return S_OK;
}

HRESULT WaylandOutput::DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
    return WaylandDuplication::Create(this, device, duplication);
}
