#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/display_info.h"
#include "capture/dxgi_capturer.h"
#include "capture/frame_data.h"
#include "capture/pointer_state.h"
#include "common/capture_result.h"
#include "common/row_span.h"

// One platform capture of one output (one duplication, one X grab) for every
// session that captures that output. A platform may refuse a second capture
// of an output the process already captures (DXGI's DuplicateOutput gives
// E_INVALIDARG), and one grab is cheaper than two anyway.
//
// The capture acquires each frame once, into a picture of its own. Each
// consumer keeps the rows changed since its own last frame, so that a
// consumer asking after another one captured gets that frame at once, with
// every row it has not seen yet, copied into its own FrameData. A consumer
// alone on the capture is lent the picture instead (FrameData::lent), with
// no copy: its encoder reads it in place between BorrowPicture and
// ReturnPicture. Before another consumer's capture rewrites a lent picture,
// it waits for that read to end (up to its own bound) and copies the lent
// frame out for its consumer, so every consumer's frame stays the one it
// was given. A loss reaches every consumer: each of them gets kLost from
// then on. The capture is released with its last consumer.
//
// Locks: the platform lock, then the capture's `mutex`. `mutex` is held for
// moments and for the copy of a consumer's rows, never across a platform
// call or an encode: the consumer that captures marks the picture as being
// written and gives the lock up meanwhile; the others wait for that frame,
// each up to its own bound.
class SharedOutputCapture {
public:
    class Consumer;

    // Takes a capturer already set up.
    explicit SharedOutputCapture(std::unique_ptr<DXGICapturer> capturer);
    // Under the platform lock: releases the platform capture.
    ~SharedOutputCapture();

    SharedOutputCapture(const SharedOutputCapture&) = delete;
    SharedOutputCapture& operator=(const SharedOutputCapture&) = delete;

    // Under the platform lock: a new consumer of `capture`. Its first frame
    // is the picture already captured, if there is one, without waiting.
    static std::unique_ptr<Consumer> Join(const std::shared_ptr<SharedOutputCapture>& capture,
                                          std::mutex& platformMutex);

    // Set when set up; never change.
    DisplayInfo Output() const { return output; }
    int32_t Width() const { return width; }
    int32_t Height() const { return height; }
    // As the set-up left them: a later consumer's hdr option does not
    // change how the shared capture takes its frames.
    HdrState Hdr() const { return hdr; }
    float SdrWhiteNits() const { return sdrWhiteNits; }
    // Whether a consumer found the capture lost: only a new one helps.
    bool Lost();
    // Under the platform lock: from now on the capture reports moves, which
    // each consumer gets, in order, with the rows it has not seen.
    void ReportMoves() { capturer->ReportMoves(true); }

private:
    using Guard = std::unique_lock<std::mutex>;

    // Where a consumer's frame is.
    enum class View {
        kNone,    // nowhere yet
        kOwn,     // in its FrameData's pixels
        kShared,  // the shared picture, lent to it
        kKept,    // copied out of the shared picture into Backlog::kept
    };

    // What a consumer has not taken yet, and where its frame is.
    struct Backlog {
        bool frame = false;
        std::vector<RowSpan> rows;
        std::vector<MoveRect> moves;
        int64_t timestamp = 0;
        View view = View::kNone;
        // Set while its encoder reads the shared picture in place.
        bool reading = false;
        std::vector<uint8_t> kept;
    };

    // Under `mutex`, which it gives up for the platform call.
    bool CaptureOnce(std::mutex& platformMutex, uint32_t timeoutMs, Guard& lock, CaptureResult& result);
    // Under `mutex`: the picture just captured, for every consumer.
    void Publish();
    // Under `mutex`, with the picture not being written.
    void Deliver(Backlog& taken, FrameData& frame, PointerState& latest, bool& masked);
    // Under `mutex`: whether a consumer but `self` reads the picture in place now.
    bool ReadByOthers(const Backlog& self) const;
    // Under `mutex`, with no consumer but `self` reading the picture: the
    // others' lent frames copied out, before `self` rewrites the picture.
    void KeepLentFrames(const Backlog& self);
    void Enter(Backlog& backlog);
    void Leave(const Backlog& backlog);

    const std::unique_ptr<DXGICapturer> capturer;
    const DisplayInfo output;
    const int32_t width;
    const int32_t height;
    const HdrState hdr;
    const float sdrWhiteNits;

    std::mutex mutex;
    // Wakes consumers waiting for a frame that another one captures, or
    // for another one's encoder to finish reading the picture.
    std::condition_variable captured;
    // ---- Under mutex.
    // Set while a consumer writes `picture`, outside the lock.
    bool capturing = false;
    bool lost = false;
    CaptureResult loss;
    FrameData picture;
    PointerState pointer;
    bool protectedContentMasked = false;
    std::vector<Backlog*> backlogs;
};

// One session's share of a SharedOutputCapture, with the calls of the
// capturer it stands in for. Its methods are called under the session's
// frame lock, CaptureFrame without the platform lock (it takes it itself).
class SharedOutputCapture::Consumer {
public:
    Consumer(std::shared_ptr<SharedOutputCapture> capture, std::mutex& platformMutex);
    // Under the platform lock: the last consumer releases the capture.
    ~Consumer();

    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;

    // As DXGICapturer::CaptureFrame, with `frame` this consumer's own: true
    // with the rows changed since this consumer's last frame in
    // `frame.updatedRows`, taken from a frame another consumer captured or
    // captured now within `timeoutMs`.
    bool CaptureFrame(FrameData& frame, uint32_t timeoutMs);
    CaptureResult LastCapture() const { return last; }
    // The picture of this consumer's last frame, for its encoder to read
    // until ReturnPicture; null before the first frame. A lent picture is
    // not rewritten meanwhile.
    const uint8_t* BorrowPicture(FrameData& frame);
    void ReturnPicture();
    // Whether this consumer has had a frame.
    bool HasPicture();
    // The pointer as of this consumer's last frame.
    const PointerState& Pointer() const { return pointer; }
    // Under the platform lock: this consumer's frames carry the capture's
    // moves since its last frame.
    void WantMoves() { capture->ReportMoves(); }
    // As DXGICapturer::ProtectedContentMasked, as of this consumer's last frame.
    bool ProtectedContentMasked() const { return protectedContentMasked; }

    DisplayInfo Output() const { return capture->Output(); }
    int32_t Width() const { return capture->Width(); }
    int32_t Height() const { return capture->Height(); }
    HdrState Hdr() const { return capture->Hdr(); }
    float SdrWhiteNits() const { return capture->SdrWhiteNits(); }

private:
    std::shared_ptr<SharedOutputCapture> capture;
    std::mutex& platformMutex;
    Backlog backlog;
    CaptureResult last;
    PointerState pointer;
    bool protectedContentMasked = false;
};
