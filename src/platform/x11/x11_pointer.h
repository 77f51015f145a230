#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_monitors.h"

// XFixes hands out cursor images as 32-bit ARGB words with premultiplied
// alpha; DXGI's colour shape is B, G, R, A bytes with straight alpha.
// Writes `count` pixels of the latter.
void X11StraightBgra(const uint32_t* argb, size_t count, uint8_t* bgra);

// The pointer as a duplication reports it: its position on the output and
// its shape, read on the duplication's connection.
//
// The position comes from QueryPointer, one query outstanding at a time,
// whose answer the duplication takes in while it waits for damage. When
// should it ask? With X Input 2, when the server reports raw motion (a
// pointing device moved): a still pointer costs no query and no wake-up,
// but for a heartbeat every kHeartbeatMs, which also catches a move made
// with WarpPointer (the server reports no raw motion for one). Without X
// Input 2, every kPollMs, so that a pointer that moves over a still screen
// ends the wait. The outstanding query doubles as the connection's pulse:
// a server that leaves it unanswered for kUnresponsiveMs counts as gone.
//
// The shape comes from XFixes: a cursor-change notification marks it stale,
// and the next acquisition fetches the image (with a bounded reply).
class X11Pointer {
public:
    static constexpr int64_t kPollMs = 10;
    static constexpr int64_t kHeartbeatMs = 1000;
    static constexpr int64_t kUnresponsiveMs = 3000;
    // The largest cursor image taken, on either side; a larger one keeps
    // the shape before. A server's reply must not decide how much this
    // allocates (up to 16 GB for 65535 x 65535) or overflow the sizes of
    // GetFramePointerShape.
    static constexpr uint32_t kMaxShapeSide = 1024;

    X11Pointer(std::shared_ptr<X11Connection> connection, xcb_window_t root, const X11Rect& output);
    ~X11Pointer();
    X11Pointer(const X11Pointer&) = delete;
    X11Pointer& operator=(const X11Pointer&) = delete;

    // Asks for cursor-change notifications (checked by `deadline`; without
    // XFixes there is no shape) and raw motion (without X Input 2 the
    // position is polled), and learns where the pointer is.
    bool Subscribe(MonotonicDeadline deadline);
    // True when `event` was a cursor-change notification or raw motion.
    bool HandleEvent(const xcb_generic_event_t& event);
    // Takes in the outstanding query's answer if it has come, and sends the
    // next query when one is due (or at once with `now`). Never waits.
    void Poll(bool now = false);
    // Whether moves are reported by the server, not found by polling.
    bool MotionReported() const { return motionSelected_; }
    // When the next query is due of itself, or the outstanding one's
    // answer is overdue: the latest a waiting duplication must look again.
    MonotonicDeadline NextLook() const;
    bool Unresponsive() const;
    // The position or the shape changed since the last Report.
    bool Changed() const { return moved_ || cursorNotified_; }
    // At an acquisition: fetches a stale shape and fills the pointer's part
    // of `info`.
    void Report(MonotonicDeadline deadline, DXGI_OUTDUPL_FRAME_INFO* info);
    HRESULT CopyShape(UINT bufferSize, void* buffer, UINT* required, DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) const;

private:
    void TakePosition(const xcb_query_pointer_reply_t& reply);
    void FetchShape(MonotonicDeadline deadline);

    struct Shape {
        uint32_t width = 0, height = 0;
        int32_t hotspotX = 0, hotspotY = 0;
        std::vector<uint8_t> bgra;  // straight alpha
    };

    std::shared_ptr<X11Connection> connection_;
    xcb_window_t root_;
    X11Rect output_;
    bool cursorSelected_ = false;
    bool motionSelected_ = false;
    bool motionSeen_ = false;  // raw motion since the last query went out

    unsigned int probe_ = 0;  // sequence of the outstanding query, 0 for none
    int64_t probeSentMs_ = 0;
    int64_t nextProbeMs_ = 0;

    bool known_ = false;
    bool onScreen_ = false;
    int32_t x_ = 0, y_ = 0;  // on the root window
    bool moved_ = false;
    int64_t updateTicks_ = 0;

    bool cursorNotified_ = false;
    bool shapeWanted_ = true;
    bool shapeFresh_ = false;  // fetched at the last Report
    uint32_t shapeSerial_ = 0;
    Shape shape_;
};
