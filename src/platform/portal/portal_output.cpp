/*
 * Describes the shared monitor as a DXGI output and passes duplication requests on to
 * PortalDuplication with itself as the output.
 */
#include "platform/portal/portal_output.h"

#include <string>

#include "platform/portal/portal_adapter.h"
#include "platform/portal/portal_duplication.h"

// Keeps the quarter turns in the low two bits and drops the flip in bit 2: 5 (flipped, 90 degrees)
// gives ROTATE90, as 1 does.
DXGI_MODE_ROTATION PortalOutput::RotationOf(uint32_t transform) {
    switch (transform & 3) {
    case 1: return DXGI_MODE_ROTATION_ROTATE90;
    case 2: return DXGI_MODE_ROTATION_ROTATE180;
    case 3: return DXGI_MODE_ROTATION_ROTATE270;
    default: return DXGI_MODE_ROTATION_IDENTITY;
    }
}

// Named after its PipeWire node: "PORTAL-42".
HRESULT PortalOutput::GetDesc(DXGI_OUTPUT_DESC* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = DXGI_OUTPUT_DESC{};
    // At most 17 characters (7 and a ten-digit node), so the 32 of DeviceName hold it with its
    // NUL.
    const std::string name = "PORTAL-" + std::to_string(info_.node);
    for (size_t i = 0; i < name.size(); ++i) desc->DeviceName[i] = static_cast<WCHAR>(name[i]);
    desc->DesktopCoordinates = info_.placeKnown
                                   ? RECT{info_.x, info_.y, info_.x + info_.width, info_.y + info_.height}
                                   : RECT{0, 0, width_, height_};
    desc->AttachedToDesktop = 1;
    desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
    return S_OK;
}

HRESULT PortalOutput::DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
    return PortalDuplication::Create(this, device, duplication);
}
