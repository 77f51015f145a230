#pragma once

#include "platform/common/provider_output.h"
#include "platform/portal/portal_session.h"

class PortalAdapter;

// A DXGI output: the monitor the portal's stream shows, where the portal
// says it lies (else at the origin, the stream's size).
//
// Its rotation is that of the frames' transform (wl_output's numbering,
// which SPA's follows): the frames are the output's picture unturned, as a
// duplication's desktop image is on Windows, and the capture turns them
// upright the same way.
class PortalOutput final : public ProviderOutput<PortalAdapter> {
public:
    // Takes a reference on `adapter`, its parent.
    PortalOutput(PortalAdapter* adapter, const PortalStreamInfo& info, int32_t width, int32_t height)
        : ProviderOutput(adapter), info_(info), width_(width), height_(height) {}

    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override;

    static DXGI_MODE_ROTATION RotationOf(uint32_t transform);

private:
    PortalStreamInfo info_;
    int32_t width_;
    int32_t height_;
};
