#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "addon/capture_arguments.h"
#include "addon/session_registry.h"
#include "addon/script_functions.h"
#include "platform/portal_token.h"

namespace {

// The options object is the last argument, and only when it is an object:
// numbers never are, so today's argument forms read as they always did.
bool HasOptions(const Napi::CallbackInfo& info) {
    return info.Length() >= 1 && info[info.Length() - 1].IsObject();
}

// Arguments never raise errors: a value of another type only selects
// another form. "Number" is Node-API's notion: NaN and the infinities are
// numbers; numeric strings, Number objects and BigInts are not.
}  // namespace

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

namespace {

// One option of startCapture's options object: an integer within [low,
// high], and what the error messages say it is.
struct IntegerOption {
    const char* name;
    int32_t low;
    int32_t high;
    const char* accepts;
    int32_t SessionOptions::*field;
};

const IntegerOption kOptions[] = {
    // About 24 days: as long as a timer can wait in Node.
    {"refresh", 0, 0x7FFFFFFF, "an integer number of milliseconds from 0 to 2147483647 (0: off)",
     &SessionOptions::refreshMs},
    {"refreshQuality", 1, 100, "an integer JPEG quality from 1 to 100", &SessionOptions::refreshQuality},
    {"threads", 0, 256, "an integer from 0 to 256 (0: the default)", &SessionOptions::threads},
    {"quality", 1, 100, "an integer JPEG quality from 1 to 100", &SessionOptions::quality},
    {"maxFps", 0, 1000, "an integer number of frames a second from 0 to 1000 (0: no cap)",
     &SessionOptions::maxFps},
};

// The desktop portal's restore token, a string: the session started next
// through the portal uses it in place of the one the module kept, so that
// an application that keeps the token itself skips the dialog.
constexpr char kRestoreToken[] = "restoreToken";
// Portals hand out UUIDs; a token longer than this is not one.
constexpr size_t kMaxRestoreToken = 1024;

// A yes-or-no option, which only capture objects take.
struct SwitchOption {
    const char* name;
    bool SessionOptions::*field;
};

const SwitchOption kCaptureSwitches[] = {
    {"moves", &SessionOptions::moves},
    {"sharedBuffer", &SessionOptions::sharedBuffer},
};

// One option whose value is one of a few strings, each standing for a
// number the session takes.
struct Choice {
    const char* text;
    int32_t value;
};

struct ChoiceOption {
    const char* name;
    const char* accepts;
    Choice choices[2];
    void (*set)(SessionOptions& options, int32_t value);
};

const ChoiceOption kChoiceOptions[] = {
    {"subsampling", "'4:2:0' or '4:4:4'",
     {{"4:2:0", SessionOptions::kChroma420}, {"4:4:4", SessionOptions::kChroma444}},
     [](SessionOptions& options, int32_t value) { options.chroma = value; }},
    {"hdr", "'tonemap' or 'off'",
     {{"tonemap", static_cast<int32_t>(HdrMode::kToneMap)}, {"off", static_cast<int32_t>(HdrMode::kOff)}},
     [](SessionOptions& options, int32_t value) { options.hdr = static_cast<HdrMode>(value); }},
};

bool IsKnownOption(const std::string& key, bool captureObject) {
    return std::any_of(std::begin(kOptions), std::end(kOptions),
                       [&](const IntegerOption& option) { return key == option.name; }) ||
           std::any_of(std::begin(kChoiceOptions), std::end(kChoiceOptions),
                       [&](const ChoiceOption& option) { return key == option.name; }) ||
           key == kRestoreToken ||
           (captureObject && std::any_of(std::begin(kCaptureSwitches), std::end(kCaptureSwitches),
                                         [&](const SwitchOption& option) { return key == option.name; }));
}

std::string KnownOptions(bool captureObject) {
    std::string names;
    for (const IntegerOption& option : kOptions) {
        names += names.empty() ? "" : ", ";
        names += option.name;
    }
    for (const ChoiceOption& option : kChoiceOptions) {
        names += ", ";
        names += option.name;
    }
    names += std::string(", ") + kRestoreToken;
    if (captureObject) {
        for (const SwitchOption& option : kCaptureSwitches) {
            names += std::string(", ") + option.name;
        }
    }
    return names;
}

std::string Described(const Napi::Value& value) {
    switch (value.Type()) {
    case napi_number: return value.ToString().Utf8Value();
    case napi_string: return "a string";
    case napi_boolean: return "a boolean";
    case napi_null: return "null";
    case napi_bigint: return "a BigInt";
    case napi_symbol: return "a symbol";
    case napi_function: return "a function";
    default: break;
    }
    return "an object";
}

[[noreturn]] void Refuse(Napi::Env env, const char* caller, bool wrongType, const char* name, const char* accepts,
                         const Napi::Value& value) {
    const std::string message =
        std::string(caller) + ": option '" + name + "' must be " + accepts + "; got " + Described(value);
    if (wrongType) {
        throw Napi::TypeError::New(env, message);
    }
    throw Napi::RangeError::New(env, message);
}

// Absent or undefined keeps the default.
void ReadOption(const Napi::Object& object, const char* caller, const IntegerOption& option,
                SessionOptions& options) {
    const Napi::Value value = object.Get(option.name);
    if (value.IsUndefined()) {
        return;
    }
    if (!value.IsNumber()) {
        Refuse(object.Env(), caller, true, option.name, option.accepts, value);
    }
    const double number = value.As<Napi::Number>().DoubleValue();
    if (!std::isfinite(number) || std::trunc(number) != number || number < option.low || number > option.high) {
        Refuse(object.Env(), caller, false, option.name, option.accepts, value);
    }
    options.*option.field = static_cast<int32_t>(number);
}

// A string that is none of the choices is out of range; any other type is
// the wrong type. Absent or undefined keeps the default.
void ReadChoice(const Napi::Object& object, const char* caller, const ChoiceOption& option,
                SessionOptions& options) {
    const Napi::Value value = object.Get(option.name);
    if (value.IsUndefined()) {
        return;
    }
    if (!value.IsString()) {
        Refuse(object.Env(), caller, true, option.name, option.accepts, value);
    }
    const std::string text = value.As<Napi::String>().Utf8Value();
    for (const Choice& choice : option.choices) {
        if (text == choice.text) {
            option.set(options, choice.value);
            return;
        }
    }
    throw Napi::RangeError::New(object.Env(), std::string(caller) + ": option '" + option.name + "' must be " +
                                                  option.accepts + "; got '" + text + "'");
}

// Absent or undefined keeps the default (off).
void ReadSwitch(const Napi::Object& object, const char* caller, const SwitchOption& option,
                SessionOptions& options) {
    const Napi::Value value = object.Get(option.name);
    if (value.IsUndefined()) {
        return;
    }
    if (!value.IsBoolean()) {
        throw Napi::TypeError::New(object.Env(), std::string(caller) + ": option '" + option.name +
                                                     "' must be true or false; got " + Described(value));
    }
    options.*option.field = value.As<Napi::Boolean>().Value();
}

// Own enumerable string keys, as Object.keys gives them.
void RefuseUnknownKeys(const Napi::Object& object, const char* caller, bool captureObject) {
    napi_value keys = nullptr;
    const auto filter = static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols);
    const napi_status status = napi_get_all_property_names(object.Env(), object, napi_key_own_only, filter,
                                                           napi_key_numbers_to_strings, &keys);
    NAPI_THROW_IF_FAILED_VOID(object.Env(), status);
    const Napi::Array names(object.Env(), keys);
    for (uint32_t i = 0; i < names.Length(); ++i) {
        const std::string key = names.Get(i).As<Napi::String>().Utf8Value();
        if (!IsKnownOption(key, captureObject)) {
            throw Napi::TypeError::New(object.Env(), std::string(caller) + ": unknown option '" + key +
                                                         "'; the options are " + KnownOptions(captureObject));
        }
    }
}

