#pragma once

#include <memory>

#include <xcb/xcb.h>

#include "common/com_ref.h"
#include "platform/common/com_object.h"
#include "platform/x11/x11_connection.h"

class X11Factory;

// A DXGI adapter: one X screen of the factory's display. Its outputs are
// the screen's active RandR monitors, or the whole root window.
class X11Adapter final : public ComObject<IDXGIAdapter1> {
public:
    // Takes a reference on `factory`, its parent.
    X11Adapter(X11Factory* factory, int screenIndex);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) override;
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override;

    const std::shared_ptr<X11Connection>& connection() const { return connection_; }
    int screenIndex() const { return screenIndex_; }
    const xcb_screen_t& screen() const { return *connection_->Screen(screenIndex_); }

private:
    ComRef<X11Factory> factory_;
    std::shared_ptr<X11Connection> connection_;
    int screenIndex_;
};
