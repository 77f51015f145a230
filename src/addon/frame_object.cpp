#include "addon/frame_object.h"

#include <cstddef>

namespace {

// The names of a tile's properties, made once per frame rather than once
// per tile: a string made from C text is looked up in V8's table of
// internalized strings each time.
struct TileKeys {
    napi_value x, y, width, height, data;

    explicit TileKeys(Napi::Env env)
        : x(Napi::String::New(env, "x")), y(Napi::String::New(env, "y")), width(Napi::String::New(env, "width")),
          height(Napi::String::New(env, "height")), data(Napi::String::New(env, "data")) {}
};

Napi::Object TileObject(Napi::Env env, const TileKeys& keys, const Tile& tile) {
    Napi::Object object = Napi::Object::New(env);
    object.Set(keys.x, Napi::Number::New(env, tile.x));
    object.Set(keys.y, Napi::Number::New(env, tile.y));
    object.Set(keys.width, Napi::Number::New(env, tile.width));
    object.Set(keys.height, Napi::Number::New(env, tile.height));
    // The Buffer owns a copy: no script value refers to the module's memory.
    object.Set(keys.data, Napi::Buffer<uint8_t>::Copy(env, tile.data.data(), tile.data.size()));
    return object;
}

// { fromX, fromY, x, y, width, height }
Napi::Object MoveObject(Napi::Env env, const MoveRect& move) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("fromX", Napi::Number::New(env, move.fromX));
    object.Set("fromY", Napi::Number::New(env, move.fromY));
    object.Set("x", Napi::Number::New(env, move.x));
    object.Set("y", Napi::Number::New(env, move.y));
    object.Set("width", Napi::Number::New(env, move.width));
    object.Set("height", Napi::Number::New(env, move.height));
    return object;
}

Napi::Array MoveArray(Napi::Env env, const std::vector<MoveRect>& moves) {
    Napi::Array array = Napi::Array::New(env, moves.size());
    for (size_t i = 0; i < moves.size(); ++i) {
        array.Set(static_cast<uint32_t>(i), MoveObject(env, moves[i]));
    }
    return array;
}

}  // namespace

Napi::Value FrameValue(Napi::Env env, const std::optional<SessionFrame>& frame, FrameKeys keys) {
    if (!frame) {
        return env.Null();
    }
    const std::vector<Tile>& tiles = frame->tiles;
    const TileKeys tileKeys(env);
    Napi::Array tileArray = Napi::Array::New(env, tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        tileArray.Set(static_cast<uint32_t>(i), TileObject(env, tileKeys, tiles[i]));
    }
    Napi::Object result = Napi::Object::New(env);
    result.Set("timestamp", Napi::Number::New(env, static_cast<double>(frame->timestamp)));
    result.Set("width", Napi::Number::New(env, frame->width));
    result.Set("height", Napi::Number::New(env, frame->height));
    result.Set("tiles", tileArray);
    if (keys == FrameKeys::kCapture) {
        result.Set("protectedContentMasked", Napi::Boolean::New(env, frame->protectedContentMasked));
    }
    if (frame->moves) {
        result.Set("moves", MoveArray(env, *frame->moves));
    }
    return result;
}