// Absent or undefined leaves the token as it is; an empty string forgets
// one set before.
void ReadRestoreToken(const Napi::Object& object, const char* caller) {
    const Napi::Value value = object.Get(kRestoreToken);
    if (value.IsUndefined()) {
        return;
    }
    const std::string message = std::string(caller) + ": option '" + kRestoreToken +
                                "' must be a string of at most 1024 characters; got ";
    if (!value.IsString()) {
        throw Napi::TypeError::New(object.Env(), message + Described(value));
    }
    const std::string token = value.As<Napi::String>().Utf8Value();
    if (token.size() > kMaxRestoreToken) {
        throw Napi::RangeError::New(object.Env(), message + std::to_string(token.size()) + " bytes");
    }
    SetPortalRestoreToken(token);
}

}  // namespace

SessionOptions ReadOptions(const Napi::CallbackInfo& info, const char* caller, SessionOptions defaults,
                           bool captureObject) {
    SessionOptions options = defaults;
    if (!HasOptions(info)) {
        return options;
    }
    const Napi::Object object = info[info.Length() - 1].As<Napi::Object>();
    RefuseUnknownKeys(object, caller, captureObject);
    for (const IntegerOption& option : kOptions) {
        ReadOption(object, caller, option, options);
    }
    for (const ChoiceOption& option : kChoiceOptions) {
        ReadChoice(object, caller, option, options);
    }
    if (captureObject) {
        for (const SwitchOption& option : kCaptureSwitches) {
            ReadSwitch(object, caller, option, options);
        }
    }
    // Last: it keeps the token, so only once every other option is right.
    ReadRestoreToken(object, caller);
    return options;
}

Napi::Value StartCapture(const Napi::CallbackInfo& info) {
    // Both are read before the running session ends, so an options getter
    // that throws leaves the session as it was.
    const CaptureRequest request = ReadRequest(info);
    const SessionOptions options = ReadOptions(info, "startCapture");
    return Napi::Boolean::New(info.Env(), ProcessSession().Start(request, options));
}

Napi::Value StopCapture(const Napi::CallbackInfo& info) {
    ProcessSession().Stop();
    return info.Env().Undefined();
}

Napi::Value RequestKeyframe(const Napi::CallbackInfo& info) {
    ProcessSession().RequestKeyframe();
    return info.Env().Undefined();
}
