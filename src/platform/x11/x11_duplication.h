#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <xcb/damage.h>
#include <xcb/xfixes.h>
#include <xcb/xcb.h>

#include "common/com_ref.h"
#include "platform/common/provider_duplication.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop_texture.h"
#include "platform/x11/x11_event_claim.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_pointer.h"

class X11Output;

// Duplication of one output: a DAMAGE subscription on the root window, a
// RandR subscription to screen changes and the pointer, read on the
// device's connection.
//
// Damage is reported at the NonEmpty level: one event when the damaged
// region stops being empty, nothing more until the region is emptied
// (DamageSubtract), which happens each time a frame is handed out, before
// its image is read. However busy the screen, that is at most one event a
// frame. The event does not say where the damage is. With XFixes, the
// damage is moved into a region of ours, which gathers it until the next
// frame; when the output is only part of the root window (one monitor of
// several), a wake-up intersects the new damage with the output's rectangle
// and fetches the result (one round trip) to learn whether it touches the
// output. A frame fetches the gathered region (one round trip, with the
// pointer's query): its rectangles, clipped to the output, are the frame's
// dirty rectangles. Without XFixes, or when the region does not come in
// time, a frame has no metadata and a copy reads the whole output.
//
// No wait goes past its deadline: AcquireNextFrame returns within its
// timeout (replies it needs get a few milliseconds more), and a server that
// leaves the pointer's query unanswered for X11Pointer::kUnresponsiveMs
// loses the duplication.
class X11Duplication final : public ProviderDuplication {
public:
    static HRESULT Create(X11Output* output, IUnknown* device, IDXGIOutputDuplication** duplication);
    ~X11Duplication() override;

    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                               IDXGIResource** desktopResource) override;
    HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT bufferSize, void* shape, UINT* required,
                                                   DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override;
    // Offers the next frame at once when the held frame's image never
    // arrived.
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

private:
    X11Duplication(X11Output* output, std::shared_ptr<X11Connection> connection, const xcb_screen_t& screen,
                   X11EventClaim claim);
    HRESULT Subscribe();
    HRESULT CreateRegions(MonotonicDeadline deadline);
    bool WaitForFrame(MonotonicDeadline deadline);
    bool ReadEvents(MonotonicDeadline replies);
    void HandleEvent(const xcb_generic_event_t& event, int64_t now);
    bool DamageTouchesOutput(MonotonicDeadline deadline);
    // Whether the output keeps its rectangle; false when that is not known
    // by `deadline` too, with `*known` telling which.
    bool OutputUnchanged(MonotonicDeadline deadline, bool* known);
    void TakeDesktopFrame(MonotonicDeadline replies, DXGI_OUTDUPL_FRAME_INFO* frameInfo);
    // True when the server has emptied the damage (its answer came).
    bool FetchDamage(MonotonicDeadline deadline);

    ComRef<X11Output> output_;
    std::shared_ptr<X11Connection> connection_;
    X11EventClaim claim_;  // after connection_, which it points into
    const xcb_screen_t& screen_;
    X11Monitor monitor_;
    ComRef<X11DesktopTexture> desktop_;
    X11Pointer pointer_;
    xcb_damage_damage_t damage_ = 0;
    bool randrSelected_ = false;
    // Set while the output is a part of the root window.
    bool partOfRoot_ = false;
    // With XFixes: the output's rectangle, the damage gathered since the
    // last frame, and a scratch region for new damage.
    xcb_xfixes_region_t outputRegion_ = 0;
    xcb_xfixes_region_t gathered_ = 0;
    xcb_xfixes_region_t scratch_ = 0;
    uint8_t damageEvent_ = 0;
    uint8_t randrEvent_ = 0;

    bool framePending_ = true;  // the first acquisition returns at once
    bool screenChanged_ = false;
    bool damageToLocate_ = false;
    int64_t damageTime_ = 0;
    bool lost_ = false;
};
