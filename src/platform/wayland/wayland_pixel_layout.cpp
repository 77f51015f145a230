/*
 * Maps a wl_shm format to its pixels' byte offsets with one switch.
 */
#include "platform/wayland/wayland_pixel_layout.h"

#include <wayland-client.h>

bool WaylandPixelLayout::ForFormat(uint32_t format, WaylandPixelLayout* layout) {
    switch (format) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
        *layout = WaylandPixelLayout{0, 1, 2};
        return true;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
        *layout = WaylandPixelLayout{2, 1, 0};
        return true;
    // Blue is the word's top byte, so memory runs A, R, G, B: blue at 3, green at 2, red at 1.
    case WL_SHM_FORMAT_BGRA8888:
    case WL_SHM_FORMAT_BGRX8888:
        *layout = WaylandPixelLayout{3, 2, 1};
        return true;
    case WL_SHM_FORMAT_RGBA8888:
    case WL_SHM_FORMAT_RGBX8888:
        *layout = WaylandPixelLayout{1, 2, 3};
        return true;
    default:
        return false;
    }
}
