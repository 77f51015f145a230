#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/dxgi_capturer.h"
#include "capture/frame_data.h"
#include "common/capture_result.h"
#include "encoder/tile_encoder.h"
#include "session/refresh_schedule.h"
#include "session/session_clock.h"
#include "session/session_records.h"
#include "session/session_recovery.h"
#include "session/shared_output_capture.h"
#include "session/shared_outputs.h"

// One capture session: the request and options it was started with, the
// capturer and encoder it runs (the encoder with its compression pool), and
// what lives across frames (the one FrameData, the refresh schedule, the
// pointer, the recovery).
//
// When the capture is lost, a recovery thread of the session sets it up
// again for the same request, resolved afresh, on SessionRecovery's
// back-off. Meanwhile each call waits its usual bound and gives nothing, so
// no caller can spin on a lost display and none waits for a set-up against
// a server that does not answer. A recovered session starts a new burst
// with a new encoder, and its frames carry the new size.
//
// Every method may be called from any thread. Three locks, always taken in
// this order, none of them ever waited for while a later one is held:
//  1. `frameMutex`: the pipeline's user. Held by a frame for its whole
//     work (the wait, the copy, the compression), and by Start, Stop and an
//     adopted recovery while they replace the pipeline.
//  2. the platform lock, shared by every session over the same platform (a
//     provider need not be thread-safe; the test platform is not): held for
//     each call into the platform, and by a recovery attempt. A session over
//     shared outputs takes it inside its SharedOutputCapture::Consumer's
//     CaptureFrame, whose lock comes after it (SharedOutputs' lock, then a
//     SharedOutputCapture's, both held only for moments).
//  3. `mutex`: the session's state as status calls read it. Held only for
//     moments, never across a platform call or a compression, so State and
//     TakePointer answer at once whatever a frame is doing.
class CaptureSession {
public:
    // How long NextFrame waits for a new desktop frame.
    static constexpr uint32_t kFrameWaitMs = 16;

    // A session on the steady clock with a platform lock of its own.
    CaptureSession();
    // A session on `clock`, sharing `platformMutex` with whatever else calls
    // the same platform. Both must outlive the session.
    CaptureSession(SessionClock& clock, std::mutex& platformMutex);
    ~CaptureSession();

    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Where the session's encoders get their compression pool, given the
    // threads option: a pool shared with other sessions. Without one (the
    // default), each encoder opens its own. Set before the first Start.
    using PoolSource = std::function<std::shared_ptr<CompressionPool>(int32_t threads)>;
    void SharePools(PoolSource source) { poolSource = std::move(source); }

    // Where the session gets its platform capture: the capture of its output
    // that `outputs` holds, shared with every other session over `outputs`
    // that captures the same output, or one set up for it and kept there.
    // Without (the default), each set-up makes a capturer of its own. Set
    // before the first Start; `outputs` must outlive the session.
    void ShareOutputs(SharedOutputs& outputs) { sharedOutputs = &outputs; }

    // Ends any running session, then sets up a new one for `request`,
    // writing the set-up's console lines. False, with no session left, when
    // no capturer could be set up; State().failure then says why.
    bool Start(const CaptureRequest& request, const SessionOptions& options);
    // Ends the session, if any. Ends at once a call waiting for a recovery;
    // waits for a frame in progress, which is bounded.
    void Stop();

    // Waits up to kFrameWaitMs for a frame and returns the tiles to send, or
    // nothing: no session, no new frame, nothing to send, or recovering.
    std::optional<SessionFrame> NextFrame();
    // The same, for a caller that asked while `generation` was current:
    // nothing at once if the session was stopped or restarted since.
    std::optional<SessionFrame> NextFrame(uint64_t generation);
    // The same, waiting only until `deadline`: a caller that asked some time
    // ago waits what is left of its bound (none once it has passed, when only
    // a frame already there is taken).
    std::optional<SessionFrame> NextFrame(uint64_t generation, SessionClock::TimePoint deadline);
    // The deadline of a call made now.
    SessionClock::TimePoint FrameDeadline() const { return clock.Now() + std::chrono::milliseconds(kFrameWaitMs); }
    SessionClock::TimePoint Now() const { return clock.Now(); }

