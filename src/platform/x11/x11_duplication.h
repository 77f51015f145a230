#pragma once

#include <cstdint>
#include <memory>

#include <xcb/damage.h>
#include <xcb/xfixes.h>
#include <xcb/xcb.h>

#include "platform/x11/com_object.h"
#include "platform/x11/com_ref.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop_texture.h"
#include "platform/x11/x11_monitors.h"

class X11Output;

// Duplication of one output: a DAMAGE subscription on the root window and
// a RandR subscription to screen changes, read on the device's connection.
//
// Damage is reported at the NonEmpty level: one event when the damaged
// region stops being empty, nothing more until the region is emptied
// (DamageSubtract), which happens each time a frame is handed out, before
// its image is read. However busy the screen, that is at most one event a
// frame. The event does not say where the damage is; when the output is
// only part of the root window (one monitor of several), the duplication
// moves the region into an XFixes region, intersects it with the output's
// rectangle and fetches the result (one round trip a wake-up) to learn
// whether the damage touches the output.
class X11Duplication final : public ComObject<IDXGIOutputDuplication> {
public:
    static HRESULT Create(X11Output* output, IUnknown* device, IDXGIOutputDuplication** duplication);
    ~X11Duplication() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                               IDXGIResource** desktopResource) override;
    HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT bufferSize, RECT* rects, UINT* required) override;
    HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT bufferSize, DXGI_OUTDUPL_MOVE_RECT* rects,
                                                UINT* required) override;
    HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT bufferSize, void* shape, UINT* required,
                                                   DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override;
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

private:
    X11Duplication(X11Output* output, std::shared_ptr<X11Connection> connection, const xcb_screen_t& screen);
    HRESULT Subscribe();
    bool ReadEvents();
    void HandleEvent(const xcb_generic_event_t& event, int64_t now);
    bool DamageTouchesOutput();
    bool OutputUnchanged();
    bool WaitReadable(int timeoutMs);

    ComRef<X11Output> output_;
    std::shared_ptr<X11Connection> connection_;
    const xcb_screen_t& screen_;
    X11Monitor monitor_;
    ComRef<X11DesktopTexture> desktop_;
    xcb_damage_damage_t damage_ = 0;
    bool claimedEvents_ = false;
    bool randrSelected_ = false;
    // Set while the output is a part of the root window; the regions for
    // locating damage, when XFixes is there (else all damage counts).
    bool partOfRoot_ = false;
    xcb_xfixes_region_t outputRegion_ = 0;
    xcb_xfixes_region_t damageRegion_ = 0;
    uint8_t damageEvent_ = 0;
    uint8_t randrEvent_ = 0;

    bool framePending_ = true;  // the first acquisition returns at once
    bool frameHeld_ = false;
    bool screenChanged_ = false;
    bool damageToLocate_ = false;
    int64_t damageTime_ = 0;
    bool lost_ = false;
    int64_t presentTime_ = 0;  // CLOCK_MONOTONIC in 100-ns ticks
};
