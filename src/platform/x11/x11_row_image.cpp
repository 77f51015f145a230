/*
 * Reads bands of rows from a rectangle of the root window into an image whose other rows keep
 * their earlier pixels. Read prefers a shared memory segment that the server writes into, and
 * turns to plain replies copied into the image's own memory when there is no segment or the server
 * refuses it. Both ways send the requests for all bands before waiting for the first reply, so the
 * bands share one wait and one deadline.
 */
#include "platform/x11/x11_row_image.h"

#include <cstring>
#include <utility>

#include <xcb/shm.h>

X11RowImage::X11RowImage(std::shared_ptr<X11Connection> connection, int32_t width, int32_t height)
    : connection_(std::move(connection)), width_(width), height_(height) {
    segment_ = X11ShmSegment::Attach(connection_, bytes());
}

uint8_t* X11RowImage::data() {
    if (segment_) return segment_->data();
    // Allocated on first use, so an image with a working segment does not hold a second buffer.
    if (memory_.empty()) memory_.resize(bytes());
    return memory_.data();
}

bool X11RowImage::Read(xcb_window_t root, const X11Rect& rect, std::vector<RowSpan>* bands) {
    if (bands->empty()) return true;
    // Without a segment this takes the same way as a refusal, but the bands stay as asked, since
    // memory_ already holds the earlier rows.
    const SharedRead shared = segment_ ? ReadShared(root, rect, *bands) : SharedRead::SegmentRefused;
    if (shared != SharedRead::SegmentRefused) return shared == SharedRead::Done;
    if (segment_) {
        // The image moves to memory_, which has none of the earlier rows, so the bands are widened
        // to the full height, {0, 1080} for 1080 rows. The caller sees the wider list through
        // `bands`, and pointers it got from data() before are no longer valid.
        segment_.reset();
        *bands = {RowSpan{0, height_}};
    }
    return ReadPlain(root, rect, *bands);
}

// Only an error about the segment itself moves the image off shared
// memory; a rectangle that no longer fits the root window (the screen
// shrank, and the duplication will hear of it) fails plain requests alike.
X11RowImage::SharedRead X11RowImage::ReadShared(xcb_window_t root, const X11Rect& rect,
                                                const std::vector<RowSpan>& bands) {
    xcb_connection_t* c = connection_->xcb();
    std::vector<xcb_shm_get_image_cookie_t> asked;
    for (const RowSpan& band : bands) {
        // The last argument is the offset in the segment: each band lands at its final place. With
        // a pitch of 7680, a band from row 100 starts at byte 768000.
        asked.push_back(xcb_shm_get_image(c, root, static_cast<int16_t>(rect.x),
                                          static_cast<int16_t>(rect.y + band.top), static_cast<uint16_t>(rect.width),
                                          static_cast<uint16_t>(band.bottom - band.top), ~0u,
                                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id(),
                                          static_cast<uint32_t>(band.top * pitch())));
    }
    const MonotonicDeadline deadline = MonotonicDeadline::In(kReadMs);
    SharedRead result = SharedRead::Done;
    // No early exit after a failure: a later band may still bring the segment error, which takes
    // precedence over Failed and leads to the plain read.
    for (size_t i = 0; i < asked.size(); ++i) {
        X11Error error;
        auto reply = connection_->Await<xcb_shm_get_image_reply_t>(asked[i], deadline, &error);
        // A reply smaller than the band leaves part of its rows unwritten, so it counts as failed.
        if (reply && reply->size >= (bands[i].bottom - bands[i].top) * pitch()) continue;
        if (error && (error->error_code == XCB_ACCESS ||
                      error->error_code == connection_->ShmFirstError() + XCB_SHM_BAD_SEG)) {
            result = SharedRead::SegmentRefused;
        } else if (result == SharedRead::Done) {
            result = SharedRead::Failed;
        }
    }
    return result;
}

bool X11RowImage::ReadPlain(xcb_window_t root, const X11Rect& rect, const std::vector<RowSpan>& bands) {
    xcb_connection_t* c = connection_->xcb();
    std::vector<xcb_get_image_cookie_t> asked;
    for (const RowSpan& band : bands) {
        asked.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(rect.x),
                                      static_cast<int16_t>(rect.y + band.top), static_cast<uint16_t>(rect.width),
                                      static_cast<uint16_t>(band.bottom - band.top), ~0u));
    }
    const MonotonicDeadline deadline = MonotonicDeadline::In(kReadMs);
    // No segment is left when this runs, so data() returns memory_.
    uint8_t* memory = data();
    bool read = true;
    for (size_t i = 0; i < asked.size(); ++i) {
        auto reply = connection_->Await<xcb_get_image_reply_t>(asked[i], deadline);
        const size_t bytes = (bands[i].bottom - bands[i].top) * pitch();
        if (!reply || static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
            read = false;
            // The remaining replies are still collected and copied. After a false result, some
            // bands may therefore be new and others old.
            continue;
        }
        std::memcpy(memory + bands[i].top * pitch(), xcb_get_image_data(reply.get()), bytes);
    }
    return read;
}
