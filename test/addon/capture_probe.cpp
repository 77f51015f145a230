// Entry points of the capture probe, a benchmark-only build of the module
// over the real X11 provider: the three script functions plus
// `__captureFrame()`, which captures like getFrame but stops before the
// encoder, so a benchmark can measure the capture alone on the same frames.
#include "addon/capture_session.h"
#include "addon/script_functions.h"

namespace {

// Returns the frame's byte count, or null when no frame came (as getFrame).
Napi::Value CaptureOnly(const Napi::CallbackInfo& info) {
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    if (g_capturer == nullptr) {
        return info.Env().Null();
    }
    FrameData frame;
    if (!g_capturer->CaptureFrame(frame, 16)) {
        return info.Env().Null();
    }
    return Napi::Number::New(info.Env(), static_cast<double>(frame.pixels.size()));
}

Napi::Object InitProbe(Napi::Env env, Napi::Object exports) {
    InitModule(env, exports);
    exports.Set("__captureFrame", Napi::Function::New<CaptureOnly>(env));
    return exports;
}

}  // namespace

NODE_API_MODULE(quillmere_native_probe, InitProbe)
