/*
 * Keeps the pointer's position and cursor image for a screen duplication. Poll keeps at most one
 * QueryPointer request in flight and hands its answer to TakePosition, while HandleEvent turns
 * server events into flags that the next Poll or Report acts on. Report fetches a stale image,
 * fills the frame info and clears the change flags; CopyShape then hands out the stored pixels.
 * Subscribe comes first, since its result decides whether queries follow raw motion or a short
 * timer.
 */
#include "platform/x11/x11_pointer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include "platform/x11/x11_raw_motion.h"

void X11StraightBgra(const uint32_t* argb, size_t count, uint8_t* bgra) {
    for (size_t i = 0; i < count; ++i, bgra += 4) {
        const uint32_t p = argb[i];
        const uint32_t a = p >> 24;
        for (int channel = 0; channel < 3; ++channel) {
            // Channel 0 is the lowest byte, blue. For p = 0x80400000, alpha is 128 and
            // premultiplied red 64, so straight red is (64 * 255 + 64) / 128 = 128.
            const uint32_t premultiplied = (p >> (8 * channel)) & 0xFF;
            // Rounded; a channel above its alpha (not a premultiplied
            // colour) saturates.
            bgra[channel] =
                static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (premultiplied * 255 + a / 2) / a));
        }
        bgra[3] = static_cast<uint8_t>(a);
    }
}

X11Pointer::X11Pointer(std::shared_ptr<X11Connection> connection, xcb_window_t root, const X11Rect& output)
    : connection_(std::move(connection)), root_(root), output_(output) {}

X11Pointer::~X11Pointer() {
    xcb_connection_t* c = connection_->xcb();
    if (connection_->Broken()) return;
    // The connection is shared and may outlive this object: without the discard, xcb would hold
    // the late answer for a caller that never comes.
    if (probe_ != 0) xcb_discard_reply(c, probe_);
    if (cursorSelected_) xcb_xfixes_select_cursor_input(c, root_, 0);
    if (motionSelected_) X11SelectRawMotion(c, root_, false);
    // xcb only buffers the requests above; the flush sends them even if nobody uses the connection
    // again.
    xcb_flush(c);
}

// The first query goes out with the subscription, so that the first frame
// knows where the pointer is.
bool X11Pointer::Subscribe(MonotonicDeadline deadline) {
    xcb_connection_t* c = connection_->xcb();
    Poll(true);
    bool subscribed = true;
    if (connection_->HasXfixesCursor()) {
        cursorSelected_ = connection_->Check(
            {xcb_xfixes_select_cursor_input_checked(c, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR)},
            deadline);
        subscribed = cursorSelected_;
    } else {
        subscribed = connection_->Sync(deadline);
    }
    // Without raw motion the position is polled: a refusal is no failure.
    if (subscribed && connection_->HasRawMotion()) {
        motionSelected_ = connection_->Check({X11SelectRawMotion(c, root_, true)}, deadline);
        // A refused selection leaves motionSelected_ false, which makes Poll use kPollMs; only a
        // lost connection fails the subscription.
        subscribed = !connection_->Broken();
    }
    // Takes the answer to the first query if it is already here; otherwise a later Poll does.
    Poll();
    return subscribed;
}

bool X11Pointer::HandleEvent(const xcb_generic_event_t& event) {
    if (motionSelected_ && X11IsRawMotion(event, connection_->InputOpcode())) {
        // Only a flag, so a burst of motion events between two queries costs one query, not one
        // each.
        motionSeen_ = true;
        return true;
    }
    if (!connection_->HasXfixesCursor()) return false;
    // The top bit of response_type marks an event sent by another client with SendEvent; it is
    // masked off before comparing.
    if ((event.response_type & 0x7F) != connection_->XfixesFirstEvent() + XCB_XFIXES_CURSOR_NOTIFY) return false;
    const auto& notify = reinterpret_cast<const xcb_xfixes_cursor_notify_event_t&>(event);
    // A notification about the image already held, such as one fetched before its event was read,
    // is consumed without counting as a change.
    if (notify.cursor_serial != shapeSerial_) {
        cursorNotified_ = true;
        shapeWanted_ = true;
    }
    return true;
}

void X11Pointer::Poll(bool now) {
    xcb_connection_t* c = connection_->xcb();
    const int64_t nowMs = MonotonicDeadline::NowMs();
    if (probe_ != 0) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Zero means the answer is still on its way. Returning here, even with `now`, is what
        // keeps a single query outstanding. An error also ends the query, but leaves the position
        // as it was.
        if (xcb_poll_for_reply(c, probe_, &reply, &error) == 0) return;
        if (reply != nullptr) TakePosition(*static_cast<xcb_query_pointer_reply_t*>(reply));
        std::free(reply);
        std::free(error);
        probe_ = 0;
        // The interval counts from the moment the answer is taken in, not from the sending.
        nextProbeMs_ = nowMs + (motionSelected_ ? kHeartbeatMs : kPollMs);
    }
    if (!now && !motionSeen_ && nowMs < nextProbeMs_) return;
    // Cleared before the query goes out: motion that arrives while it is in flight sets the flag
    // again, and Poll asks once more after the answer.
    motionSeen_ = false;
    probe_ = xcb_query_pointer(c, root_).sequence;
    probeSentMs_ = nowMs;
    xcb_flush(c);
}

