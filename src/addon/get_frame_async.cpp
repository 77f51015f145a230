#include "addon/async_frames.h"
#include "addon/frame_error.h"
#include "addon/script_functions.h"

// Never throws for a failure of the module's own (no memory for the call,
// a capture thread that cannot start): the promise rejects instead.
Napi::Value GetFrameAsync(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    try {
        return AsyncFrames::ForEnv(env).Request(env);
    } catch (const Napi::Error&) {
        throw;
    } catch (const std::exception& failure) {
        Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
        deferred.Reject(FrameError(env, FrameFailureText(failure)).Value());
        return deferred.Promise();
    }
}
