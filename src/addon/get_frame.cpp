#include "addon/frame_object.h"
#include "addon/session_registry.h"
#include "addon/script_functions.h"

Napi::Value GetFrame(const Napi::CallbackInfo& info) {
    // The frame is encoded before any script value exists: it counts for the
    // encoder even if building the result fails.
    return FrameValue(info.Env(), ProcessSession().NextFrame());
}
