#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/dxgi_capturer.h"
#include "capture/frame_data.h"
#include "encoder/tile_encoder.h"
#include "session/display_choice.h"
#include "session/refresh_schedule.h"
#include "session/session_records.h"

// One capture session: the request and options it was started with, the
// capturer and encoder it runs, and what lives across frames (the one
// FrameData, the refresh schedule, the pointer, the recovery state).
//
// When the capture is lost, the session sets itself up again for the same
// request, resolved afresh, at most once per back-off step (doubling, under
// a second); until then each call waits its usual bound and gives nothing,
// so no caller can spin on a lost display. A recovered session starts a new
// burst with a new encoder, and its frames carry the new size.
//
// Every method may be called from any thread. One mutex serialises them; it
// is held for at most one bounded capture wait or one set-up, and waits that
// are not captures release it, so Stop never waits longer than that.
class CaptureSession {
public:
    // How long NextFrame waits for a new desktop frame.
    static constexpr uint32_t kFrameWaitMs = 16;
    // Set-up attempts after a loss: the first at once, then after these
    // pauses, doubling up to the last.
    static constexpr std::chrono::milliseconds kFirstRetry{50};
    static constexpr std::chrono::milliseconds kLongestRetry{800};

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
    // nothing: no session, no new frame, nothing to send, or recovering.
    std::optional<SessionFrame> NextFrame();
    // The same, for a caller that asked while `generation` was current:
    // nothing at once if the session was stopped or restarted since.
    std::optional<SessionFrame> NextFrame(uint64_t generation);

    // Changes with every Start and Stop.
    uint64_t Generation() const { return generation.load(); }

    SessionState State();
    // Nothing without a session. The shape only when it changed since the
    // last call.
    std::optional<PointerReport> TakePointer();
    // Every output of every adapter and how to select it. Writes nothing.
    std::vector<DisplayChoice> ListDisplays();

    // The session's lock, for code that shares its single-threaded platform
    // with it (the test platform's control).
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex); }

private:
    using Clock = std::chrono::steady_clock;
    using Guard = std::unique_lock<std::mutex>;

    bool SetUpPipeline(const char* doneLine);
    void DestroyPipeline();
    std::optional<SessionFrame> Serve(Guard& lock);
    std::optional<SessionFrame> CaptureAndEncode(Guard& lock, Clock::time_point deadline);
    std::optional<SessionFrame> EncodeCaptured();
    std::optional<SessionFrame> Refresh();
    std::optional<SessionFrame> MakeFrame(std::vector<Tile> tiles) const;
    bool TryRecover();
    void EnterRecovery();
    void WaitUntil(Guard& lock, Clock::time_point deadline);
    void TakePointerFrom(const DXGICapturer& capturer);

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
    RefreshSchedule refresh;

    SessionState::Phase phase = SessionState::Phase::kStopped;
    int64_t lostAtMs = 0;
    std::string lastError;
    uint32_t recoveries = 0;
    Clock::time_point nextAttempt{};
    std::chrono::milliseconds retryPause = kFirstRetry;

    // The pointer as of the latest frame. The capturer numbers its shapes;
    // the session numbers them again so that a new capturer's numbers
    // cannot be mistaken for ones already reported.
    PointerState pointer;
    bool pointerSeen = false;
    uint64_t capturerShapeSerial = 0;
    uint64_t shapeSerial = 0;
    uint64_t reportedShapeSerial = 0;
};
