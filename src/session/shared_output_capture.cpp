/*
 * Lets several consumers read one output through a single DXGICapturer. A consumer that needs a
 * frame captures for all: CaptureOnce fills the shared `picture`, Publish adds its damage to every
 * Backlog, and Deliver hands a consumer its backlog as one frame, lent in place when it is alone
 * and copied otherwise. `mutex` is released during the platform call, while `capturing` makes
 * other CaptureFrame calls wait on `captured`. A loss is final: once `lost` is set, later
 * CaptureFrame calls return it.
 */
#include "session/shared_output_capture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "capture/result_text.h"
#include "common/scope_guard.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kind = CaptureResult::Kind;

// Rounded up, so 0.2 ms left still waits 1 ms; a deadline already past gives 0, which the cast to
// unsigned needs.
uint32_t MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<uint32_t>(std::max<int64_t>(left, 0));
}

CaptureResult NoFrame() {
    return CaptureResult::Of(Kind::kNoFrame, DXGI_ERROR_WAIT_TIMEOUT, ResultText(DXGI_ERROR_WAIT_TIMEOUT));
}

}  // namespace

// `setUp` is null after the move, so the other members read `capturer`, which has to be
// initialised before them.
SharedOutputCapture::SharedOutputCapture(std::unique_ptr<DXGICapturer> setUp)
    : capturer(std::move(setUp)),
      output(capturer->Output()),
      width(capturer->width),
      height(capturer->height),
      hdr(capturer->Hdr()),
      sdrWhiteNits(capturer->SdrWhiteNits()) {}

SharedOutputCapture::~SharedOutputCapture() = default;

std::unique_ptr<SharedOutputCapture::Consumer> SharedOutputCapture::Join(
    const std::shared_ptr<SharedOutputCapture>& capture, std::mutex& platformMutex) {
    return std::make_unique<Consumer>(capture, platformMutex);
}

bool SharedOutputCapture::Lost() {
    std::lock_guard<std::mutex> lock(mutex);
    return lost;
}

void SharedOutputCapture::Enter(Backlog& backlog) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!picture.pixels.empty()) {
        // Every row is new to it.
        backlog.frame = true;
        backlog.rows = {RowSpan{0, picture.height}};
        backlog.moves.clear();
        backlog.timestamp = picture.timestamp;
    }
    // The list holds the address, so the backlog must stay in place until Leave takes it out.
    backlogs.push_back(&backlog);
}

void SharedOutputCapture::Leave(const Backlog& backlog) {
    std::lock_guard<std::mutex> lock(mutex);
    backlogs.erase(std::remove(backlogs.begin(), backlogs.end(), &backlog), backlogs.end());
}

// Needs `lock` held and returns with it held, but gives it up in between, so consumers may join or
// leave meanwhile. The picture is rewritten: the caller first makes sure that no other consumer
// reads it and calls KeepLentFrames.
bool SharedOutputCapture::CaptureOnce(std::mutex& platformMutex, uint32_t timeoutMs, Guard& lock,
                                      CaptureResult& result) {
    capturing = true;
    lock.unlock();
    bool got = false;
    {
        // Taken back on every way out, an exception included, after the
        // platform lock is given up.
        ScopeGuard relock([&] {
            lock.lock();
            capturing = false;
            captured.notify_all();
        });
        std::lock_guard<std::mutex> platform(platformMutex);
        got = capturer->CaptureFrame(picture, timeoutMs);
        result = got ? CaptureResult::Ok() : capturer->LastCapture();
    }
    // The lock is held again from here on, so consumers woken by `captured` cannot look before the
    // frame is published or the loss stored.
    if (got) {
        Publish();
    } else if (result.kind == Kind::kLost) {
        lost = true;
        loss = result;
    }
    return got;
}

