#pragma once

#include <xcb/xcb.h>

#include "common/monotonic_deadline.h"

// Connects to the X display `name` (as DISPLAY writes it) and runs the
// connection set-up, all before `deadline`: the socket is connected here,
// without blocking, and handed to xcb with the authorisation xcb itself
// would have sent, read from the authority file (x11_authority.h) within
// the same deadline; a watchdog shuts the socket down at the deadline,
// which ends xcb's wait for the server's answer. Null when the display
// cannot be reached or does not answer in time, or the authority file is
// refused (a console line says why); `*screen` is the screen the name asks
// for.
xcb_connection_t* X11ConnectBefore(const char* name, MonotonicDeadline deadline, int* screen);
