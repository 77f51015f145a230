#pragma once

#include <memory>

#include "common/com_ref.h"
#include "platform/common/com_object.h"
#include "platform/wayland/wayland_connection.h"

class WaylandFactory;

// A DXGI adapter: the compositor. Its outputs are the wl_outputs it offers
// at the time of each enumeration, in the order it announced them.
class WaylandAdapter final : public ComObject<IDXGIAdapter1> {
public:
    // Takes a reference on `factory`, its parent.
    explicit WaylandAdapter(WaylandFactory* factory);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) override;
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override;

    const std::shared_ptr<WaylandConnection>& connection() const { return connection_; }

private:
    ComRef<WaylandFactory> factory_;
    std::shared_ptr<WaylandConnection> connection_;
};
