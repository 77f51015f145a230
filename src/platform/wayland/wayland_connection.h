#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wayland-client.h>

#include "common/monotonic_deadline.h"
#include "platform/dxgi.h"

struct zwlr_screencopy_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

// One output as the compositor describes it: wl_output for the mode and
// transform, xdg-output (where offered) for its name and its place and size
// in the compositor's logical space.
struct WaylandOutputInfo {
    uint32_t global = 0;  // the registry's name of the wl_output
    std::string name;     // "HEADLESS-1"; empty if the compositor gives none
    int32_t modeWidth = 0;
    int32_t modeHeight = 0;
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t scale = 1;
    // wl_output's position (used when there is no xdg-output).
    int32_t x = 0;
    int32_t y = 0;
    bool logicalKnown = false;
    int32_t logicalX = 0;
    int32_t logicalY = 0;
    int32_t logicalWidth = 0;
    int32_t logicalHeight = 0;
    // Set once the compositor has sent the output's first description.
    bool described = false;

    // The output's rectangle in the logical space, right and bottom
    // exclusive.
    RECT Desktop() const;
};

// A connection to the compositor that WAYLAND_DISPLAY names, with the
// globals the provider needs bound: wl_shm, the screencopy manager, the
// xdg-output manager and every wl_output.
//
// libwayland's own waits have no bound, so none is used: every wait here
// polls the socket with a deadline and dispatches what came. A connection
// whose compositor went away, or that hit a protocol error, is broken for
// good. Not thread-safe: the module makes its platform calls one at a time.
class WaylandConnection {
public:
    // How long a set-up's round trip may take.
    static constexpr int64_t kReplyMs = 500;

    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // Connects, binds the globals and waits for the outputs' descriptions.
    // DXGI_ERROR_NOT_CURRENTLY_AVAILABLE without a compositor that answers,
    // DXGI_ERROR_UNSUPPORTED without screencopy or with frames this provider
    // cannot read; the text of why in WaylandFailure().
    static HRESULT Open(std::shared_ptr<WaylandConnection>* connection);

    wl_display* display() const { return display_; }
    wl_shm* shm() const { return shm_; }
    zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
    uint32_t screencopyVersion() const { return screencopyVersion_; }
    // WAYLAND_DISPLAY as it was when connecting ("wayland-1", or a path).
    const std::string& socketName() const { return socketName_; }

    bool Broken();
    // Waits until something arrives or `deadline` passes and dispatches
    // what came (and what was queued already). False when the connection
    // is broken.
    bool DispatchUntil(MonotonicDeadline deadline);
    // A round trip: everything the compositor sent before answering it is
    // dispatched. False when no answer came by `deadline` or the connection
    // broke.
    bool Roundtrip(MonotonicDeadline deadline);

    // The outputs the compositor offers now, in the order it announced
    // them, as of the last dispatch.
    std::vector<WaylandOutputInfo> Outputs() const;
    // The current description of the output with registry name `global`;
    // false when the output is gone.
    bool FindOutput(uint32_t global, WaylandOutputInfo* info) const;
    wl_output* OutputProxy(uint32_t global) const;

    // A bound wl_output (its listeners live in the source file).
    struct Output;

private:
    WaylandConnection() = default;
    HRESULT Connect();
    HRESULT ProbeFrames(MonotonicDeadline deadline);
    void BindGlobal(uint32_t name, const char* interface, uint32_t version);
    void RemoveGlobal(uint32_t name);
    void WatchOutput(Output& output);

    static const wl_registry_listener kRegistryListener;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_screencopy_manager_v1* screencopy_ = nullptr;
    uint32_t screencopyVersion_ = 0;
    zxdg_output_manager_v1* xdgOutputs_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::string socketName_;
    bool broken_ = false;
};
