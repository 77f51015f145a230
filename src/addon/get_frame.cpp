#include <cstddef>
#include <vector>

#include "addon/capture_session.h"
#include "addon/script_functions.h"

namespace {

constexpr uint32_t kFrameTimeoutMs = 16;

Napi::Object TileObject(Napi::Env env, const Tile& tile) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("x", Napi::Number::New(env, tile.x));
    object.Set("y", Napi::Number::New(env, tile.y));
    object.Set("width", Napi::Number::New(env, tile.width));
    object.Set("height", Napi::Number::New(env, tile.height));
    // The Buffer owns a copy: no script value refers to the module's memory.
    object.Set("data", Napi::Buffer<uint8_t>::Copy(env, tile.data.data(), tile.data.size()));
    return object;
}

}  // namespace

Napi::Value GetFrame(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    if (g_capturer == nullptr || g_encoder == nullptr) {
        return env.Null();
    }

    FrameData frame;
    if (!g_capturer->CaptureFrame(frame, kFrameTimeoutMs)) {
        return env.Null();
    }
    // Encoded before any script value exists: the frame counts for the
    // encoder even if building the result fails below.
    const std::vector<Tile> tiles = g_encoder->EncodeFrame(frame.pixels.data());
    if (tiles.empty()) {
        return env.Null();
    }

    Napi::Array tileArray = Napi::Array::New(env, tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        tileArray.Set(static_cast<uint32_t>(i), TileObject(env, tiles[i]));
    }
    Napi::Object result = Napi::Object::New(env);
    result.Set("timestamp", Napi::Number::New(env, static_cast<double>(frame.timestamp)));
    result.Set("width", Napi::Number::New(env, frame.width));
    result.Set("height", Napi::Number::New(env, frame.height));
    result.Set("tiles", tileArray);
    return result;
}
