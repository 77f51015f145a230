#include "addon/async_frames.h"
#include "addon/script_functions.h"

Napi::Value GetFrameAsync(const Napi::CallbackInfo& info) {
    return AsyncFrames::ForEnv(info.Env()).Request(info.Env());
}
