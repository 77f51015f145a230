#pragma once

#include "platform/common/provider_output.h"
#include "platform/x11/x11_monitors.h"

class X11Adapter;

// A DXGI output: one monitor of the adapter's screen, as it was when the
// output was enumerated.
class X11Output final : public ProviderOutput<X11Adapter> {
public:
    // Takes a reference on `adapter`, its parent.
    X11Output(X11Adapter* adapter, const X11Monitor& monitor);

    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override;

    const X11Monitor& monitor() const { return monitor_; }

private:
    X11Monitor monitor_;
};
