#include <algorithm>
#include <cmath>

#include "addon/session_registry.h"
#include "addon/script_functions.h"

namespace {

// The options object is the last argument, and only when it is an object:
// numbers never are, so today's argument forms read as they always did.
bool HasOptions(const Napi::CallbackInfo& info) {
    return info.Length() >= 1 && info[info.Length() - 1].IsObject();
}

// Arguments never raise errors: a value of another type only selects
// another form. "Number" is Node-API's notion: NaN and the infinities are
// numbers; numeric strings, Number objects and BigInts are not.
CaptureRequest ReadRequest(const Napi::CallbackInfo& info) {
    CaptureRequest request;
    if (info.Length() >= 2 && info[0].IsNumber() && info[1].IsNumber()) {
        request.form = CaptureRequest::Form::kPosition;
        request.x = info[0].As<Napi::Number>().Int32Value();
        request.y = info[1].As<Napi::Number>().Int32Value();
    } else if (info.Length() >= 1 && info[0].IsNumber()) {
        request.form = CaptureRequest::Form::kIndex;
        request.index = info[0].As<Napi::Number>().Int32Value();
    }
    return request;
}

// A field that is absent or not a finite number keeps `fallback`; others
// are cut to whole numbers within [low, high].
int32_t NumberField(const Napi::Object& options, const char* name, int32_t fallback, int32_t low,
                    int32_t high) {
    const Napi::Value value = options.Get(name);
    if (!value.IsNumber()) {
        return fallback;
    }
    const double number = value.As<Napi::Number>().DoubleValue();
    if (!std::isfinite(number)) {
        return number > 0 ? high : fallback;
    }
    return static_cast<int32_t>(std::clamp(std::trunc(number), static_cast<double>(low), static_cast<double>(high)));
}

SessionOptions ReadOptions(const Napi::CallbackInfo& info) {
    SessionOptions options;
    if (!HasOptions(info)) {
        return options;
    }
    const Napi::Object object = info[info.Length() - 1].As<Napi::Object>();
    // About 24 days: as long as a timer can wait in Node.
    options.refreshMs = NumberField(object, "refresh", 0, 0, 0x7FFFFFFF);
    options.refreshQuality = NumberField(object, "refreshQuality", 90, 1, 100);
    options.threads = NumberField(object, "threads", 0, 0, 256);
    return options;
}

}  // namespace

Napi::Value StartCapture(const Napi::CallbackInfo& info) {
    // Both are read before the running session ends, so an options getter
    // that throws leaves the session as it was.
    const CaptureRequest request = ReadRequest(info);
    const SessionOptions options = ReadOptions(info);
    return Napi::Boolean::New(info.Env(), ProcessSession().Start(request, options));
}

Napi::Value StopCapture(const Napi::CallbackInfo& info) {
    ProcessSession().Stop();
    return info.Env().Undefined();
}
