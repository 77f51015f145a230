#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/dxgi.h"
#include "platform/provider_functions.h"

// Which provider the module's platform calls go to, chosen afresh at each
// set-up (a call that does not continue an earlier one's objects):
//
// - QUILLMERE_PROVIDER=wayland, =portal or =x11 forces that provider. One
//   that cannot start fails the call, with a line giving its reason, and
//   never falls back to another. A portal whose user refused or stopped
//   sharing keeps its own reason (access-denied, ended-by-user).
// - Otherwise, with WAYLAND_DISPLAY set, Wayland screencopy first; if the
//   compositor does not offer it (GNOME, KDE), the desktop portal's screen
//   cast; if there is none and DISPLAY is set too, X11 through XWayland,
//   with a line saying that Wayland windows may be missing. A user who
//   refused the portal's dialog is not captured through XWayland instead.
// - Otherwise X11, as the module always did.
//
// Each line is written once while it stays the same, so that a recovery
// retrying the same set-up does not repeat it.
class ProviderChoice {
public:
    // A set-up call, made through whichever provider's table.
    using Call = std::function<HRESULT(const ProviderFunctions&)>;

    static ProviderChoice& Instance();

    // Makes a set-up call through the chosen provider; `clear` empties the
    // call's out-parameters when no provider takes it.
    HRESULT Run(const Call& call, const std::function<void()>& clear);

    // "wayland", "portal" or "x11": the provider of the latest successful set-up
    // call; empty before one.
    const char* Name() const { return name_.load(); }
    // The reason the latest set-up call failed, as its line gave it, led by
    // its token ("not-available: ..."); empty after a success.
    std::string LastFailure() const;

private:
    ProviderChoice() = default;
    HRESULT RunWayland(const Call& call, std::string* reason);
    HRESULT RunPortal(const Call& call, std::string* reason);
    HRESULT RunX11(const Call& call, std::string* reason);
    HRESULT Forced(const char* forced, HRESULT result, const std::string& reason);
    void Line(const std::string& line);

    std::atomic<const char*> name_{""};
    std::string lastFailure_;
    std::string lastLine_;
};
