#pragma once

#include <string>

#include "common/capture_result.h"
#include "platform/dxgi.h"

// A failed set-up or a loss as the script sees it: a stable token for what
// went wrong, which a program can act on, and the platform's code with its
// name when it has one ("0x80004001", "DXGI_ERROR_UNSUPPORTED (0x887A0004)").
//
// Tokens: no-display, no-output, unsupported, access-denied, not-available,
// out-of-memory, platform-error, ended-by-user; and where the session or
// the desktop explains the code: service-session, remote-session,
// secure-desktop, session-disconnected, busy.
struct FailureReason {
    std::string token;
    std::string code;
    // What the user can do about it, when the platform says something can
    // be done; else empty.
    std::string advice;

    static FailureReason Of(const CaptureResult& result);
    // Whether no later set-up of this process can do better, so that a
    // session recovering from a loss stops trying: a service stays in
    // session 0. A remote session can move back to the console, the secure
    // desktop goes, a session reconnects and other applications stop.
    static bool IsPermanent(const CaptureResult& result);
};

// What the X11 platform functions return when the provider's shared object
// could not be loaded: HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND).
constexpr int32_t kProviderMissing = static_cast<int32_t>(0x8007007EUL);

// What the portal provider answers once the user stopped sharing (the
// portal closed its session): HRESULT_FROM_WIN32(ERROR_CANCELLED).
constexpr int32_t kEndedByUser = static_cast<int32_t>(0x800704C7UL);

// What it answers when the user refused its permission dialog
// (HRESULT_FROM_WIN32(ERROR_ACCESS_DISABLED_BY_POLICY)): access-denied.
constexpr int32_t kRefusedByUser = static_cast<int32_t>(0x800704ECUL);

// The user's own answer: a refused permission or a share stopped. A
// capture that meets one ends, where any other loss is recovered:
// starting again on its own would undo the user's decision.
inline bool IsUsersAnswer(int32_t code) { return code == kEndedByUser || code == kRefusedByUser; }
