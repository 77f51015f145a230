#pragma once

#include <memory>
#include <utility>

#include "platform/x11/com_object.h"
#include "platform/x11/x11_connection.h"

// The DXGI factory: a connection to the display that DISPLAY names. Its
// adapters are the display's X screens, in order.
class X11Factory final : public ComObject<IDXGIFactory1> {
public:
    explicit X11Factory(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;

    const std::shared_ptr<X11Connection>& connection() const { return connection_; }

private:
    std::shared_ptr<X11Connection> connection_;
};
