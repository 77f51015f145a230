/*
 * Runs a set-up call through the Wayland, portal or X11 provider library and records the outcome.
 * Run reads the environment to settle the order. The three provider helpers make the call through
 * their library's function table and turn a failure into a reason, and Forced words the result
 * when one provider was demanded. The name changes only after a success, so a failed set-up leaves
 * the earlier provider's name standing.
 */
#include "platform/provider_choice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log_sink.h"
#include "platform/portal/portal_provider_library.h"
#include "platform/wayland/wayland_provider_library.h"
#include "platform/x11/x11_provider_library.h"

namespace {

// An empty variable counts as unset: WAYLAND_DISPLAY="" leads straight to X11.
const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Without the provider's shared object there is no platform:
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), read as not available.
constexpr HRESULT kProviderMissing = static_cast<HRESULT>(0x8007007EUL);

// The portal's answers that are the user's: stopped sharing, or refused
// the dialog. Neither is a provider that is missing.
constexpr HRESULT kEndedByUser = static_cast<HRESULT>(0x800704C7UL);
constexpr HRESULT kRefusedByUser = static_cast<HRESULT>(0x800704ECUL);
// Run and Forced both ask this, so that a refusal neither falls through to X11 nor turns into
// kProviderMissing.
bool UsersAnswer(HRESULT result) { return result == kEndedByUser || result == kRefusedByUser; }

// Sixteen bytes suffice: "0x", eight digits and the terminator take eleven. The cast prints a
// negative HRESULT as its bit pattern, such as 0x8007007E.
std::string ResultCode(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(result));
    return code;
}

}  // namespace

const char* PlatformProviderName() { return ProviderChoice::Instance().Name(); }

ProviderChoice& ProviderChoice::Instance() {
    static ProviderChoice choice;
    return choice;
}

std::string ProviderChoice::LastFailure() const { return lastFailure_; }

// Only the line just before is compared, so A, B, A is written three times. A success does not
// reset it: the same failure afterwards stays silent.
void ProviderChoice::Line(const std::string& line) {
    if (line == lastLine_) return;
    lastLine_ = line;
    LogLine(line, LogLevel::kWarn);
}

HRESULT ProviderChoice::Run(const Call& call, const std::function<void()>& clear) {
    // Cleared up front, so that a success leaves no text from an earlier failure.
    lastFailure_.clear();
    std::string reason;
    const char* forced = Environment("QUILLMERE_PROVIDER");
    if (forced != nullptr) {
        HRESULT hr = E_INVALIDARG;
        if (std::strcmp(forced, "wayland") == 0) {
            hr = RunWayland(call, &reason);
        } else if (std::strcmp(forced, "portal") == 0) {
            hr = RunPortal(call, &reason);
        } else if (std::strcmp(forced, "x11") == 0) {
            hr = RunX11(call, &reason);
        } else {
            clear();
            lastFailure_ = std::string("invalid-argument: QUILLMERE_PROVIDER=") + forced + " names no provider";
            Line(std::string("[Platform] QUILLMERE_PROVIDER=") + forced +
                 " names no provider (wayland, portal or x11)");
            return E_INVALIDARG;
        }
        // A provider whose library did not load never saw the out-parameters, so they are emptied
        // here.
        if (FAILED(hr)) clear();
        return Forced(forced, hr, reason);
    }
    if (Environment("WAYLAND_DISPLAY") == nullptr) return RunX11(call, &reason);

    // Whatever made Wayland fail, the portal is tried next; its reason is kept apart because a
    // user's answer is reported without Wayland's.
    HRESULT hr = RunWayland(call, &reason);
    if (SUCCEEDED(hr)) return hr;
    std::string portalReason;
    hr = RunPortal(call, &portalReason);
    if (SUCCEEDED(hr)) return hr;
    if (UsersAnswer(hr)) {
        clear();
        lastFailure_ = portalReason;
        Line("[Platform] Wayland capture through the desktop portal: " + portalReason);
        return hr;
    }
    reason += "; " + portalReason;
    const char* display = Environment("DISPLAY");
    // With no X display left to try, the caller gets the portal's result, while the text carries
    // both reasons.
    if (display == nullptr) {
        clear();
        lastFailure_ = "not-available: " + reason;
        Line("[Platform] Wayland capture is not available: " + reason);
        return hr;
    }
    // Written before X11 is tried, so it appears even when that call then succeeds.
    Line("[Platform] Wayland capture is not available (" + reason + "); capturing X11 through XWayland at DISPLAY=" +
         display + ": Wayland windows may be missing");
    return RunX11(call, &reason);
}

