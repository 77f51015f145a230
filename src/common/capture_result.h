#pragma once

#include <cstdint>
#include <string>
#include <utility>

// What one capture or set-up came to, as a kind a caller can act on, the
// platform's code behind it and a reason in words that names the code.
struct CaptureResult {
    enum class Kind {
        kOk,         // done: a frame, or a capture set up
        kNoFrame,    // nothing new within the wait
        kTemporary,  // this attempt failed; the next may not
        kLost,       // the capture is gone; only a new set-up brings it back
        kPermanent,  // cannot be done as asked
    };

    // For a set-up that failed, the step it failed at: reaching the
    // platform (the factory or the device), finding the output, or
    // duplicating it. The same code can mean different things at each.
    enum class Step { kNone, kPlatform, kOutput, kDuplication };

    // What the session or the desktop said when the code came, where that
    // explains it better than the code: a service (session 0), a remote
    // session, the secure desktop showing.
    enum class Condition { kNone, kServiceSession, kRemoteSession, kSecureDesktop };

    Kind kind = Kind::kOk;
    Step step = Step::kNone;
    Condition condition = Condition::kNone;
    // The platform's result (an HRESULT); 0 when the platform reported none.
    int32_t code = 0;
    std::string reason;
    // For a failed set-up, what the user can do about it, when something
    // can be done; else empty.
    std::string advice;

    static CaptureResult Ok() { return CaptureResult{}; }
    static CaptureResult Of(Kind kind, int32_t code, std::string reason) {
        CaptureResult result;
        result.kind = kind;
        result.code = code;
        result.reason = std::move(reason);
        return result;
    }

    bool IsOk() const { return kind == Kind::kOk; }
};
