#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "platform/x11/x11_connection.h"

// A rectangle on the root window, in pixels.
struct X11Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const X11Rect& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
    bool operator!=(const X11Rect& other) const { return !(*this == other); }
    bool Intersects(const X11Rect& other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
    bool Inside(const X11Rect& outer) const {
        return x >= outer.x && y >= outer.y && x + width <= outer.x + outer.width &&
               y + height <= outer.y + outer.height;
    }
};

// What a DXGI output stands for: an active RandR monitor, or (name 0) the
// whole root window.
struct X11Monitor {
    xcb_atom_t name = XCB_ATOM_NONE;
    X11Rect rect;
    // The monitor's name as text ("DP-1", or what xrandr --setmonitor
    // gave), when asked for; for the whole root window, a name of its own.
    std::string text;
    // The DPI the desktop is set to (Xft.dpi), 0 when it says none; its
    // place in the screen's list.
    uint32_t dpi = 0;
    uint32_t index = 0;
};

// The Xft.dpi resource of `resources` (the RESOURCE_MANAGER property's
// text, one "name:\tvalue" a line), rounded; 0 when absent or not a
// positive number. The DPI toolkits and desktops scale X11 windows by: 96
// is a scale of 1, 144 of 1.5.
uint32_t XftDpi(const std::string& resources);

// XftDpi of the RESOURCE_MANAGER property of the root window of `screen`
// (where xrdb puts it); 0 when it has none or the server does not answer
// by `deadline`.
uint32_t DesktopDpi(X11Connection& connection, const xcb_screen_t& screen, MonotonicDeadline deadline);

// The screen's active monitors in the server's order; one monitor covering
// the whole root window when the server lists none (no RandR 1.5, or every
// output switched off). With `withText`, their names as text too (one more
// round trip). False when the server cannot be asked or does not answer
// by `deadline`.
bool ListMonitors(X11Connection& connection, const xcb_screen_t& screen, MonotonicDeadline deadline, bool withText,
                  std::vector<X11Monitor>* monitors);

// The root window's current size (the screen's setup data goes stale once
// RandR resizes the screen). False when the server cannot be asked or does
// not answer by `deadline`.
bool RootRect(X11Connection& connection, const xcb_screen_t& screen, MonotonicDeadline deadline, X11Rect* rect);
