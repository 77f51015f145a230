#include "session/failure_reason.h"

#include "capture/result_text.h"

namespace {

using Step = CaptureResult::Step;

const char* Token(HRESULT code, Step step) {
    switch (code) {
    case DXGI_ERROR_NOT_CURRENTLY_AVAILABLE:
        // Before any output is looked at, the X11 provider says so when it
        // cannot reach the display; from DuplicateOutput, Windows says so
        // when too many applications duplicate the output already.
        return step == Step::kPlatform ? "no-display" : "not-available";
    case DXGI_ERROR_NOT_FOUND: return "no-output";
    case E_NOTIMPL:
    case DXGI_ERROR_UNSUPPORTED: return "unsupported";
    case E_ACCESSDENIED: return "access-denied";
    case kProviderMissing: return "not-available";
    case E_OUTOFMEMORY: return "out-of-memory";
    default: break;
    }
    return "platform-error";
}

}  // namespace

FailureReason FailureReason::Of(const CaptureResult& result) {
    FailureReason reason;
    reason.token = Token(result.code, result.step);
    // A failure of the module's own (a display too large to encode) has no
    // platform code; its words stand in for one.
    reason.code = result.code != 0 ? ResultText(result.code) : result.reason;
    return reason;
}
