#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "capture/dxgi_capturer.h"
#include "capture/frame_data.h"
#include "encoder/tile_encoder.h"
#include "session/session_records.h"

// One capture session: the request and options it was started with, the
// capturer and encoder it runs, and the one FrameData kept across frames.
// Every method may be called from any thread; one mutex serialises them, and
// no method holds it longer than one bounded capture wait or one set-up.
class CaptureSession {
public:
    // How long NextFrame waits for a new desktop frame.
    static constexpr uint32_t kFrameWaitMs = 16;

    CaptureSession() = default;
    ~CaptureSession();

    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Ends any running session, then sets up a new one for `request`,
    // writing the set-up's console lines. False, with no session left, when
    // no capturer could be set up.
    bool Start(const CaptureRequest& request, const SessionOptions& options);
    // Ends the session, if any. Wakes a call waiting inside NextFrame.
    void Stop();

    // Waits up to kFrameWaitMs for a frame and returns the tiles to send, or
    // nothing: no session, no new frame, or nothing to send.
    std::optional<SessionFrame> NextFrame();
    // The same, for a caller that asked while `generation` was current:
    // nothing at once if the session was stopped or restarted since.
    std::optional<SessionFrame> NextFrame(uint64_t generation);

    // Changes with every Start and Stop.
    uint64_t Generation() const { return generation.load(); }

    // The session's lock, for code that shares its single-threaded platform
    // with it (the test platform's control).
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex); }

private:
    using Clock = std::chrono::steady_clock;
    using Guard = std::unique_lock<std::mutex>;

    bool SetUpPipeline();
    void DestroyPipeline();
    std::optional<SessionFrame> CaptureAndEncode(Guard& lock);
    SessionFrame MakeFrame(std::vector<Tile> tiles) const;

    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<uint64_t> generation{0};

    CaptureRequest request;
    SessionOptions options;
    // The names the module has always had for its two owning pointers.
    // Either both are null or the capturer is set up and the encoder was made
    // for its size.
    DXGICapturer* g_capturer = nullptr;
    TileEncoder* g_encoder = nullptr;
    // Kept across frames, so a small change copies only its rows.
    FrameData frame;
};
