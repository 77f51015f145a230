/*
 * Holds one connection to a Wayland compositor and the list of its outputs. Open hands out a
 * connection only after Connect has bound the globals, waited two round trips for their
 * descriptions and probed a frame. Listeners fill the Output records while events are dispatched,
 * so the list can change during a round trip. Roundtrip repeats DispatchUntil until its callback
 * fires, the deadline passes or the connection breaks; a break is remembered and makes later waits
 * fail at once.
 */
#include "platform/wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/wayland/wayland_failure.h"
#include "platform/wayland/wayland_screencopy_frame.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace {

// The versions the provider speaks; a compositor offering less is bound at
// its own.
constexpr uint32_t kScreencopyVersion = 3;
constexpr uint32_t kXdgOutputVersion = 3;
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
constexpr uint32_t kOutputVersion = 4;  // with the output's name
#else
constexpr uint32_t kOutputVersion = 3;  // an older libwayland: names come from xdg-output only
#endif

const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The data is Roundtrip's local flag. The callback is destroyed here once it has fired, so
// Roundtrip destroys it only when it has not.
void SetDone(void* data, wl_callback* callback, uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener kDoneListener{SetDone};

}  // namespace

// The logical rectangle needs a positive size as well as logicalKnown, since a position event
// alone sets that flag.
RECT WaylandOutputInfo::Desktop() const {
    if (logicalKnown && logicalWidth > 0 && logicalHeight > 0) {
        return RECT{logicalX, logicalY, logicalX + logicalWidth, logicalY + logicalHeight};
    }
    // Without xdg-output: the mode, turned as the output is and divided by
    // its scale, at wl_output's position.
    const bool sideways = (transform & 1) != 0;
    // A scale of zero or less counts as 1, which keeps the divisions below defined.
    const int32_t divisor = std::max(scale, 1);
    // Odd transforms are the quarter turns, which swap the sides: a 3840x2160 mode with transform
    // 1 and scale 2 becomes 2160/2 = 1080 wide and 3840/2 = 1920 high.
    const int32_t width = (sideways ? modeHeight : modeWidth) / divisor;
    const int32_t height = (sideways ? modeWidth : modeHeight) / divisor;
    return RECT{x, y, x + width, y + height};
}

// A bound wl_output and its xdg-output, with the description they build.
struct WaylandConnection::Output {
    wl_output* proxy = nullptr;
    uint32_t version = 0;
    zxdg_output_v1* xdg = nullptr;
    WaylandOutputInfo info;

    // The xdg-output goes first, as it was made from the wl_output. Release tells the compositor
    // that the output is no longer used, but exists only from a certain version on; below it, only
    // the local proxy can be destroyed.
    ~Output() {
        if (xdg != nullptr) zxdg_output_v1_destroy(xdg);
        if (proxy == nullptr) return;
        if (version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(proxy);
        } else {
            wl_output_destroy(proxy);
        }
    }

    static Output& Of(void* data) { return *static_cast<Output*>(data); }

    static void Geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                         const char*, int32_t transform) {
        Of(data).info.x = x;
        Of(data).info.y = y;
        Of(data).info.transform = transform;
    }
    static void Mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
        // An output may list modes it is not using; only the current one gives its size.
        if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
        Of(data).info.modeWidth = width;
        Of(data).info.modeHeight = height;
    }
    // Ends a batch of wl_output events. Until the first one, Outputs leaves this output out.
    static void Done(void* data, wl_output*) { Of(data).info.described = true; }
    static void Scale(void* data, wl_output*, int32_t factor) { Of(data).info.scale = factor; }
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
    // Fills the name only while it is empty, whereas XdgName overwrites it, so xdg-output's name
    // wins whichever event comes first.
    static void Name(void* data, wl_output*, const char* name) {
        if (Of(data).info.name.empty()) Of(data).info.name = name;
    }
    static void Description(void*, wl_output*, const char*) {}
#endif

    static void LogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
        Of(data).info.logicalKnown = true;
        Of(data).info.logicalX = x;
        Of(data).info.logicalY = y;
    }
    static void LogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
        Of(data).info.logicalKnown = true;
        Of(data).info.logicalWidth = width;
        Of(data).info.logicalHeight = height;
    }
    static void XdgDone(void*, zxdg_output_v1*) {}
    // xdg-output's name is the one compositors have given longest.
    static void XdgName(void* data, zxdg_output_v1*, const char* name) { Of(data).info.name = name; }
    static void XdgDescription(void*, zxdg_output_v1*, const char*) {}
};

namespace {

// The entries must follow the order of wl_output's events, because libwayland calls them by
// position. The last two exist only where the header declares them.
const wl_output_listener kOutputListener{
    WaylandConnection::Output::Geometry, WaylandConnection::Output::Mode, WaylandConnection::Output::Done,
    WaylandConnection::Output::Scale,
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
    WaylandConnection::Output::Name,     WaylandConnection::Output::Description,
#endif
};

const zxdg_output_v1_listener kXdgOutputListener{
    WaylandConnection::Output::LogicalPosition, WaylandConnection::Output::LogicalSize,
    WaylandConnection::Output::XdgDone, WaylandConnection::Output::XdgName,
    WaylandConnection::Output::XdgDescription,
};

}  // namespace