    // For a caller that will be asked again before it could hand a wait
    // over (getFrameAsync's thread, right after a null answer): waits as
    // NextFrame does until `deadline`, but keeps what comes, captured and
    // not yet encoded, for the next NextFrame of any caller, which then
    // returns it at once. Neither waits nor keeps anything when the session
    // was stopped or restarted since `generation`, is recovering, paces its
    // frames (maxFps), or has a refresh or a keyframe due: the next call
    // does those. True when a frame is kept.
    bool CaptureAhead(uint64_t generation, SessionClock::TimePoint deadline);

    // The next frame carries every tile of the output, as a burst frame
    // does, without counting in the burst; on a still screen it comes from
    // the frame already captured, without waiting for a change. Requests
    // before that frame are one request. Cheap from any thread: it only
    // sets a flag, which the next frame takes.
    void RequestKeyframe() { keyframeWanted.store(true); }

    // Changes with every Start and Stop.
    uint64_t Generation() const { return generation.load(); }

    SessionState State();
    // Nothing without a session. The shape only when it changed since the
    // last call.
    std::optional<PointerReport> TakePointer();

    // Ends any recovery and waits for its thread, which may be in the
    // middle of an attempt: for the process's exit, so that no thread of
    // the session is inside the platform while the process tears down. The
    // pipeline itself is left alone at exit.
    void AbandonRecovery();

    // The platform's lock, for code that shares the single-threaded test
    // platform with the session (its control, the tests).
    std::unique_lock<std::mutex> PlatformLock() { return std::unique_lock<std::mutex>(platformMutex); }

private:
    using Guard = std::unique_lock<std::mutex>;
    using TimePoint = SessionClock::TimePoint;

    // One of `capturer` and `consumer` (over shared outputs), with the
    // encoder made for its size; all null when a set-up failed.
    struct Pipeline {
        std::unique_ptr<DXGICapturer> capturer;
        std::unique_ptr<SharedOutputCapture::Consumer> consumer;
        std::unique_ptr<TileEncoder> encoder;

        bool Captures() const { return capturer || consumer; }
    };

    // Whether a set-up writes its console lines: those of the selection and
    // the capturer. The line that ends a successful one is always written.
    enum class SetUpLines { kWrite, kSuppress };

    // Under the platform lock: a set-up for `request`, empty when it failed
    // (with the reason in `failure`).
    Pipeline MakePipeline(const CaptureRequest& request, const SessionOptions& options, SetUpLines lines,
                                 const char* doneLine, CaptureResult& failure);
    std::unique_ptr<DXGICapturer> SetUpCapturer(const CaptureRequest& request, const SessionOptions& options,
                                                SetUpLines lines, CaptureResult& failure);
    // A capture already running for the output keeps the hdr mode of the
    // session that set it up.
    std::unique_ptr<SharedOutputCapture::Consumer> JoinOutput(const CaptureRequest& request,
                                                              const SessionOptions& options, SetUpLines lines,
                                                              CaptureResult& failure);
    // Under `frameMutex`.
    void Install(Pipeline pipeline, const SessionOptions& pipelineOptions);
    void DestroyPipeline();
    void EndPipeline();

    // Under `mutex`: the session is over for everyone waiting in it.
    void EndGeneration();
    void AwaitRecoverers(Guard& lock);