// Damage adds up for a consumer that is slow to ask: two frames captured while it encodes reach it
// as one, with the rows and moves of both.
void SharedOutputCapture::Publish() {
    for (Backlog* backlog : backlogs) {
        backlog->frame = true;
        AddRows(backlog->rows, picture.updatedRows);
        backlog->moves.insert(backlog->moves.end(), picture.moves.begin(), picture.moves.end());
        // A frame that only moved the pointer has no present time; the
        // picture's time stays that of its latest change.
        if (picture.timestamp != 0 || backlog->rows.empty()) {
            backlog->timestamp = picture.timestamp;
        }
    }
    // Read outside the platform lock: only a capturing consumer writes them.
    protectedContentMasked = capturer->ProtectedContentMasked();
    const PointerState& latest = capturer->Pointer();
    pointer.x = latest.x;
    pointer.y = latest.y;
    pointer.visible = latest.visible;
    if (latest.shapeSerial != pointer.shapeSerial) {
        pointer.shapeSerial = latest.shapeSerial;
        pointer.shape = latest.shape;
    }
}

// Called with the mutex held. `taken.view` tells where the consumer's last picture lies; for kOwn
// that is `frame.pixels`, so the consumer has to pass the same frame each time for a copy of the
// changed rows to be enough.
void SharedOutputCapture::Deliver(Backlog& taken, FrameData& frame, PointerState& latest, bool& masked) {
    const RowSpan whole{0, picture.height};
    if (taken.view == View::kNone || (taken.view == View::kOwn && frame.pixels.size() != picture.pixels.size())) {
        // Nothing of this picture is there yet.
        taken.rows.assign(1, whole);
        taken.moves.clear();
        taken.view = View::kNone;
    }
    if (backlogs.size() == 1) {
        // Alone: no other consumer rewrites the picture without copying
        // this frame out first.
        frame.lent = picture.pixels.data();
        // Swapping with an empty vector frees the memory, which clear() would not.
        std::vector<uint8_t>().swap(frame.pixels);
        std::vector<uint8_t>().swap(taken.kept);
        taken.view = View::kShared;
    } else {
        // The kept copy is the picture as this consumer last had it, so once it becomes the
        // frame's own pixels only the rows since then are copied.
        if (taken.view == View::kKept) {
            frame.pixels.swap(taken.kept);
            std::vector<uint8_t>().swap(taken.kept);
        }
        // A frame lent until now is the picture but for the rows since, and
        // the pixels of its own are older: all of it is copied.
        const bool all = taken.view == View::kNone || taken.view == View::kShared;
        frame.pixels.resize(picture.pixels.size());
        const size_t stride = static_cast<size_t>(picture.width) * 4;
        const auto copy = [&](const RowSpan& span) {
            // At 4 bytes a pixel, a 1920 wide row takes 7680 bytes: rows 10 to 12 (exclusive) are
            // 15360 bytes from offset 76800.
            const size_t offset = static_cast<size_t>(span.top) * stride;
            std::memcpy(frame.pixels.data() + offset, picture.pixels.data() + offset,
                        static_cast<size_t>(span.bottom - span.top) * stride);
        };
        if (all) {
            copy(whole);
        } else {
            std::for_each(taken.rows.begin(), taken.rows.end(), copy);
        }
        frame.lent = nullptr;
        taken.view = View::kOwn;
    }
    frame.width = picture.width;
    frame.height = picture.height;
    frame.timestamp = taken.timestamp;
    // The swap brings back the rows of the frame's previous delivery, hence the clear after it.
    frame.updatedRows.swap(taken.rows);
    taken.rows.clear();
    frame.moves.swap(taken.moves);
    taken.moves.clear();
    taken.frame = false;
    masked = protectedContentMasked;
    latest.x = pointer.x;
    latest.y = pointer.y;
    latest.visible = pointer.visible;
    if (latest.shapeSerial != pointer.shapeSerial) {
        latest.shapeSerial = pointer.shapeSerial;
        latest.shape = pointer.shape;
    }
}

bool SharedOutputCapture::ReadByOthers(const Backlog& self) const {
    return std::any_of(backlogs.begin(), backlogs.end(),
                       [&](const Backlog* other) { return other != &self && other->reading; });
}

