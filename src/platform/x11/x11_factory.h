#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/common/provider_factory.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_monitors.h"

#include <xcb/randr.h>

// The DXGI factory: a connection to the display that DISPLAY names. Its
// adapters are the display's X screens, in order.
class X11Factory final : public ProviderFactory<X11Connection> {
public:
    explicit X11Factory(std::shared_ptr<X11Connection> connection) : ProviderFactory(std::move(connection)) {}

    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
    // From its first call on: TRUE until a screen, CRTC or output changed
    // (RandR's notifications), the monitors did (asked of the server, since a
    // monitor set with xrandr --setmonitor sends no notification: the
    // question goes out at one call and its answer is read at a later one),
    // or the connection broke. Never waits for the server. FALSE
    // from the start where it cannot watch (no RandR 1.5, or a duplication
    // already reads this connection's events). Uses only this factory's own
    // connection.
    BOOL STDMETHODCALLTYPE IsCurrent() override;

private:
    bool StartWatching();
    bool NothingChanged();
    void AskLayout();
    // Reads the answers to AskLayout that came, waiting for the rest until
    // `deadline`; true once all came, the layout then compared with the one
    // before.
    bool CollectLayout(MonotonicDeadline deadline);
    static std::vector<X11Rect> MonitorRects(const xcb_randr_get_monitors_reply_t* reply);

    std::mutex watchMutex_;
    X11EventClaim watch_;
    // Each screen's monitors, in order, as last answered.
    std::vector<X11Rect> layout_;
    bool layoutKnown_ = false;
    // The questions asked and the answers read so far, one a screen.
    std::vector<unsigned int> asked_;
    std::vector<std::vector<X11Rect>> answers_;
    bool changed_ = false;
};
