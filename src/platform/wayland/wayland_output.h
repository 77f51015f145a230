#pragma once

#include "platform/common/provider_output.h"
#include "platform/wayland/wayland_connection.h"

class WaylandAdapter;

// A DXGI output: one wl_output, as it was when the output was enumerated.
//
// Its rotation is that of the output's transform: a screencopy frame is the
// output's buffer, in the mode's orientation, as a duplication's desktop
// image is on Windows, and the capture turns it upright the same way. The
// flipped transforms are mirrored back by the duplication's copy.
class WaylandOutput final : public ProviderOutput<WaylandAdapter> {
public:
    // Takes a reference on `adapter`, its parent.
    WaylandOutput(WaylandAdapter* adapter, const WaylandOutputInfo& info);

    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override;

    const WaylandOutputInfo& info() const { return info_; }

    // The DXGI rotation of a wl_output transform, flipped or not.
    static DXGI_MODE_ROTATION RotationOf(int32_t transform);

private:
    WaylandOutputInfo info_;
};
