// Ways of turning one frame's tiles into script values, for bench/frames.js:
// the module's own FrameValue beside variants of how the tile objects and
// their Buffers are made. Every variant gives each tile a Buffer of its own
// unless its name says shared.
//
//   load(width, height, rects: Int32Array [x, y, width, height]*, bytes: Buffer[])
//   build(name) -> frame        one frame by that builder
//   names() -> string[]
//   useScriptBuilder(name, fn)  fn(rects, lengths, bytes) -> tiles, for the
//                               builders whose tiles are made in script
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <napi.h>

#include "addon/frame_object.h"
#include "session/session_records.h"

namespace {

std::optional<SessionFrame> loaded;

void Check(napi_env env, napi_status status) {
    if (status != napi_ok) {
        throw Napi::Error::New(env, "a Node-API call failed");
    }
}

// The tile objects by the C++ wrappers: Object::New, five named Sets with
// the names made once per frame, and the tile's Buffer.
using MakeBytes = napi_value (*)(napi_env, const Tile&);

struct TileKeys {
    napi_value x, y, width, height, data;

    explicit TileKeys(Napi::Env env)
        : x(Napi::String::New(env, "x")), y(Napi::String::New(env, "y")), width(Napi::String::New(env, "width")),
          height(Napi::String::New(env, "height")), data(Napi::String::New(env, "data")) {}
};

napi_value BufferCopy(napi_env env, const Tile& tile) {
    napi_value value;
    Check(env, napi_create_buffer_copy(env, tile.data.size(), tile.data.data(), nullptr, &value));
    return value;
}

napi_value BufferThenMemcpy(napi_env env, const Tile& tile) {
    void* memory = nullptr;
    napi_value value;
    Check(env, napi_create_buffer(env, tile.data.size(), &memory, &value));
    std::memcpy(memory, tile.data.data(), tile.data.size());
    return value;
}

// Not a Buffer (Buffer.isBuffer is false), so not adoptable: the cost of an
// ArrayBuffer that V8 zero-fills, and of a plain typed array.
napi_value ArrayBufferView(napi_env env, const Tile& tile) {
    void* memory = nullptr;
    napi_value buffer;
    Check(env, napi_create_arraybuffer(env, tile.data.size(), &memory, &buffer));
    std::memcpy(memory, tile.data.data(), tile.data.size());
    napi_value view;
    Check(env, napi_create_typedarray(env, napi_uint8_array, tile.data.size(), buffer, 0, &view));
    return view;
}

template <MakeBytes makeBytes>
Napi::Value BuildWithSets(Napi::Env env) {
    const std::vector<Tile>& tiles = loaded->tiles;
    const TileKeys keys(env);
    Napi::Array array = Napi::Array::New(env, tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        const Tile& tile = tiles[i];
        Napi::Object object = Napi::Object::New(env);
        object.Set(keys.x, Napi::Number::New(env, tile.x));
        object.Set(keys.y, Napi::Number::New(env, tile.y));
        object.Set(keys.width, Napi::Number::New(env, tile.width));
        object.Set(keys.height, Napi::Number::New(env, tile.height));
        object.Set(keys.data, Napi::Value(env, makeBytes(env, tile)));
        array.Set(static_cast<uint32_t>(i), object);
    }
    return array;
}

// The same objects through the C calls, the number values as int32 and the
// five properties defined in one napi_define_properties.
Napi::Value BuildWithDefine(Napi::Env env) {
    const std::vector<Tile>& tiles = loaded->tiles;
    napi_value array;
    Check(env, napi_create_array_with_length(env, tiles.size(), &array));
    for (size_t i = 0; i < tiles.size(); ++i) {
        const Tile& tile = tiles[i];
        napi_value values[5];
        Check(env, napi_create_int32(env, tile.x, &values[0]));
        Check(env, napi_create_int32(env, tile.y, &values[1]));
        Check(env, napi_create_int32(env, tile.width, &values[2]));
        Check(env, napi_create_int32(env, tile.height, &values[3]));
        values[4] = BufferCopy(env, tile);
        const napi_property_attributes open =
            static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
        const napi_property_descriptor properties[5] = {
            {"x", nullptr, nullptr, nullptr, nullptr, values[0], open, nullptr},
            {"y", nullptr, nullptr, nullptr, nullptr, values[1], open, nullptr},
            {"width", nullptr, nullptr, nullptr, nullptr, values[2], open, nullptr},
            {"height", nullptr, nullptr, nullptr, nullptr, values[3], open, nullptr},
            {"data", nullptr, nullptr, nullptr, nullptr, values[4], open, nullptr},
        };
        napi_value object;
        Check(env, napi_create_object(env, &object));
        Check(env, napi_define_properties(env, object, 5, properties));
        Check(env, napi_set_element(env, array, static_cast<uint32_t>(i), object));
    }
    return Napi::Value(env, array);
}

// What a script builder is fed: the rectangles in one Int32Array
// (x, y, width, height per tile) and their byte counts in another.
struct Rects {
    Napi::Int32Array rects;
    Napi::Int32Array lengths;
};

Rects MakeRects(Napi::Env env) {
    const std::vector<Tile>& tiles = loaded->tiles;
    Rects made{Napi::Int32Array::New(env, tiles.size() * 4), Napi::Int32Array::New(env, tiles.size())};
    int32_t* rects = made.rects.Data();
    int32_t* lengths = made.lengths.Data();
    for (size_t i = 0; i < tiles.size(); ++i) {
        rects[i * 4] = tiles[i].x;
        rects[i * 4 + 1] = tiles[i].y;
        rects[i * 4 + 2] = tiles[i].width;
        rects[i * 4 + 3] = tiles[i].height;
        lengths[i] = static_cast<int32_t>(tiles[i].data.size());
    }
    return made;
}

// Every tile's bytes one after another in one Buffer.
Napi::Value JoinedBytes(Napi::Env env) {
    size_t total = 0;
    for (const Tile& tile : loaded->tiles) total += tile.data.size();
    Napi::Buffer<uint8_t> joined = Napi::Buffer<uint8_t>::New(env, total);
    uint8_t* at = joined.Data();
    for (const Tile& tile : loaded->tiles) {
        std::memcpy(at, tile.data.data(), tile.data.size());
        at += tile.data.size();
    }
    return joined;
}

// One Buffer or ArrayBuffer per tile, in an array.
template <MakeBytes makeBytes>
Napi::Value EachTilesBytes(Napi::Env env) {
    const std::vector<Tile>& tiles = loaded->tiles;
    napi_value array;
    Check(env, napi_create_array_with_length(env, tiles.size(), &array));
    for (size_t i = 0; i < tiles.size(); ++i) {
        Check(env, napi_set_element(env, array, static_cast<uint32_t>(i), makeBytes(env, tiles[i])));
    }
    return Napi::Value(env, array);
}

napi_value PlainArrayBuffer(napi_env env, const Tile& tile) {
    void* memory = nullptr;
    napi_value buffer;
    Check(env, napi_create_arraybuffer(env, tile.data.size(), &memory, &buffer));
    std::memcpy(memory, tile.data.data(), tile.data.size());
    return buffer;
}

// A function that copies each tile's bytes into the Buffers the script made
// for them: fill(buffers).
Napi::Value FillFunction(Napi::Env env) {
    return Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
        napi_env env = info.Env();
        const std::vector<Tile>& tiles = loaded->tiles;
        for (size_t i = 0; i < tiles.size(); ++i) {
            napi_value buffer;
            Check(env, napi_get_element(env, info[0], static_cast<uint32_t>(i), &buffer));
            void* memory = nullptr;
            size_t length = 0;
            Check(env, napi_get_buffer_info(env, buffer, &memory, &length));
            if (length != tiles[i].data.size()) {
                throw Napi::Error::New(env, "a Buffer of the wrong size");
            }
            std::memcpy(memory, tiles[i].data.data(), length);
        }
    });
}

