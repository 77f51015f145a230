#pragma once

#include <memory>
#include <utility>

#include "platform/common/provider_factory.h"
#include "platform/wayland/wayland_connection.h"

// The DXGI factory: a connection to the compositor that WAYLAND_DISPLAY
// names. It has one adapter, the compositor, whose outputs are its
// wl_outputs.
class WaylandFactory final : public ProviderFactory<WaylandConnection> {
public:
    explicit WaylandFactory(std::shared_ptr<WaylandConnection> connection) : ProviderFactory(std::move(connection)) {}

    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
    // Never current: nothing here watches the compositor's globals, so
    // every listing asks afresh.
    BOOL STDMETHODCALLTYPE IsCurrent() override { return FALSE; }
};