// Has to run before the picture is rewritten: a lent frame points into it and would change under
// its consumer. `self` is left out, as it is about to take the new picture.
void SharedOutputCapture::KeepLentFrames(const Backlog& self) {
    for (Backlog* other : backlogs) {
        if (other != &self && other->view == View::kShared) {
            other->kept.assign(picture.pixels.begin(), picture.pixels.end());
            other->view = View::kKept;
        }
    }
}

SharedOutputCapture::Consumer::Consumer(std::shared_ptr<SharedOutputCapture> shared, std::mutex& platformMutex)
    : capture(std::move(shared)), platformMutex(platformMutex) {
    capture->Enter(backlog);
}

SharedOutputCapture::Consumer::~Consumer() { capture->Leave(backlog); }

bool SharedOutputCapture::Consumer::CaptureFrame(FrameData& frame, uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Guard lock(capture->mutex);
    bool polled = false;
    for (;;) {
        // Tested before the backlog, so after a loss a waiting frame is no longer delivered.
        if (capture->lost) {
            last = capture->loss;
            return false;
        }
        if (capture->capturing) {
            // Another consumer's frame is on its way: this one waits for it,
            // up to its own bound.
            if (!capture->captured.wait_until(lock, deadline, [&] { return !capture->capturing; })) {
                last = NoFrame();
                return false;
            }
            // The lock was released during the wait, so everything is tested again from the top.
            continue;
        }
        // Another consumer's encoder reads the picture in place: it is
        // read beside it, but not rewritten.
        const bool readByOthers = capture->ReadByOthers(backlog);
        // `polled` says this call has already tried a capture, which limits it to one look for a
        // newer frame. While others read, no capture is possible and the waiting frame goes out as
        // it is.
        if (backlog.frame && (polled || readByOthers)) {
            capture->Deliver(backlog, frame, pointer, protectedContentMasked);
            last = CaptureResult::Ok();
            return true;
        }
        if (readByOthers) {
            if (!capture->captured.wait_until(lock, deadline, [&] { return !capture->ReadByOthers(backlog); })) {
                last = NoFrame();
                return false;
            }
            continue;
        }
        capture->KeepLentFrames(backlog);
        if (backlog.frame) {
            // A frame another consumer captured is waiting: a newer one
            // already there is taken with it, without waiting.
            polled = true;
            CaptureResult newer;
            // `newer` is not looked at: after a timeout the next pass delivers the waiting frame,
            // and after a loss it finds `lost` set.
            capture->CaptureOnce(platformMutex, 0, lock, newer);
            continue;
        }
        // A frame of its own is the newest there is.
        polled = true;
        if (!capture->CaptureOnce(platformMutex, MsLeft(deadline), lock, last)) {
            return false;
        }
    }
}

// Sets `lent` afresh, since KeepLentFrames may have moved the consumer's picture out of the shared
// one. Only a shared picture is marked as being read; until ReturnPicture, that mark holds off
// captures by other consumers. Null when nothing was delivered yet.
const uint8_t* SharedOutputCapture::Consumer::BorrowPicture(FrameData& frame) {
    std::lock_guard<std::mutex> lock(capture->mutex);
    switch (backlog.view) {
        case View::kShared:
            backlog.reading = true;
            frame.lent = capture->picture.pixels.data();
            break;
        case View::kKept:
            frame.lent = backlog.kept.data();
            break;
        case View::kOwn:
            frame.lent = nullptr;
            break;
        case View::kNone:
            return nullptr;
    }
    return frame.Pixels();
}

void SharedOutputCapture::Consumer::ReturnPicture() {
    std::lock_guard<std::mutex> lock(capture->mutex);
    // Wakes waiting consumers only if the mark was set, so after borrowing a kept or own picture
    // this does nothing.
    if (std::exchange(backlog.reading, false)) {
        capture->captured.notify_all();
    }
}

bool SharedOutputCapture::Consumer::HasPicture() {
    std::lock_guard<std::mutex> lock(capture->mutex);
    return backlog.view != View::kNone;
}
