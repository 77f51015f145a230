// getCaptureState, getPointer and listDisplays: the session's answers as
// plain script objects.
#include "addon/session_registry.h"
#include "addon/session_values.h"
#include "addon/script_functions.h"
#include "platform/portal_token.h"
#include "session/failure_reason.h"
#include "platform/provider_name.h"

namespace {

using Phase = SessionState::Phase;

// Shared by the capturing state's `output` and by ListDisplays, which adds its own keys to the
// returned object; a key added here shows up in both.
Napi::Object OutputObject(Napi::Env env, const DisplayInfo& display) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("adapter", Napi::Number::New(env, display.adapter));
    object.Set("output", Napi::Number::New(env, display.output));
    object.Set("name", Napi::String::New(env, display.name));
    object.Set("x", Napi::Number::New(env, display.desktop.left));
    object.Set("y", Napi::Number::New(env, display.desktop.top));
    // One edge is widened to double before the subtraction, so the difference is taken in floating
    // point and cannot overflow an integer: left -1920 and right 0 give 1920.
    object.Set("width", Napi::Number::New(env, static_cast<double>(display.desktop.right) - display.desktop.left));
    object.Set("height", Napi::Number::New(env, static_cast<double>(display.desktop.bottom) - display.desktop.top));
    object.Set("rotation", Napi::Number::New(env, display.rotation));
    object.Set("scale", Napi::Number::New(env, display.scale));
    object.Set("provider", Napi::String::New(env, PlatformProviderName()));
    return object;
}

// Tests whether a value is present, not whether it is non-zero: index 0 reaches the script as 0,
// and only an absent one becomes null.
Napi::Value OptionalNumber(Napi::Env env, const std::optional<int32_t>& value) {
    return value ? Napi::Number::New(env, *value) : env.Null();
}

Napi::Value PointValue(Napi::Env env, const std::optional<POINT>& point) {
    if (!point) {
        return env.Null();
    }
    Napi::Object object = Napi::Object::New(env);
    object.Set("x", Napi::Number::New(env, point->x));
    object.Set("y", Napi::Number::New(env, point->y));
    return object;
}

// The pixels are copied into a buffer the script owns, so the result stays valid after the report
// that held `shape` is gone.
Napi::Object ShapeObject(Napi::Env env, const PointerShape& shape) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("width", Napi::Number::New(env, shape.width));
    object.Set("height", Napi::Number::New(env, shape.height));
    object.Set("hotspotX", Napi::Number::New(env, shape.hotspotX));
    object.Set("hotspotY", Napi::Number::New(env, shape.hotspotY));
    object.Set("data", Napi::Buffer<uint8_t>::Copy(env, shape.rgba.data(), shape.rgba.size()));
    return object;
}

// kSdr leaves the switch to share the last return, which also answers for a value outside the
// enumeration.
const char* HdrToken(HdrState hdr) {
    switch (hdr) {
    case HdrState::kToneMapped: return "tonemap";
    case HdrState::kNotDpiAware: return "not-dpi-aware";
    case HdrState::kOff: return "off";
    case HdrState::kSdr: break;
    }
    return "sdr";
}

// Used by the failed and the recovering state. Without a recorded failure a default CaptureResult
// is classified instead, so `reason` and `code` are set either way; `advice` is left out when
// there is none.
void SetFailure(Napi::Object& object, const std::optional<CaptureResult>& failure) {
    const FailureReason reason = FailureReason::Of(failure.value_or(CaptureResult{}));
    object.Set("reason", reason.token);
    object.Set("code", reason.code);
    if (!reason.advice.empty()) {
        object.Set("advice", reason.advice);
    }
}

}  // namespace

