#include "session/failure_reason.h"

#include "capture/result_text.h"

namespace {

using Step = CaptureResult::Step;
using Condition = CaptureResult::Condition;

const char* ConditionToken(Condition condition) {
    switch (condition) {
    case Condition::kServiceSession: return "service-session";
    case Condition::kRemoteSession: return "remote-session";
    case Condition::kSecureDesktop: return "secure-desktop";
    case Condition::kNone: break;
    }
    return nullptr;
}

const char* Token(HRESULT code, Step step) {
    switch (code) {
    case DXGI_ERROR_NOT_CURRENTLY_AVAILABLE:
        // Before any output is looked at, the X11 provider says so when it
        // cannot reach the display; from DuplicateOutput, Windows says so
        // when too many applications (four by default) duplicate the output
        // already.
        return step == Step::kPlatform ? "no-display" : "busy";
    case DXGI_ERROR_SESSION_DISCONNECTED: return "session-disconnected";
    case DXGI_ERROR_NOT_FOUND: return "no-output";
    case E_NOTIMPL:
    case DXGI_ERROR_UNSUPPORTED: return "unsupported";
    case E_ACCESSDENIED: return "access-denied";
    case kProviderMissing: return "not-available";
    case kEndedByUser: return "ended-by-user";
    case kRefusedByUser: return "access-denied";
    case E_OUTOFMEMORY: return "out-of-memory";
    default: break;
    }
    return "platform-error";
}

}  // namespace

FailureReason FailureReason::Of(const CaptureResult& result) {
    FailureReason reason;
    const char* condition = ConditionToken(result.condition);
    reason.token = condition != nullptr ? condition : Token(result.code, result.step);
    // A failure of the module's own (a display too large to encode) has no
    // platform code; its words stand in for one.
    reason.code = result.code != 0 ? ResultText(result.code) : result.reason;
    reason.advice = result.advice;
    return reason;
}

bool FailureReason::IsPermanent(const CaptureResult& result) {
    return result.condition == Condition::kServiceSession;
}