// The data pointer is the connection passed to wl_registry_add_listener, so the object must stay
// at its address while the registry lives.
const wl_registry_listener WaylandConnection::kRegistryListener{
    [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
        static_cast<WaylandConnection*>(data)->BindGlobal(name, interface, version);
    },
    [](void* data, wl_registry*, uint32_t name) { static_cast<WaylandConnection*>(data)->RemoveGlobal(name); },
};

// The caller's pointer is emptied first and set only on success. After a failure, the destructor
// cleans up whatever Connect had already made.
HRESULT WaylandConnection::Open(std::shared_ptr<WaylandConnection>* connection) {
    connection->reset();
    std::shared_ptr<WaylandConnection> opened(new WaylandConnection());
    const HRESULT hr = opened->Connect();
    if (SUCCEEDED(hr)) *connection = std::move(opened);
    return hr;
}

HRESULT WaylandConnection::Connect() {
    const HRESULT unavailable = DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    const char* socket = Environment("WAYLAND_DISPLAY");
    if (socket == nullptr) return WaylandFail(unavailable, "WAYLAND_DISPLAY is not set");
    socketName_ = socket;
    // libwayland would say this on stderr itself; the module says it in
    // its own line instead.
    if (socket[0] != '/' && Environment("XDG_RUNTIME_DIR") == nullptr) {
        return WaylandFail(unavailable, "XDG_RUNTIME_DIR is not set, so WAYLAND_DISPLAY=" + socketName_ +
                                            " names no socket");
    }
    // Null lets libwayland take the display from the environment. On failure errno is read
    // straight away for the reason.
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) {
        return WaylandFail(unavailable, "no compositor at WAYLAND_DISPLAY=" + socketName_ + ": " +
                                            std::strerror(errno));
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    // The first round trip announces the globals (and binds them), the
    // second brings the outputs' descriptions.
    const MonotonicDeadline deadline = MonotonicDeadline::In(kReplyMs);
    // Both round trips and the probe share this one deadline, so a slow first answer leaves less
    // time for the rest.
    if (!Roundtrip(deadline) || !Roundtrip(deadline)) {
        return WaylandFail(unavailable, "the compositor at WAYLAND_DISPLAY=" + socketName_ +
                                            " did not answer within " + std::to_string(kReplyMs) + " ms");
    }
    // A null pointer means "not offered" only now: before the round trips it could also mean "not
    // announced yet".
    if (screencopy_ == nullptr) {
        return WaylandFail(DXGI_ERROR_UNSUPPORTED, "the compositor at WAYLAND_DISPLAY=" + socketName_ +
                                                       " offers no wlr-screencopy (wlroots compositors do; GNOME "
                                                       "and KDE do not)");
    }
    if (shm_ == nullptr) {
        return WaylandFail(DXGI_ERROR_UNSUPPORTED, "the compositor at WAYLAND_DISPLAY=" + socketName_ +
                                                       " offers no wl_shm");
    }
    return ProbeFrames(deadline);
}

// Asks for a frame of the first output and drops it: a compositor whose
// frames cannot be read here (another pixel format, no shared memory) is
// turned down now, while another provider can still be chosen, rather than
// when its output is duplicated.
HRESULT WaylandConnection::ProbeFrames(MonotonicDeadline deadline) {
    // With no output there is nothing to probe, and the connection is still accepted.
    if (outputs_.empty()) return S_OK;
    WaylandScreencopyFrame probe(*this, outputs_.front()->proxy);
    probe.AwaitDescription(deadline);
    if (!probe.state().described) return S_OK;  // a disabled output, say: its duplication will tell
    WaylandPixelLayout layout;
    // An empty text means the frame can be used. The layout is required by the call but not kept.
    const std::string unusable = probe.Unusable(&layout);
    return unusable.empty() ? S_OK : WaylandFail(DXGI_ERROR_UNSUPPORTED, unusable);
}

// The proxies are destroyed before the display they belong to. Destroying them may queue requests,
// which the flush sends before disconnecting, unless the connection is already broken.
WaylandConnection::~WaylandConnection() {
    outputs_.clear();
    if (xdgOutputs_ != nullptr) zxdg_output_manager_v1_destroy(xdgOutputs_);
    if (screencopy_ != nullptr) zwlr_screencopy_manager_v1_destroy(screencopy_);
    if (shm_ != nullptr) wl_shm_destroy(shm_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) {
        if (!Broken()) wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

// Runs for each global the registry announces, both at the start and later. For shm, screencopy
// and the xdg-output manager the first one is kept and later ones are ignored; outputs are
// collected.
void WaylandConnection::BindGlobal(uint32_t name, const char* interface, uint32_t version) {
    // Binding above the announced version is a protocol error, hence the smaller of the two: with
    // a limit of 3, an offer of 1 binds 1 and an offer of 5 binds 3.
    const auto bind = [&](const wl_interface* type, uint32_t most) {
        return wl_registry_bind(registry_, name, type, std::min(version, most));
    };
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && shm_ == nullptr) {
        shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && screencopy_ == nullptr) {
        screencopyVersion_ = std::min(version, kScreencopyVersion);
        screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface,
                                                                    kScreencopyVersion));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && xdgOutputs_ == nullptr) {
        xdgOutputs_ = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface,
                                                                kXdgOutputVersion));
        // Globals come in no fixed order. Outputs announced before the manager get their
        // xdg-output here, later ones in the branch below.
        for (const auto& output : outputs_) WatchOutput(*output);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto output = std::make_unique<Output>();
        // The registry's number identifies the output from here on: RemoveGlobal, FindOutput and
        // OutputProxy search by it.
        output->info.global = name;
        output->version = std::min(version, kOutputVersion);
        output->proxy = static_cast<wl_output*>(bind(&wl_output_interface, kOutputVersion));
        // The listener keeps the record's address, which stays valid when the vector grows because
        // the record itself is on the heap.
        wl_output_add_listener(output->proxy, &kOutputListener, output.get());
        WatchOutput(*output);
        outputs_.push_back(std::move(output));
    }
}

