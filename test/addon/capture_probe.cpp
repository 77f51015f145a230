// Entry points of the capture probe, a benchmark-only build of the module
// over the real X11 provider: the script functions plus
// `__startProbe()`, `__captureFrame()` and `__stopProbe()`, a bare capturer
// of output 0 that captures like getFrame but stops before the encoder, so
// a benchmark can measure the capture alone on the same frames.
#include <memory>
#include <mutex>

#include "addon/script_functions.h"
#include "capture/dxgi_capturer.h"

namespace {

struct Probe {
    std::mutex mutex;
    std::unique_ptr<DXGICapturer> capturer;
    FrameData frame;  // kept across frames, as the session keeps its own
};

Probe& TheProbe() {
    static Probe probe;
    return probe;
}

Napi::Value StartProbe(const Napi::CallbackInfo& info) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> lock(probe.mutex);
    probe.capturer = std::make_unique<DXGICapturer>();
    probe.frame = FrameData{};
    if (!probe.capturer->Initialize(0)) {
        probe.capturer.reset();
    }
    return Napi::Boolean::New(info.Env(), probe.capturer != nullptr);
}

Napi::Value StopProbe(const Napi::CallbackInfo& info) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> lock(probe.mutex);
    probe.capturer.reset();
    return info.Env().Undefined();
}

// The frame's byte count, or null when no frame came (as getFrame).
Napi::Value CaptureOnly(const Napi::CallbackInfo& info) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> lock(probe.mutex);
    if (probe.capturer == nullptr || !probe.capturer->CaptureFrame(probe.frame, 16)) {
        return info.Env().Null();
    }
    return Napi::Number::New(info.Env(), static_cast<double>(probe.frame.pixels.size()));
}

Napi::Object InitProbe(Napi::Env env, Napi::Object exports) {
    InitModule(env, exports);
    exports.Set("__startProbe", Napi::Function::New<StartProbe>(env));
    exports.Set("__captureFrame", Napi::Function::New<CaptureOnly>(env));
    exports.Set("__stopProbe", Napi::Function::New<StopProbe>(env));
    return exports;
}

}  // namespace

NODE_API_MODULE(quillmere_native_probe, InitProbe)
