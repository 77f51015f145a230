#include "session/capture_session.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

constexpr int32_t kTileSize = 128;

// The selection line, then the capturer's own set-up and its lines.
bool SetUp(DXGICapturer& capturer, const CaptureRequest& request) {
    switch (request.form) {
    case CaptureRequest::Form::kPosition:
        std::cout << "[Native] StartCapture by position: (" << request.x << ", " << request.y << ")"
                  << std::endl;
        return capturer.InitializeAtPosition(request.x, request.y);
    case CaptureRequest::Form::kIndex:
        std::cout << "[Native] StartCapture by index: " << request.index << std::endl;
        // The script's signed value goes on as the same 32 bits.
        return capturer.Initialize(static_cast<uint32_t>(request.index));
    case CaptureRequest::Form::kDefault:
        break;
    }
    std::cout << "[Native] StartCapture default (index 0)" << std::endl;
    return capturer.Initialize(0);
}

}  // namespace

CaptureSession::~CaptureSession() { DestroyPipeline(); }

bool CaptureSession::Start(const CaptureRequest& newRequest, const SessionOptions& newOptions) {
    Guard lock(mutex);
    DestroyPipeline();
    ++generation;
    wake.notify_all();
    request = newRequest;
    options = newOptions;
    return SetUpPipeline();
}

void CaptureSession::Stop() {
    Guard lock(mutex);
    DestroyPipeline();
    ++generation;
    wake.notify_all();
}

// The new pipeline is held locally until it is complete, so that a failure
// or an exception on the way (allocation failure, a size the encoder
// refuses) leaves no session at all.
bool CaptureSession::SetUpPipeline() {
    auto capturer = std::make_unique<DXGICapturer>();
    if (!SetUp(*capturer, request)) {
        return false;
    }
    const int32_t width = capturer->width;
    const int32_t height = capturer->height;
    std::cout << "[Native] Capture initialized: " << width << "x" << height << std::endl;
    std::unique_ptr<TileEncoder> encoder;
    try {
        encoder = std::make_unique<TileEncoder>(width, height, kTileSize);
    } catch (const std::invalid_argument&) {
        // A display too large to encode cannot be captured.
        return false;
    }
    g_capturer = capturer.release();
    g_encoder = encoder.release();
    return true;
}

void CaptureSession::DestroyPipeline() {
    delete g_capturer;
    g_capturer = nullptr;
    delete g_encoder;
    g_encoder = nullptr;
    frame = FrameData{};
}

std::optional<SessionFrame> CaptureSession::NextFrame() {
    Guard lock(mutex);
    return CaptureAndEncode(lock);
}

std::optional<SessionFrame> CaptureSession::NextFrame(uint64_t askedIn) {
    Guard lock(mutex);
    if (askedIn != generation.load()) {
        return std::nullopt;
    }
    return CaptureAndEncode(lock);
}

std::optional<SessionFrame> CaptureSession::CaptureAndEncode(Guard&) {
    if (g_capturer == nullptr || g_encoder == nullptr) {
        return std::nullopt;
    }
    if (!g_capturer->CaptureFrame(frame, kFrameWaitMs)) {
        return std::nullopt;
    }
    std::vector<Tile> tiles = g_encoder->EncodeFrame(frame.pixels.data());
    if (tiles.empty()) {
        return std::nullopt;
    }
    return MakeFrame(std::move(tiles));
}

SessionFrame CaptureSession::MakeFrame(std::vector<Tile> tiles) const {
    SessionFrame out;
    out.timestamp = frame.timestamp;
    out.width = frame.width;
    out.height = frame.height;
    out.tiles = std::move(tiles);
    return out;
}
