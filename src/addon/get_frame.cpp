#include "addon/frame_error.h"
#include "addon/frame_object.h"
#include "addon/script_functions.h"
#include "addon/session_registry.h"

Napi::Value GetFrame(const Napi::CallbackInfo& info) {
    std::optional<SessionFrame> frame;
    try {
        frame = ProcessSession().NextFrame();
    } catch (const Napi::Error&) {
        throw;
    } catch (const std::exception& failure) {
        throw FrameError(info.Env(), FrameFailureText(failure));
    }
    // The frame is encoded before any script value exists: it counts for the
    // encoder even if building the result fails.
    return FrameValue(info.Env(), frame);
}
