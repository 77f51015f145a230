// Entry points of the capture probe, a benchmark-only build of the module
// over the real X11 provider: the script functions plus the parts of a
// frame's work, each alone, so a benchmark can measure the floor of
// getFrame on the same frames:
//   __startProbe(), __stopProbe()  a bare capturer of output 0
//   __captureFrame()               capture like getFrame, no encoder
//   __prepareEncoder()             a fresh encoder (default threads) for the
//                                  captured size, still in its burst
//   __compressAll()                that encoder's first frame: every tile of
//                                  the last capture compressed on its pool
//   __compressOne()                one 128 x 128 tile of it, as getFrame
//                                  compresses a changed tile
//   __buildFrame(tiles, bytes)     the script value of a frame of that many
//                                  tiles of that many bytes each, as
//                                  getFrame builds it (the frame is made
//                                  once, untimed, and kept for the next call)
#include <algorithm>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>

#include "addon/frame_object.h"
#include "addon/script_functions.h"
#include "capture/dxgi_capturer.h"
#include "encoder/tile_encoder.h"

namespace {

struct Probe {
    std::mutex mutex;
    std::unique_ptr<DXGICapturer> capturer;
    FrameData frame;  // kept across frames, as the session keeps its own
    std::unique_ptr<TileEncoder> encoder;
    std::vector<uint8_t> tile;  // tile (0, 0) of the last frame, packed
};

Probe& TheProbe() {
    static Probe probe;
    return probe;
}

Napi::Value StartProbe(const Napi::CallbackInfo& info) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> lock(probe.mutex);
    probe.capturer = std::make_unique<DXGICapturer>();
    probe.frame = FrameData{};
    if (!probe.capturer->Initialize(0)) {
        probe.capturer.reset();
    }
    return Napi::Boolean::New(info.Env(), probe.capturer != nullptr);
}

Napi::Value StopProbe(const Napi::CallbackInfo& info) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> lock(probe.mutex);
    probe.capturer.reset();
    return info.Env().Undefined();
}

// The frame's byte count, or null when no frame came (as getFrame).
Napi::Value CaptureOnly(const Napi::CallbackInfo& info) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> lock(probe.mutex);
    if (probe.capturer == nullptr || !probe.capturer->CaptureFrame(probe.frame, 16)) {
        return info.Env().Null();
    }
    return Napi::Number::New(info.Env(), static_cast<double>(probe.frame.pixels.size()));
}

Napi::Value PrepareEncoder(const Napi::CallbackInfo& info) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> lock(probe.mutex);
    const FrameData& frame = probe.frame;
    if (frame.width < 128 || frame.height < 128) {
        return Napi::Boolean::New(info.Env(), false);
    }
    probe.encoder = std::make_unique<TileEncoder>(frame.width, frame.height, 128, 0);
    probe.tile.resize(128 * 128 * 4);
    for (size_t row = 0; row < 128; ++row) {
        const uint8_t* from = frame.pixels.data() + row * static_cast<size_t>(frame.width) * 4;
        std::copy(from, from + 128 * 4, probe.tile.data() + row * 128 * 4);
    }
    return Napi::Boolean::New(info.Env(), true);
}

// Bytes of JPEG made, or null without a prepared encoder.
Napi::Value CompressAll(const Napi::CallbackInfo& info) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> lock(probe.mutex);
    if (probe.encoder == nullptr) {
        return info.Env().Null();
    }
    size_t bytes = 0;
    for (const Tile& tile : probe.encoder->EncodeFrame(probe.frame.pixels.data())) {
        bytes += tile.data.size();
    }
    return Napi::Number::New(info.Env(), static_cast<double>(bytes));
}

Napi::Value CompressOne(const Napi::CallbackInfo& info) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> lock(probe.mutex);
    std::vector<uint8_t> out;
    if (probe.encoder == nullptr || !probe.encoder->CompressTile(probe.tile.data(), 128, 128, out)) {
        return info.Env().Null();
    }
    return Napi::Number::New(info.Env(), static_cast<double>(out.size()));
}

Napi::Value BuildFrame(const Napi::CallbackInfo& info) {
    static std::optional<SessionFrame> frame;
    const size_t tiles = info[0].As<Napi::Number>().Uint32Value();
    const size_t bytes = info[1].As<Napi::Number>().Uint32Value();
    if (!frame || frame->tiles.size() != tiles || (tiles > 0 && frame->tiles[0].data.size() != bytes)) {
        frame = SessionFrame{};
        frame->width = 3840;
        frame->height = 2160;
        frame->timestamp = 1;
        frame->tiles.resize(tiles);
        for (size_t i = 0; i < tiles; ++i) {
            Tile& tile = frame->tiles[i];
            tile.x = static_cast<int32_t>(i % 30) * 128;
            tile.y = static_cast<int32_t>(i / 30) * 128;
            tile.width = 128;
            tile.height = 128;
            tile.data.assign(bytes, static_cast<uint8_t>(i));
        }
    }
    return FrameValue(info.Env(), frame);
}

Napi::Object InitProbe(Napi::Env env, Napi::Object exports) {
    InitModule(env, exports);
    exports.Set("__startProbe", Napi::Function::New<StartProbe>(env));
    exports.Set("__captureFrame", Napi::Function::New<CaptureOnly>(env));
    exports.Set("__stopProbe", Napi::Function::New<StopProbe>(env));
    exports.Set("__prepareEncoder", Napi::Function::New<PrepareEncoder>(env));
    exports.Set("__compressAll", Napi::Function::New<CompressAll>(env));
    exports.Set("__compressOne", Napi::Function::New<CompressOne>(env));
    exports.Set("__buildFrame", Napi::Function::New<BuildFrame>(env));
    return exports;
}

}  // namespace

NODE_API_MODULE(quillmere_native_probe, InitProbe)