// Does nothing without a manager or when the output is already watched, so both callers may call
// it in whichever order the globals arrive.
void WaylandConnection::WatchOutput(Output& output) {
    if (xdgOutputs_ == nullptr || output.xdg != nullptr) return;
    output.xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputs_, output.proxy);
    zxdg_output_v1_add_listener(output.xdg, &kXdgOutputListener, &output);
}

// Erasing a record destroys its proxies, so a pointer from OutputProxy must not be kept across a
// dispatch. The number of a global that is not an output matches nothing.
void WaylandConnection::RemoveGlobal(uint32_t name) {
    outputs_.erase(std::remove_if(outputs_.begin(), outputs_.end(),
                                  [name](const std::unique_ptr<Output>& o) { return o->info.global == name; }),
                   outputs_.end());
}

// Once an error is seen it is remembered. A display that was never connected counts as broken too.
bool WaylandConnection::Broken() {
    if (!broken_ && display_ != nullptr && wl_display_get_error(display_) != 0) broken_ = true;
    return broken_ || display_ == nullptr;
}

// Waits for events once, at most until the deadline, and dispatches them. True means that the
// connection still works, not that something arrived: a timeout also returns true, so callers
// check their own condition and the deadline.
bool WaylandConnection::DispatchUntil(MonotonicDeadline deadline) {
    if (Broken()) return false;
    // Events already queued count as arrived.
    if (wl_display_prepare_read(display_) != 0) return wl_display_dispatch_pending(display_) >= 0 && !Broken();
    // Requests must leave before the wait, or the compositor could not answer them. EAGAIN only
    // means that the socket is full for now. After a successful prepare, each path must either
    // read or cancel.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        broken_ = true;
        return false;
    }
    pollfd watched{wl_display_get_fd(display_), POLLIN, 0};
    // The cap of 1 << 30 ms, about twelve days, keeps the 64-bit time left within poll's int.
    const int ready = poll(&watched, 1, static_cast<int>(std::min<int64_t>(deadline.LeftMs(), 1 << 30)));
    if (ready > 0) {
        // Reading ends the prepared read even when it fails, so no cancel follows.
        if (wl_display_read_events(display_) < 0) {
            broken_ = true;
            return false;
        }
    } else {
        // Reached on a timeout and also when poll fails, for instance when a signal interrupts it;
        // the caller's loop then decides whether to wait again.
        wl_display_cancel_read(display_);
    }
    return wl_display_dispatch_pending(display_) >= 0 && !Broken();
}

// The compositor answers a sync after handling the requests sent before it, so when the callback
// fires, the events those requests caused have been dispatched as well.
bool WaylandConnection::Roundtrip(MonotonicDeadline deadline) {
    if (Broken()) return false;
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &kDoneListener, &done);
    // The flag is tested apart from the deadline: an answer dispatched just as time runs out still
    // counts as a success.
    while (!done && DispatchUntil(deadline) && !deadline.Passed()) {
    }
    // A late answer then goes to a destroyed proxy, which drops it.
    if (!done) wl_callback_destroy(callback);
    return done;
}

// Returns copies, in the order the outputs were bound, which stay valid when a later dispatch
// changes or removes the records.
std::vector<WaylandOutputInfo> WaylandConnection::Outputs() const {
    std::vector<WaylandOutputInfo> infos;
    for (const auto& output : outputs_) {
        if (output->info.described) infos.push_back(output->info);
    }
    return infos;
}

// Unlike Outputs, this also finds an output whose description is not complete yet. When nothing
// matches, info is left untouched.
bool WaylandConnection::FindOutput(uint32_t global, WaylandOutputInfo* info) const {
    for (const auto& output : outputs_) {
        if (output->info.global != global) continue;
        *info = output->info;
        return true;
    }
    return false;
}

// The proxy still belongs to its record, so the caller must not destroy it; null means that the
// output is gone.
wl_output* WaylandConnection::OutputProxy(uint32_t global) const {
    for (const auto& output : outputs_) {
        if (output->info.global == global) return output->proxy;
    }
    return nullptr;
}
