#pragma once

#include <memory>
#include <mutex>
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
    // Watches RandR's notifications from its first call on: TRUE until a
    // screen, CRTC or output changed, or the connection broke. FALSE from
    // the start where it cannot watch (no RandR, or a duplication already
    // reads this connection's events). Reads only this factory's own
    // connection, without waiting.
    BOOL STDMETHODCALLTYPE IsCurrent() override;

    const std::shared_ptr<X11Connection>& connection() const { return connection_; }

private:
    bool StartWatching();
    bool NothingChanged();

    std::shared_ptr<X11Connection> connection_;
    std::mutex watchMutex_;
    X11EventClaim watch_;
    bool changed_ = false;
};
