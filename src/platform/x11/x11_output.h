#pragma once

#include "common/com_ref.h"
#include "platform/common/com_object.h"
#include "platform/x11/x11_monitors.h"

class X11Adapter;

// A DXGI output: one monitor of the adapter's screen, as it was when the
// output was enumerated.
class X11Output final : public ComObject<IDXGIOutput1> {
public:
    // Takes a reference on `adapter`, its parent.
    X11Output(X11Adapter* adapter, const X11Monitor& monitor);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override;

    X11Adapter& adapter() const { return *adapter_.get(); }
    const X11Monitor& monitor() const { return monitor_; }

private:
    ComRef<X11Adapter> adapter_;
    X11Monitor monitor_;
};