using FeedBytes = Napi::Value (*)(Napi::Env);

std::map<std::string, Napi::FunctionReference> scriptBuilders;

template <FeedBytes feed>
std::function<Napi::Value(Napi::Env)> ScriptBuilder(const std::string& name) {
    return [name](Napi::Env env) {
        const auto found = scriptBuilders.find(name);
        if (found == scriptBuilders.end()) {
            throw Napi::Error::New(env, "no script builder " + name);
        }
        const Rects rects = MakeRects(env);
        return found->second.Call({rects.rects, rects.lengths, feed(env)});
    };
}

// The frame object around the tiles, as the module makes it.
Napi::Value FrameAround(Napi::Env env, Napi::Value tiles) {
    Napi::Object result = Napi::Object::New(env);
    result.Set("timestamp", Napi::Number::New(env, static_cast<double>(loaded->timestamp)));
    result.Set("width", Napi::Number::New(env, loaded->width));
    result.Set("height", Napi::Number::New(env, loaded->height));
    result.Set("tiles", tiles);
    return result;
}

const std::map<std::string, std::function<Napi::Value(Napi::Env)>>& Builders() {
    static const std::map<std::string, std::function<Napi::Value(Napi::Env)>> builders = {
        {"sets+bufferCopy", BuildWithSets<BufferCopy>},
        {"sets+bufferMemcpy", BuildWithSets<BufferThenMemcpy>},
        {"sets+arrayBufferView", BuildWithSets<ArrayBufferView>},
        {"define+bufferCopy", BuildWithDefine},
        {"script+joined", ScriptBuilder<JoinedBytes>("script+joined")},
        {"script+bufferCopies", ScriptBuilder<EachTilesBytes<BufferCopy>>("script+bufferCopies")},
        {"script+arrayBuffers", ScriptBuilder<EachTilesBytes<PlainArrayBuffer>>("script+arrayBuffers")},
        {"script+filled", ScriptBuilder<FillFunction>("script+filled")},
        {"script+shared", ScriptBuilder<JoinedBytes>("script+shared")},
    };
    return builders;
}

