/*
 * Encodes the X Input requests for raw motion by hand and recognises the resulting events. Both
 * request builders fill a struct laid out as on the wire and pass it to Send, which lets xcb
 * number and queue it. X11InputExtension identifies the extension to xcb.
 */
#include "platform/x11/x11_raw_motion.h"

#include <sys/uio.h>

#include <cstring>

#include <xcb/xcbext.h>

namespace {

constexpr uint8_t kQueryVersion = 47;  // XIQueryVersion
constexpr uint8_t kSelectEvents = 46;  // XISelectEvents
constexpr uint16_t kRawMotion = 17;    // XI_RawMotion
constexpr uint16_t kAllMasterDevices = 1;

// A request's own bytes after the header xcb fills in (major opcode, minor
// opcode, length), sent as they are, padded to 4 bytes.
unsigned int Send(xcb_connection_t* c, uint8_t minor, bool checked, bool hasReply, void* request, size_t bytes) {
    xcb_protocol_request_t protocol{};
    protocol.count = 2;
    protocol.ext = &X11InputExtension();
    protocol.opcode = minor;
    // Tells xcb whether to expect a reply; a wrong value would upset its matching of replies to
    // requests.
    protocol.isvoid = hasReply ? 0 : 1;
    static const uint8_t kPad[4] = {};
    // xcb_send_request uses the two entries before the pointer it is given for itself, so the
    // request starts at parts[2].
    iovec parts[4]{};
    parts[2].iov_base = request;
    parts[2].iov_len = bytes;
    parts[3].iov_base = const_cast<uint8_t*>(kPad);
    // The outer remainder turns 4 into 0: 10 bytes get 2 of padding, 12 get none.
    parts[3].iov_len = (4 - bytes % 4) % 4;
    return xcb_send_request(c, checked ? XCB_REQUEST_CHECKED : 0, parts + 2, &protocol);
}

}  // namespace

xcb_extension_t& X11InputExtension() {
    // xcb keeps its own number for the extension in this object, so every call must pass the same
    // one.
    static xcb_extension_t extension{"XInputExtension", 0};
    return extension;
}

unsigned int X11QueryInputVersion(xcb_connection_t* c, uint16_t major, uint16_t minor) {
    struct {
        uint8_t majorOpcode, minorOpcode;
        uint16_t length;
        uint16_t major, minor;
    } request{0, 0, 0, major, minor};
    return Send(c, kQueryVersion, false, true, &request, sizeof request);
}

uint16_t X11InputMajorVersion(const void* reply) {
    uint16_t major = 0;
    // The version follows the 8 bytes of reply type, padding, sequence number and length.
    std::memcpy(&major, static_cast<const uint8_t*>(reply) + 8, sizeof major);
    return major;
}

xcb_void_cookie_t X11SelectRawMotion(xcb_connection_t* c, xcb_window_t root, bool on) {
    struct {
        uint8_t majorOpcode, minorOpcode;
        uint16_t length;
        uint32_t window;
        uint16_t masks, pad;
        uint16_t device, maskWords;
        // Bit 17 gives 0x20000; one mask word covers event types 0 to 31. A zero mask ends the
        // selection.
        uint32_t mask;
    } request{0, 0, 0, root, 1, 0, kAllMasterDevices, 1, on ? 1u << kRawMotion : 0u};
    return xcb_void_cookie_t{Send(c, kSelectEvents, true, false, &request, sizeof request)};
}

bool X11IsRawMotion(const xcb_generic_event_t& event, uint8_t opcode) {
    if ((event.response_type & 0x7F) != XCB_GE_GENERIC) return false;
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    // Extensions share the generic event code and number their types independently, so the type
    // means raw motion only together with the opcode.
    return generic.extension == opcode && generic.event_type == kRawMotion;
}