MonotonicDeadline X11Pointer::NextLook() const {
    // A query sent at 5000 ms gives 8000 ms here, the moment from which Unresponsive returns true.
    if (probe_ != 0) return MonotonicDeadline::At(probeSentMs_ + kUnresponsiveMs);
    return MonotonicDeadline::At(motionSeen_ ? MonotonicDeadline::NowMs() : nextProbeMs_);
}

bool X11Pointer::Unresponsive() const {
    return probe_ != 0 && MonotonicDeadline::NowMs() - probeSentMs_ >= kUnresponsiveMs;
}

void X11Pointer::TakePosition(const xcb_query_pointer_reply_t& reply) {
    const bool onScreen = reply.same_screen != 0;
    // An unchanged answer leaves moved_ alone, so the heartbeat over a still pointer does not show
    // up as a change.
    if (known_ && onScreen == onScreen_ && reply.root_x == x_ && reply.root_y == y_) return;
    known_ = true;
    onScreen_ = onScreen;
    x_ = reply.root_x;
    y_ = reply.root_y;
    moved_ = true;
    updateTicks_ = MonotonicDeadline::NowTicks();
}

void X11Pointer::Report(MonotonicDeadline deadline, DXGI_OUTDUPL_FRAME_INFO* info) {
    shapeFresh_ = false;
    if (shapeWanted_ && connection_->HasXfixesCursor()) FetchShape(deadline);
    // The right and bottom edges are exclusive. On an output at x = 1920 with width 1920, root x
    // 3839 is inside, at position 1919, and 3840 is outside.
    const bool inside = x_ >= output_.x && y_ >= output_.y && x_ < output_.x + output_.width &&
                        y_ < output_.y + output_.height;
    info->PointerPosition.Position = POINT{x_ - output_.x, y_ - output_.y};
    info->PointerPosition.Visible = known_ && onScreen_ && inside ? 1 : 0;
    if (moved_ || shapeFresh_) {
        // With only a new shape, updateTicks_ still holds the time of the last move, so the
        // current time is reported instead.
        info->LastMouseUpdateTime.QuadPart = shapeFresh_ && !moved_ ? MonotonicDeadline::NowTicks() : updateTicks_;
    }
    if (shapeFresh_) info->PointerShapeBufferSize = static_cast<UINT>(shape_.bgra.size());
    moved_ = false;
    // Cleared even when the fetch failed. shapeWanted_ stays set then, so the next Report tries
    // again, but Changed no longer returns true on its account.
    cursorNotified_ = false;
}

void X11Pointer::FetchShape(MonotonicDeadline deadline) {
    xcb_connection_t* c = connection_->xcb();
    auto reply = connection_->Await<xcb_xfixes_get_cursor_image_reply_t>(xcb_xfixes_get_cursor_image(c), deadline);
    if (!reply) return;
    if (reply->width > kMaxShapeSide || reply->height > kMaxShapeSide) {
        // Not asked for again until the cursor changes.
        shapeSerial_ = reply->cursor_serial;
        shapeWanted_ = false;
        return;
    }
    const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    const size_t count = static_cast<size_t>(reply->width) * reply->height;
    // The length counts 32-bit words, one a pixel. A shorter reply would be read past its end; the
    // old shape stays and is still wanted.
    if (static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) < count) return;
    shape_.width = reply->width;
    shape_.height = reply->height;
    shape_.hotspotX = reply->xhot;
    shape_.hotspotY = reply->yhot;
    // kMaxShapeSide bounds this to 1024 * 1024 * 4 bytes, 4 MiB.
    shape_.bgra.resize(count * 4);
    X11StraightBgra(argb, count, shape_.bgra.data());
    shapeSerial_ = reply->cursor_serial;
    shapeWanted_ = false;
    shapeFresh_ = true;
    // Position and image then agree within one frame, even if the last query's answer is older
    // than the image.
    if (!known_ || reply->x != x_ || reply->y != y_) {
        // The image comes with the position: take it too.
        known_ = true;
        onScreen_ = true;
        x_ = reply->x;
        y_ = reply->y;
        moved_ = true;
        updateTicks_ = MonotonicDeadline::NowTicks();
    }
}

HRESULT X11Pointer::CopyShape(UINT bufferSize, void* buffer, UINT* required,
                              DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) const {
    // Set before the size check, so that a caller whose buffer is too small learns what to
    // allocate for a second call.
    const UINT bytes = static_cast<UINT>(shape_.bgra.size());
    *required = bytes;
    if (bufferSize < bytes) return DXGI_ERROR_MORE_DATA;
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    if (bytes > 0) std::memcpy(buffer, shape_.bgra.data(), bytes);
    *info = DXGI_OUTDUPL_POINTER_SHAPE_INFO{};
    info->Type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
    info->Width = shape_.width;
    info->Height = shape_.height;
    // Rows are packed without padding: a cursor 32 pixels wide has a pitch of 128 bytes.
    info->Pitch = shape_.width * 4;
    info->HotSpot = POINT{shape_.hotspotX, shape_.hotspotY};
    return S_OK;
}