Napi::Value Load(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const Napi::Int32Array rects = info[2].As<Napi::Int32Array>();
    const Napi::Array bytes = info[3].As<Napi::Array>();
    SessionFrame frame;
    frame.timestamp = 1;
    frame.width = info[0].As<Napi::Number>().Int32Value();
    frame.height = info[1].As<Napi::Number>().Int32Value();
    for (uint32_t i = 0; i < bytes.Length(); ++i) {
        const Napi::Buffer<uint8_t> data = bytes.Get(i).As<Napi::Buffer<uint8_t>>();
        Tile tile;
        tile.x = rects[i * 4];
        tile.y = rects[i * 4 + 1];
        tile.width = rects[i * 4 + 2];
        tile.height = rects[i * 4 + 3];
        tile.data.assign(data.Data(), data.Data() + data.Length());
        frame.tiles.push_back(std::move(tile));
    }
    loaded = std::move(frame);
    return env.Undefined();
}

Napi::Value Build(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const std::string name = info[0].As<Napi::String>();
    if (name == "module") {
        return FrameValue(env, loaded);
    }
    const auto found = Builders().find(name);
    if (found == Builders().end()) {
        throw Napi::Error::New(env, "no builder " + name);
    }
    return FrameAround(env, found->second(env));
}

Napi::Value Names(const Napi::CallbackInfo& info) {
    Napi::Array names = Napi::Array::New(info.Env());
    uint32_t i = 0;
    names.Set(i++, "module");
    for (const auto& [name, builder] : Builders()) names.Set(i++, name);
    return names;
}

Napi::Value UseScriptBuilder(const Napi::CallbackInfo& info) {
    scriptBuilders[info[0].As<Napi::String>()] = Napi::Persistent(info[1].As<Napi::Function>());
    return info.Env().Undefined();
}

void ForgetScriptBuilders(void*) { scriptBuilders.clear(); }

Napi::Object Init(Napi::Env env, Napi::Object exports) {
    napi_add_env_cleanup_hook(env, ForgetScriptBuilders, nullptr);
    exports.Set("load", Napi::Function::New<Load>(env));
    exports.Set("build", Napi::Function::New<Build>(env));
    exports.Set("names", Napi::Function::New<Names>(env));
    exports.Set("useScriptBuilder", Napi::Function::New<UseScriptBuilder>(env));
    return exports;
}

}  // namespace

NODE_API_MODULE(qm_frame_builders, Init)
