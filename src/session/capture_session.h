#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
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
// When the capture is lost, a recovery thread of the session sets it up
// again for the same request, resolved afresh, at most once per back-off
// step (doubling, under a second). Meanwhile each call waits its usual
// bound and gives nothing, so no caller can spin on a lost display and none
// waits for a set-up against a server that does not answer. A recovered
// session starts a new burst with a new encoder, and its frames carry the
// new size.
//
// Every method may be called from any thread. Two mutexes: `mutex` guards
// the session's state and is held for at most one bounded capture wait;
// `platformMutex` guards every call into the platform (a provider need not
// be thread-safe, the test platform is not) and is also held by a recovery
// attempt, which never holds `mutex` at the same time. Where both are
// taken, `mutex` comes first.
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

    // Ends any recovery and waits for its thread, which may be in the
    // middle of an attempt: for the process's exit, so that no thread of
    // the session is inside the platform while the process tears down. The
    // pipeline itself is left alone, as it always was at exit.
    void AbandonRecovery();

    // The platform's lock, for code that shares the single-threaded test
    // platform with the session (its control, the tests).
    std::unique_lock<std::mutex> PlatformLock() { return std::unique_lock<std::mutex>(platformMutex); }

private:
    using Clock = std::chrono::steady_clock;
    using Guard = std::unique_lock<std::mutex>;

    struct Pipeline {
        std::unique_ptr<DXGICapturer> capturer;
        std::unique_ptr<TileEncoder> encoder;
    };

    // Under platformMutex: a set-up for `request`, empty when it failed
    // (with the reason in `error`).
    static Pipeline MakePipeline(const CaptureRequest& request, const SessionOptions& options,
                                 const char* doneLine, std::string& error);
    void Install(Pipeline pipeline);
    void DestroyPipeline();
    void EndSession(Guard& lock);
    void AwaitRecoverers(Guard& lock);
    void Recover(uint64_t lostIn);
    Pipeline Attempt(const CaptureRequest& wanted, const SessionOptions& wantedOptions, std::string& error);
    bool AwaitAttempt(uint64_t lostIn, CaptureRequest& wanted, SessionOptions& wantedOptions);
    bool Adopt(uint64_t lostIn, Pipeline& pipeline, const std::string& error);
    std::optional<SessionFrame> Serve(Guard& lock);
    std::optional<SessionFrame> CaptureAndEncode(Guard& lock, Clock::time_point deadline);
    std::optional<SessionFrame> EncodeCaptured();
    std::optional<SessionFrame> Refresh();
    std::optional<SessionFrame> MakeFrame(std::vector<Tile> tiles) const;
    void EnterRecovery();
    void WaitUntil(Guard& lock, Clock::time_point deadline);
    void TakePointerFrom(const DXGICapturer& capturer);

    std::mutex mutex;
    std::mutex platformMutex;
    // Wakes waits on `mutex`: a session started, stopped or recovered, a
    // recovery thread ending.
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
    // Recovery threads still running; each ends by itself once its session
    // is recovered, stopped or restarted.
    int recoverers = 0;

    // The pointer as of the latest frame. The capturer numbers its shapes;
    // the session numbers them again so that a new capturer's numbers
    // cannot be mistaken for ones already reported.
    PointerState pointer;
    bool pointerSeen = false;
    uint64_t capturerShapeSerial = 0;
    uint64_t shapeSerial = 0;
    uint64_t reportedShapeSerial = 0;
};
