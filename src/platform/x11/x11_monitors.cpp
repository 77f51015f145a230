#include "platform/x11/x11_monitors.h"

#include <cstdlib>

#include <xcb/randr.h>

bool RootRect(X11Connection& connection, const xcb_screen_t& screen, X11Rect* rect) {
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(connection.xcb(), xcb_get_geometry(connection.xcb(), screen.root), nullptr);
    if (reply == nullptr) return false;
    *rect = X11Rect{0, 0, reply->width, reply->height};
    std::free(reply);
    return true;
}

std::vector<X11Monitor> ListMonitors(X11Connection& connection, const xcb_screen_t& screen) {
    std::vector<X11Monitor> monitors;
    if (connection.HasRandrMonitors()) {
        xcb_randr_get_monitors_reply_t* reply = xcb_randr_get_monitors_reply(
            connection.xcb(), xcb_randr_get_monitors(connection.xcb(), screen.root, 1), nullptr);
        if (reply != nullptr) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t& info = *it.data;
                if (info.width == 0 || info.height == 0) continue;
                monitors.push_back(X11Monitor{info.name, X11Rect{info.x, info.y, info.width, info.height}});
            }
            std::free(reply);
        }
    }
    if (monitors.empty()) {
        X11Monitor whole;
        if (RootRect(connection, screen, &whole.rect)) monitors.push_back(whole);
    }
    return monitors;
}
