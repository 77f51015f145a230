#include "addon/frame_object.h"

#include <cstddef>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/never_destroyed.h"

namespace {

// The tile objects are made in script: an object literal there takes V8's
// fast path, where each named Set through Node-API looks the property up
// anew. By default Buffer.allocUnsafeSlow makes each tile's Buffer (its own
// ArrayBuffer, not a slice of the pool, so that transferring one tile's
// memory detaches no other), faster than napi_create_buffer_copy, and the
// tile's bytes are copied into it here. With a capture's sharedBuffer
// option the frame's bytes are one Buffer and the tiles views into it: one
// allocation a frame in place of one a tile. The script is given a Buffer
// to take Buffer.allocUnsafeSlow from at the environment's first frame:
// Buffer need not be a global where the module is loaded.
//
// tiles(layout, datas, joined): layout holds x, y, width, height and the
// byte count of each tile; datas receives each tile's own Buffer, for the
// copy, unless `joined` holds every tile's bytes in order.
constexpr char kTileBuilderSource[] = R"js(
(function makeTileBuilder(sample) {
  'use strict';
  const allocate = sample.constructor.allocUnsafeSlow;
  return function tiles(layout, datas, joined) {
    const count = layout.length / 5;
    const made = new Array(count);
    for (let i = 0, at = 0, offset = 0; i < count; i++, at += 5) {
      const length = layout[at + 4];
      let data;
      if (joined === undefined) {
        data = allocate(length);
        datas[i] = data;
      } else {
        data = joined.subarray(offset, offset += length);
      }
      made[i] = { x: layout[at], y: layout[at + 1], width: layout[at + 2], height: layout[at + 3], data };
    }
    return made;
  };
})
)js";

constexpr size_t kLayoutFields = 5;

// Each environment's tile builder, made at its first frame and dropped when
// the environment goes away.
struct TileBuilders {
    std::mutex mutex;
    std::unordered_map<napi_env, Napi::FunctionReference> byEnv;
};

TileBuilders& TheTileBuilders() {
    static NeverDestroyed<TileBuilders> builders;
    return builders.get();
}

void ForgetTileBuilder(void* env) {
    TileBuilders& builders = TheTileBuilders();
    std::lock_guard<std::mutex> lock(builders.mutex);
    builders.byEnv.erase(static_cast<napi_env>(env));
}

Napi::Function MakeTileBuilder(Napi::Env env) {
    napi_value made;
    NAPI_THROW_IF_FAILED(env, napi_run_script(env, Napi::String::New(env, kTileBuilderSource), &made),
                         Napi::Function());
    const Napi::Buffer<uint8_t> sample = Napi::Buffer<uint8_t>::New(env, 0);
    return Napi::Function(env, made).Call({sample}).As<Napi::Function>();
}

Napi::Function TileBuilder(Napi::Env env) {
    TileBuilders& builders = TheTileBuilders();
    {
        std::lock_guard<std::mutex> lock(builders.mutex);
        const auto found = builders.byEnv.find(env);
        if (found != builders.byEnv.end()) {
            return found->second.Value();
        }
    }
    // Made outside the lock: it runs script.
    const Napi::Function builder = MakeTileBuilder(env);
    std::lock_guard<std::mutex> lock(builders.mutex);
    if (builders.byEnv.emplace(env, Napi::Persistent(builder)).second) {
        NAPI_THROW_IF_FAILED(env, napi_add_env_cleanup_hook(env, &ForgetTileBuilder, env), Napi::Function());
    }
    return builder;
}

Napi::Int32Array TileLayout(Napi::Env env, const std::vector<Tile>& tiles) {
    Napi::Int32Array layout = Napi::Int32Array::New(env, tiles.size() * kLayoutFields);
    int32_t* at = layout.Data();
    for (const Tile& tile : tiles) {
        at[0] = tile.x;
        at[1] = tile.y;
        at[2] = tile.width;
        at[3] = tile.height;
        at[4] = static_cast<int32_t>(tile.data.size());
        at += kLayoutFields;
    }
    return layout;
}

// Copies each tile's bytes into the Buffer the builder made for it.
void FillTileBuffers(Napi::Env env, const std::vector<Tile>& tiles, const Napi::Array& datas) {
    for (size_t i = 0; i < tiles.size(); ++i) {
        napi_value data;
        NAPI_THROW_IF_FAILED_VOID(env, napi_get_element(env, datas, static_cast<uint32_t>(i), &data));
        void* memory = nullptr;
        size_t length = 0;
        NAPI_THROW_IF_FAILED_VOID(env, napi_get_buffer_info(env, data, &memory, &length));
        if (length != tiles[i].data.size()) {
            throw Napi::Error::New(env, "frame: a tile's Buffer has the wrong size");
        }
        std::memcpy(memory, tiles[i].data.data(), length);
    }
}

// Every tile's bytes, in order, in one Buffer.
Napi::Buffer<uint8_t> JoinedBytes(Napi::Env env, const std::vector<Tile>& tiles) {
    size_t total = 0;
    for (const Tile& tile : tiles) {
        total += tile.data.size();
    }
    Napi::Buffer<uint8_t> joined = Napi::Buffer<uint8_t>::New(env, total);
    uint8_t* at = joined.Data();
    for (const Tile& tile : tiles) {
        std::memcpy(at, tile.data.data(), tile.data.size());
        at += tile.data.size();
    }
    return joined;
}

Napi::Value TileArray(Napi::Env env, const std::vector<Tile>& tiles, FrameMemory memory) {
    const Napi::Function builder = TileBuilder(env);
    const Napi::Int32Array layout = TileLayout(env, tiles);
    if (memory == FrameMemory::kShared) {
        return builder.Call({layout, env.Undefined(), JoinedBytes(env, tiles)});
    }
    const Napi::Array datas = Napi::Array::New(env, tiles.size());
    const Napi::Value made = builder.Call({layout, datas});
    FillTileBuffers(env, tiles, datas);
    return made;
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

Napi::Value FrameValue(Napi::Env env, const std::optional<SessionFrame>& frame, FrameForm form) {
    if (!frame) {
        return env.Null();
    }
    const Napi::Value tileArray = TileArray(env, frame->tiles, form.memory);
    Napi::Object result = Napi::Object::New(env);
    result.Set("timestamp", Napi::Number::New(env, static_cast<double>(frame->timestamp)));
    result.Set("width", Napi::Number::New(env, frame->width));
    result.Set("height", Napi::Number::New(env, frame->height));
    result.Set("tiles", tileArray);
    if (form.keys == FrameKeys::kCapture) {
        result.Set("protectedContentMasked", Napi::Boolean::New(env, frame->protectedContentMasked));
    }
    if (frame->moves) {
        result.Set("moves", MoveArray(env, *frame->moves));
    }
    return result;
}