// Keeps a user's answer as it is and folds other failures into one code: 0x800704EC from the
// portal comes back unchanged, while DXGI_ERROR_UNSUPPORTED from Wayland comes back as 0x8007007E,
// with the cause left in lastFailure_.
HRESULT ProviderChoice::Forced(const char* forced, HRESULT result, const std::string& reason) {
    if (SUCCEEDED(result)) return result;
    if (UsersAnswer(result)) {
        lastFailure_ = reason;
        Line(std::string("[Platform] QUILLMERE_PROVIDER=") + forced + ": " + reason);
        return result;
    }
    lastFailure_ = "not-available: " + reason;
    Line(std::string("[Platform] QUILLMERE_PROVIDER=") + forced + " cannot start: " + lastFailure_);
    // Whatever failed inside it, for the script the forced provider is not
    // available: its line above says why.
    return kProviderMissing;
}

// Sets the reason only on failure, and the name only on success. A library that did not load gives
// its own failure text and a result that lets Run go on to the portal.
HRESULT ProviderChoice::RunWayland(const Call& wayland, std::string* reason) {
    const WaylandProviderLibrary& library = WaylandProviderLibrary::Instance();
    if (library.Functions() == nullptr) {
        *reason = library.Failure();
        return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    }
    const HRESULT hr = wayland(*library.Functions());
    if (SUCCEEDED(hr)) {
        name_ = "wayland";
        return hr;
    }
    // Asked right after the call and on the same thread, because the table keeps this text for the
    // calling thread. Null or empty text falls back to the result code.
    const char* text = library.Functions()->lastFailure();
    *reason = text != nullptr && text[0] != '\0' ? text : "the Wayland provider failed (" + ResultCode(hr) + ")";
    return hr;
}

// Works as RunWayland does, but its result may also be the user's answer, which Run checks before
// it considers X11.
HRESULT ProviderChoice::RunPortal(const Call& portal, std::string* reason) {
    const PortalProviderLibrary& library = PortalProviderLibrary::Instance();
    if (library.Functions() == nullptr) {
        *reason = library.Failure();
        return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    }
    const HRESULT hr = portal(*library.Functions());
    if (SUCCEEDED(hr)) {
        name_ = "portal";
        return hr;
    }
    const char* text = library.Functions()->lastFailure();
    *reason = text != nullptr && text[0] != '\0' ? text : "the portal provider failed (" + ResultCode(hr) + ")";
    return hr;
}

// Does not ask the provider for a text: the reason is worded here. DISPLAY is looked at only after
// the call has failed, to explain the failure and not to prevent the attempt.
HRESULT ProviderChoice::RunX11(const Call& x11, std::string* reason) {
    const X11ProviderLibrary& library = X11ProviderLibrary::Instance();
    if (library.Functions() == nullptr) {
        *reason = "cannot load the X11 provider: " + library.Failure();
        return kProviderMissing;
    }
    const HRESULT hr = x11(*library.Functions());
    if (SUCCEEDED(hr)) {
        name_ = "x11";
        return hr;
    }
    *reason = Environment("DISPLAY") == nullptr ? "DISPLAY is not set"
                                                : "the X11 provider failed (" + ResultCode(hr) + ")";
    return hr;
}
