#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <xcb/shm.h>

#include "platform/x11/x11_connection.h"

// A System V shared-memory segment attached to the X server, into which
// the server writes images (ShmGetImage).
class X11ShmSegment {
public:
    // Null when the server offers no MIT-SHM or refuses the segment (a
    // remote server, for one); the caller then uses plain image requests.
    static std::unique_ptr<X11ShmSegment> Attach(std::shared_ptr<X11Connection> connection, size_t bytes);
    ~X11ShmSegment();

    X11ShmSegment(const X11ShmSegment&) = delete;
    X11ShmSegment& operator=(const X11ShmSegment&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    xcb_shm_seg_t id() const { return id_; }

private:
    X11ShmSegment(std::shared_ptr<X11Connection> connection, uint8_t* data, size_t size, xcb_shm_seg_t id);

    std::shared_ptr<X11Connection> connection_;
    uint8_t* data_;
    size_t size_;
    xcb_shm_seg_t id_;
};