// Builds the object for one snapshot of a session. The phase picks the keys, and the order of the
// Set calls is the order in which the script lists them, so a new key belongs after the existing
// ones. 'failed' is no phase of its own: it is kStopped with a failure recorded.
Napi::Object StateValue(Napi::Env env, const SessionState& state) {
    Napi::Object object = Napi::Object::New(env);
    switch (state.phase) {
    case Phase::kStopped:
        // A session that failed to start is 'failed' until the next start
        // or stop.
        if (state.failure) {
            object.Set("state", "failed");
            SetFailure(object, state.failure);
        } else {
            object.Set("state", "stopped");
        }
        break;
    case Phase::kCapturing:
        object.Set("state", "capturing");
        object.Set("provider", Napi::String::New(env, PlatformProviderName()));
        object.Set("output", OutputObject(env, state.output));
        object.Set("width", Napi::Number::New(env, state.width));
        object.Set("height", Napi::Number::New(env, state.height));
        object.Set("hdr", HdrToken(state.hdr));
        // The white level is reported only while tone mapping is on; for the other HDR states the
        // key is missing, not null.
        if (state.hdr == HdrState::kToneMapped) {
            object.Set("sdrWhiteNits", Napi::Number::New(env, state.sdrWhiteNits));
        }
        break;
    case Phase::kRecovering:
        object.Set("state", "recovering");
        object.Set("provider", Napi::String::New(env, PlatformProviderName()));
        // Script numbers are doubles, which hold whole milliseconds exactly up to 2^53.
        object.Set("since", Napi::Number::New(env, static_cast<double>(state.lostAtMs)));
        object.Set("lastError", state.lastError);
        SetFailure(object, state.failure);
        break;
    }
    // Set in every phase, so a script can still read the count after the session has stopped.
    object.Set("recoveries", Napi::Number::New(env, state.recoveries));
    // After the keys a capturing state always had.
    if (state.phase == Phase::kCapturing) {
        object.Set("protectedContentMasked", Napi::Boolean::New(env, state.protectedContentMasked));
    }
    // The desktop portal's latest restore token, for applications that keep
    // it themselves (the restoreToken option gives it back).
    const std::string token = PortalRestoreToken();
    // The token is not part of `state`: it is asked for without naming a session, whatever the
    // phase, and an empty one leaves the key out.
    if (!token.empty()) object.Set("restoreToken", token);
    return object;
}

// Null stands for no report at all. A report without a shape still gives position and visibility
// and merely lacks the `shape` key, so the script has to test for it.
Napi::Value PointerValue(Napi::Env env, const std::optional<PointerReport>& pointer) {
    if (!pointer) {
        return env.Null();
    }
    Napi::Object object = Napi::Object::New(env);
    object.Set("x", Napi::Number::New(env, pointer->x));
    object.Set("y", Napi::Number::New(env, pointer->y));
    object.Set("visible", Napi::Boolean::New(env, pointer->visible));
    if (pointer->shape) {
        object.Set("shape", ShapeObject(env, *pointer->shape));
    }
    return object;
}

// Answers for the registry's default session only; sessions made by SessionRegistry::Open are not
// reflected here.
Napi::Value GetCaptureState(const Napi::CallbackInfo& info) {
    return StateValue(info.Env(), ProcessSession().State());
}

Napi::Value GetPointer(const Napi::CallbackInfo& info) {
    return PointerValue(info.Env(), ProcessSession().TakePointer());
}

// Asks the registry's display directory and no session, so it works the same whether or not a
// capture runs. Array order is the directory's order. `index` and `point` are present on every
// entry, null where the display has none.
Napi::Value ListDisplays(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const std::vector<DisplayChoice> choices = SessionRegistry::Process().Displays().List();
    Napi::Array list = Napi::Array::New(env, choices.size());
    for (size_t i = 0; i < choices.size(); ++i) {
        Napi::Object object = OutputObject(env, choices[i].display);
        object.Set("primary", Napi::Boolean::New(env, choices[i].display.primary));
        object.Set("index", OptionalNumber(env, choices[i].index));
        object.Set("point", PointValue(env, choices[i].point));
        list.Set(static_cast<uint32_t>(i), object);
    }
    return list;
}