    // Under frameMutex, with a pipeline; gives the lock up to wait out a loss.
    std::optional<SessionFrame> CaptureAndEncode(Guard& frameLock, TimePoint deadline);
    // Under frameMutex: one CaptureFrame of the pipeline's capturer or
    // consumer, which a loss destroys.
    bool CaptureInto(uint32_t waitMs, CaptureResult& result);
    // Under frameMutex: waits, with the lock given up, until the maxFps
    // interval since the last frame is over; false when `deadline` comes
    // first or the pipeline went meanwhile.
    bool AwaitFrameInterval(Guard& frameLock, TimePoint deadline);
    std::optional<SessionFrame> CaptureAndEncodeNow(Guard& frameLock, TimePoint deadline);
    // Under frameMutex, after a capture: its pointer and protection for the
    // status calls, its rows and moves for the encoder. False when only the
    // pointer changed after the burst: the pixels are those encoded already.
    bool KeepCaptured(TimePoint now);
    std::optional<SessionFrame> EncodeCaptured(bool keptAhead);
    std::optional<SessionFrame> Refresh();
    // Hands a keyframe request on to the encoder; true when it can be met
    // from the frame kept from an earlier capture.
    bool TakeKeyframeRequest();
    std::optional<SessionFrame> EncodeKept();
    // The kept frame's pixels for the encoder to read, null when there are
    // none: a picture the capturer lends is mapped again if it was handed
    // back, and ReturnPicture hands it back once the encoder is done, so
    // that the platform's texture stays mapped only while it is read; a
    // shared capture's picture lent to a lone consumer is not rewritten
    // until ReturnPicture.
    const uint8_t* BorrowPicture();
    void ReturnPicture();
    std::optional<SessionFrame> MakeFrame(std::vector<Tile> tiles, std::vector<MoveRect> moves = {}) const;
    void EnterRecovery(const CaptureResult& loss);
    void WaitOutBound(TimePoint deadline);
    void PublishPointer(const PointerState& latest);

    void Recover(uint64_t lostIn);
    Pipeline Attempt(const CaptureRequest& wanted, const SessionOptions& wantedOptions, SetUpLines lines,
                     CaptureResult& failure);
    bool AwaitAttempt(uint64_t lostIn, CaptureRequest& wanted, SessionOptions& wantedOptions);
    bool Adopt(uint64_t lostIn, Pipeline& pipeline, const SessionOptions& pipelineOptions, const CaptureResult& failed);

    SessionClock& clock;
    PoolSource poolSource;
    SharedOutputs* sharedOutputs = nullptr;
    std::mutex ownPlatformMutex;
    std::mutex& platformMutex;
    std::mutex frameMutex;
    std::mutex mutex;
    // Wakes waits on `mutex`: a session started, stopped or recovered, a
    // recovery thread ending.
    std::condition_variable wake;
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> keyframeWanted{false};

    // ---- Under frameMutex.
    // The names the module has always had for its two owning pointers.
    // Either both are null or the capturer (or, over shared outputs, the
    // consumer) is set up and the encoder was made for its size.
    DXGICapturer* g_capturer = nullptr;
    TileEncoder* g_encoder = nullptr;
    std::unique_ptr<SharedOutputCapture::Consumer> consumer;
    // Kept across frames, so a small change copies only its rows.
    FrameData frame;
    // The rows captured into `frame` since the encoder last looked at it,
    // sorted and merged: all it needs to test for changed tiles.
    std::vector<RowSpan> unencodedRows;
    // The moves captured since the encoder last looked, in order.
    std::vector<MoveRect> unencodedMoves;
    // A frame kept by CaptureAhead, for the next call to encode at once.
    bool capturedAhead = false;
    RefreshSchedule refresh;
    SessionOptions running;
    // When the latest frame was handed out, for maxFps; none yet since the
    // pipeline was installed unless `framedYet`.
    TimePoint lastFrameAt{};
    bool framedYet = false;
    // The capturer numbers its shapes; this is the number last taken.
    uint64_t capturerShapeSerial = 0;

    // ---- Under mutex.
    CaptureRequest request;
    SessionOptions options;
    SessionState::Phase phase = SessionState::Phase::kStopped;
    DisplayInfo output;
    int32_t width = 0;
    int32_t height = 0;
    bool protectedContentMasked = false;
    HdrState hdr = HdrState::kSdr;
    float sdrWhiteNits = 0;
    uint32_t recoveries = 0;
    SessionRecovery recovery;
    // Why the latest Start failed; cleared by one that succeeds.
    std::optional<CaptureResult> failure;
    // Recovery threads still running; each ends by itself once its session
    // is recovered, stopped or restarted.
    int recoverers = 0;
    // The pointer as of the latest frame. The session numbers shapes again
    // so that a new capturer's numbers cannot be mistaken for ones already
    // reported.
    PointerState pointer;
    bool pointerSeen = false;
    uint64_t shapeSerial = 0;
    uint64_t reportedShapeSerial = 0;
};
