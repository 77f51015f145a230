/*
 * Lists the monitors of an X screen and reads the desktop's DPI setting. ListMonitors prefers
 * RandR's active monitors and falls back to one entry for the whole root window when there are
 * none. Each query waits for its replies up to the caller's deadline; a missing reply makes a
 * listing fail, but costs a monitor only its text and the DPI only its value, given as 0.
 */
#include "platform/x11/x11_monitors.h"

#include <xcb/randr.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// What the whole root window is called when no RandR monitor stands for it.
constexpr char kWholeScreenName[] = "root";

// The monitors' names, asked for together.
void NameMonitors(X11Connection& connection, MonotonicDeadline deadline, std::vector<X11Monitor>* monitors) {
    xcb_connection_t* c = connection.xcb();
    std::vector<xcb_get_atom_name_cookie_t> asked;
    // All requests go out before the first reply is awaited, so the names cost about one round
    // trip rather than one a monitor.
    for (const X11Monitor& m : *monitors) asked.push_back(xcb_get_atom_name(c, m.name));
    for (size_t i = 0; i < asked.size(); ++i) {
        auto reply = connection.Await<xcb_get_atom_name_reply_t>(asked[i], deadline);
        // The text stays as it was; the monitor itself is still listed.
        if (!reply) continue;
        (*monitors)[i].text.assign(xcb_get_atom_name_name(reply.get()),
                                   static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
    }
}

bool ListRandrMonitors(X11Connection& connection, const xcb_screen_t& screen, MonotonicDeadline deadline,
                       std::vector<X11Monitor>* monitors) {
    xcb_connection_t* c = connection.xcb();
    // The last argument asks for active monitors only.
    auto reply =
        connection.Await<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(c, screen.root, 1), deadline);
    if (!reply) return false;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& info = *it.data;
        if (info.width == 0 || info.height == 0) continue;
        monitors->push_back(X11Monitor{info.name, X11Rect{info.x, info.y, info.width, info.height}, {}});
    }
    return true;
}

}  // namespace

// Parses the text of the resource database; 0 means no usable setting.
uint32_t XftDpi(const std::string& resources) {
    static const std::string kName = "Xft.dpi:";
    std::istringstream lines(resources);
    std::string line;
    uint32_t dpi = 0;
    // A later line of the same resource wins, as in Xlib's database.
    while (std::getline(lines, line)) {
        // The name must start the line, so an indented or commented-out entry does not count.
        if (line.compare(0, kName.size(), kName) != 0) continue;
        const char* value = line.c_str() + kName.size();
        char* end = nullptr;
        const double number = std::strtod(value, &end);
        // Rounded to the nearest whole number: "Xft.dpi: 143.6" gives 144. A value that is no
        // number or lies outside the range resets dpi to 0, even after an earlier good line.
        dpi = end != value && std::isfinite(number) && number >= 1 && number < 10000
                  ? static_cast<uint32_t>(std::lround(number))
                  : 0;
    }
    return dpi;
}

uint32_t DesktopDpi(X11Connection& connection, const xcb_screen_t& screen, MonotonicDeadline deadline) {
    // The whole property: resource databases are a few kilobytes.
    const auto cookie = xcb_get_property(connection.xcb(), 0, screen.root, XCB_ATOM_RESOURCE_MANAGER,
                                         XCB_ATOM_STRING, 0, 1 << 16);
    auto reply = connection.Await<xcb_get_property_reply_t>(cookie, deadline);
    // A property that does not exist is answered with format 0, so it ends here too. The length
    // asked for above counts 4-byte units, which allows 262144 bytes.
    if (!reply || reply->format != 8) return 0;
    const char* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
    // The value is not null-terminated, hence the explicit length.
    return XftDpi(std::string(text, static_cast<size_t>(xcb_get_property_value_length(reply.get()))));
}

// Asks the server, since the size in xcb's screen record dates from the connection's start. On
// failure `rect` is left untouched.
bool RootRect(X11Connection& connection, const xcb_screen_t& screen, MonotonicDeadline deadline, X11Rect* rect) {
    auto reply = connection.Await<xcb_get_geometry_reply_t>(xcb_get_geometry(connection.xcb(), screen.root),
                                                            deadline);
    if (!reply) return false;
    *rect = X11Rect{0, 0, reply->width, reply->height};
    return true;
}

bool ListMonitors(X11Connection& connection, const xcb_screen_t& screen, MonotonicDeadline deadline, bool withText,
                  std::vector<X11Monitor>* monitors) {
    monitors->clear();
    // No answer is a failure, not an empty list: falling back to the root window here would pass
    // off a late reply as a screen without monitors.
    if (connection.HasRandrMonitors() && !ListRandrMonitors(connection, screen, deadline, monitors)) return false;
    if (!monitors->empty()) {
        if (withText) NameMonitors(connection, deadline, monitors);
        return true;
    }
    X11Monitor whole;
    whole.text = kWholeScreenName;
    if (!RootRect(connection, screen, deadline, &whole.rect)) return false;
    monitors->push_back(whole);
    return true;
}
