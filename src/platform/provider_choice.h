#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/dxgi.h"
#include "platform/provider_functions.h"

// Which provider the module's platform calls go to, chosen afresh at each
// set-up (a call that does not continue an earlier one's objects):
//
// - QUILLMERE_PROVIDER=wayland or =x11 forces that provider. One that
//   cannot start fails the call, with a line giving its reason, and never
//   falls back to the other.
// - Otherwise, with WAYLAND_DISPLAY set, Wayland screencopy first; if the
//   compositor does not offer it and DISPLAY is set too, X11 through
//   XWayland, with a line saying that Wayland windows may be missing.
// - Otherwise X11, as the module always did.
//
// Each line is written once while it stays the same, so that a recovery
// retrying the same set-up does not repeat it.
class ProviderChoice {
public:
    using WaylandCall = std::function<HRESULT(const ProviderFunctions&)>;
    using X11Call = std::function<HRESULT(const ProviderFunctions&)>;

    static ProviderChoice& Instance();

    // Makes a set-up call through the chosen provider; `clear` empties the
    // call's out-parameters when no provider takes it.
    HRESULT Run(const WaylandCall& wayland, const X11Call& x11, const std::function<void()>& clear);

    // "wayland" or "x11": the provider of the latest successful set-up
    // call; empty before one.
    const char* Name() const { return name_.load(); }
    // The reason the latest set-up call failed, as its line gave it, led by
    // its token ("not-available: ..."); empty after a success.
    std::string LastFailure() const;

private:
    ProviderChoice() = default;
    HRESULT RunWayland(const WaylandCall& wayland, std::string* reason);
    HRESULT RunX11(const X11Call& x11, std::string* reason);
    HRESULT Forced(const char* forced, HRESULT result, const std::string& reason);
    void Line(const std::string& line);

    std::atomic<const char*> name_{""};
    std::string lastFailure_;
    std::string lastLine_;
};
