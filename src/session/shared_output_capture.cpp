#include "session/shared_output_capture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "capture/result_text.h"
#include "common/scope_guard.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kind = CaptureResult::Kind;

uint32_t MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<uint32_t>(std::max<int64_t>(left, 0));
}

CaptureResult NoFrame() {
    return CaptureResult::Of(Kind::kNoFrame, DXGI_ERROR_WAIT_TIMEOUT, ResultText(DXGI_ERROR_WAIT_TIMEOUT));
}

}  // namespace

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
    backlogs.push_back(&backlog);
}

void SharedOutputCapture::Leave(const Backlog& backlog) {
    std::lock_guard<std::mutex> lock(mutex);
    backlogs.erase(std::remove(backlogs.begin(), backlogs.end(), &backlog), backlogs.end());
}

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
    if (got) {
        Publish();
    } else if (result.kind == Kind::kLost) {
        lost = true;
        loss = result;
    }
    return got;
}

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

void SharedOutputCapture::Deliver(Backlog& taken, FrameData& frame, PointerState& latest, bool& masked) const {
    if (frame.pixels.size() != picture.pixels.size() || frame.width != picture.width) {
        // Nothing of this picture is there yet.
        taken.rows = {RowSpan{0, picture.height}};
        taken.moves.clear();
        frame.pixels.resize(picture.pixels.size());
    }
    const size_t stride = static_cast<size_t>(picture.width) * 4;
    for (const RowSpan& span : taken.rows) {
        const size_t offset = static_cast<size_t>(span.top) * stride;
        std::memcpy(frame.pixels.data() + offset, picture.pixels.data() + offset,
                    static_cast<size_t>(span.bottom - span.top) * stride);
    }
    frame.width = picture.width;
    frame.height = picture.height;
    frame.timestamp = taken.timestamp;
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
            continue;
        }
        if (backlog.frame && !polled) {
            // A frame another consumer captured is waiting: a newer one
            // already there is taken with it, without waiting.
            polled = true;
            CaptureResult newer;
            capture->CaptureOnce(platformMutex, 0, lock, newer);
            continue;
        }
        if (backlog.frame) {
            capture->Deliver(backlog, frame, pointer, protectedContentMasked);
            last = CaptureResult::Ok();
            return true;
        }
        // A frame of its own is the newest there is.
        polled = true;
        if (!capture->CaptureOnce(platformMutex, MsLeft(deadline), lock, last)) {
            return false;
        }
    }
}
