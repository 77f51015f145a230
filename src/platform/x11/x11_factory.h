#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/common/provider_factory.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_monitors.h"

// The DXGI factory: a connection to the display that DISPLAY names. Its
// adapters are the display's X screens, in order.
class X11Factory final : public ProviderFactory<X11Connection> {
public:
    explicit X11Factory(std::shared_ptr<X11Connection> connection) : ProviderFactory(std::move(connection)) {}

    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
    // From its first call on: TRUE until a screen, CRTC or output changed
    // (RandR's notifications) or the monitors or a screen's size did (asked
    // of the server, one round trip, within its reply bound: a monitor set
    // with xrandr --setmonitor sends no notification), or the connection
    // broke. FALSE from the start where it cannot watch (no RandR, or a
    // duplication already reads this connection's events). Uses only this
    // factory's own connection.
    BOOL STDMETHODCALLTYPE IsCurrent() override;

private:
    bool StartWatching();
    bool NothingChanged();
    // Each screen's size and monitors, in order; empty when the server did
    // not answer in time.
    std::vector<X11Rect> Layout();

    std::mutex watchMutex_;
    X11EventClaim watch_;
    std::vector<X11Rect> layout_;
    bool changed_ = false;
};
