/*
 * Fills the exports object with the script functions, each one's native handler fixed as a
 * template argument. The default log destination is applied first, and only once in the process,
 * so a worker that loads the module later gets its own functions without undoing a logger already
 * chosen.
 */
#include "addon/script_functions.h"
#include "addon/script_logger.h"

Napi::Object InitModule(Napi::Env env, Napi::Object exports) {
    ApplyDefaultLog();
    // Unnamed functions without bound data; the key order here is the order
    // the script sees.
    exports.Set("startCapture", Napi::Function::New<StartCapture>(env));
    exports.Set("stopCapture", Napi::Function::New<StopCapture>(env));
    exports.Set("getFrame", Napi::Function::New<GetFrame>(env));
    exports.Set("getFrameAsync", Napi::Function::New<GetFrameAsync>(env));
    exports.Set("getCaptureState", Napi::Function::New<GetCaptureState>(env));
    exports.Set("getPointer", Napi::Function::New<GetPointer>(env));
    exports.Set("listDisplays", Napi::Function::New<ListDisplays>(env));
    exports.Set("requestKeyframe", Napi::Function::New<RequestKeyframe>(env));
    exports.Set("timestampToTime", Napi::Function::New<TimestampToTime>(env));
    exports.Set("setLogger", Napi::Function::New<SetLogger>(env));
    exports.Set("openCapture", Napi::Function::New<OpenCapture>(env));
    return exports;
}
