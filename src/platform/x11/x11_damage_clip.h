#pragma once

#include <xcb/xcb.h>

#include "platform/dxgi.h"
#include "platform/x11/x11_monitors.h"

// A damaged rectangle as the server reports it (on the root window),
// clipped to the output's rectangle and moved to the output's coordinates;
// false when nothing of it is on the output. Whatever the server sends,
// `*clipped` lies within the output: 0 <= left < right <= output.width,
// and the same for the rows.
bool X11ClipDamage(const xcb_rectangle_t& rect, const X11Rect& output, RECT* clipped);
