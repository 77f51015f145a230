#include "addon/capture_session.h"

#include <iostream>
#include <memory>
#include <stdexcept>

#include "addon/script_functions.h"

DXGICapturer* g_capturer = nullptr;
TileEncoder* g_encoder = nullptr;
std::mutex g_sessionMutex;

namespace {

constexpr int32_t kTileSize = 128;

// Which set-up a call of startCapture asks for, read from its arguments.
struct CaptureRequest {
    enum Form { kDefault, kIndex, kPosition } form = kDefault;
    int32_t index = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// Arguments never raise errors: a value of another type only selects
// another form. "Number" is Node-API's notion: NaN and the infinities are
// numbers; numeric strings, Number objects and BigInts are not.
CaptureRequest ReadRequest(const Napi::CallbackInfo& info) {
    CaptureRequest request;
    if (info.Length() >= 2 && info[0].IsNumber() && info[1].IsNumber()) {
        request.form = CaptureRequest::kPosition;
        request.x = info[0].As<Napi::Number>().Int32Value();
        request.y = info[1].As<Napi::Number>().Int32Value();
    } else if (info.Length() >= 1 && info[0].IsNumber()) {
        request.form = CaptureRequest::kIndex;
        request.index = info[0].As<Napi::Number>().Int32Value();
    }
    return request;
}

bool SetUp(DXGICapturer& capturer, const CaptureRequest& request) {
    switch (request.form) {
    case CaptureRequest::kPosition:
        std::cout << "[Native] StartCapture by position: (" << request.x << ", " << request.y << ")"
                  << std::endl;
        return capturer.InitializeAtPosition(request.x, request.y);
    case CaptureRequest::kIndex:
        std::cout << "[Native] StartCapture by index: " << request.index << std::endl;
        // The script's signed value goes on as the same 32 bits.
        return capturer.Initialize(static_cast<uint32_t>(request.index));
    case CaptureRequest::kDefault:
        break;
    }
    std::cout << "[Native] StartCapture default (index 0)" << std::endl;
    return capturer.Initialize(0);
}

void DestroySession() {
    delete g_capturer;
    g_capturer = nullptr;
    delete g_encoder;
    g_encoder = nullptr;
}

}  // namespace

Napi::Value StartCapture(const Napi::CallbackInfo& info) {
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    DestroySession();

    const CaptureRequest request = ReadRequest(info);
    // The new session is held locally until it is complete, so that a
    // failure or an exception on the way (allocation failure, a size the
    // encoder refuses) leaves no session at all.
    auto capturer = std::make_unique<DXGICapturer>();
    if (!SetUp(*capturer, request)) {
        return Napi::Boolean::New(info.Env(), false);
    }

    const int32_t width = capturer->width;
    const int32_t height = capturer->height;
    std::cout << "[Native] Capture initialized: " << width << "x" << height << std::endl;
    std::unique_ptr<TileEncoder> encoder;
    try {
        encoder = std::make_unique<TileEncoder>(width, height, kTileSize);
    } catch (const std::invalid_argument&) {
        // A display too large to encode cannot be captured.
        return Napi::Boolean::New(info.Env(), false);
    }

    g_capturer = capturer.release();
    g_encoder = encoder.release();
    return Napi::Boolean::New(info.Env(), true);
}

Napi::Value StopCapture(const Napi::CallbackInfo& info) {
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    DestroySession();
    return info.Env().Undefined();
}
