#pragma once

#include <memory>
#include <utility>

#include "platform/wayland/wayland_connection.h"
#include "platform/common/com_object.h"

// The DXGI factory: a connection to the compositor that WAYLAND_DISPLAY
// names. It has one adapter, the compositor, whose outputs are its
// wl_outputs.
class WaylandFactory final : public ComObject<IDXGIFactory1> {
public:
    explicit WaylandFactory(std::shared_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
    // Never current: nothing here watches the compositor's globals, so
    // every listing asks afresh.
    BOOL STDMETHODCALLTYPE IsCurrent() override { return FALSE; }

    const std::shared_ptr<WaylandConnection>& connection() const { return connection_; }

private:
    std::shared_ptr<WaylandConnection> connection_;
};
