#pragma once

#include <string>

#include "platform/dxgi.h"

// Why the provider's last platform call on this thread failed, in words for
// the module's line: "the portal did not answer Start within 3000 ms". Set
// where a failure is found, cleared when a platform call starts.
std::string& PortalFailure();

// Sets the text and returns `result`, for `return PortalFail(...)`.
template <typename Result>
Result PortalFail(Result result, std::string text) {
    PortalFailure() = std::move(text);
    return result;
}

// The user stopped sharing (the portal closed the session), or cancelled
// the dialog: HRESULT_FROM_WIN32(ERROR_CANCELLED). The module ends the
// capture for good on it, where any other loss is recovered.
inline constexpr HRESULT kPortalEndedByUser = static_cast<HRESULT>(0x800704C7UL);
// The user refused the permission dialog:
// HRESULT_FROM_WIN32(ERROR_ACCESS_DISABLED_BY_POLICY), read as access-denied.
// Unlike E_ACCESSDENIED (Windows' secure desktop, which passes), it ends a
// recovery too: asking again would show the dialog again.
inline constexpr HRESULT kPortalRefusedByUser = static_cast<HRESULT>(0x800704ECUL);
