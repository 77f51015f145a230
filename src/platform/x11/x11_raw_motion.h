#pragma once

// The few requests of the X Input extension, version 2, that tell the
// provider when the pointer moves: raw motion events, which the server
// sends to a client that selects them on the root window for every move of
// a pointing device, whichever window is under the pointer and whatever
// grab is active (from 2.1). A move that a client makes with WarpPointer
// brings none: the server marks those as not raw. The requests are encoded
// here, from the protocol's description, so that the provider needs no
// library beyond xcb itself.

#include <cstdint>

#include <xcb/xcb.h>

// The extension as xcb knows it, for xcb_prefetch_extension_data and
// xcb_get_extension_data.
xcb_extension_t& X11InputExtension();

// XIQueryVersion asking for `major`.`minor`; the sequence of its request.
unsigned int X11QueryInputVersion(xcb_connection_t* c, uint16_t major, uint16_t minor);
// The server's major version from the reply of X11QueryInputVersion.
uint16_t X11InputMajorVersion(const void* reply);

// XISelectEvents on `root` for every master device: raw motion when `on`,
// nothing otherwise. A checked request.
xcb_void_cookie_t X11SelectRawMotion(xcb_connection_t* c, xcb_window_t root, bool on);

// Whether `event` is a raw motion event of the extension whose major
// opcode is `opcode`.
bool X11IsRawMotion(const xcb_generic_event_t& event, uint8_t opcode);
