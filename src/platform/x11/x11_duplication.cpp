#include "platform/x11/x11_duplication.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include <poll.h>
#include <xcb/randr.h>

#include "platform/x11/x11_adapter.h"
#include "platform/x11/x11_device.h"
#include "platform/x11/x11_iids.h"
#include "platform/x11/x11_output.h"

namespace {

constexpr UINT kInfinite = 0xFFFFFFFF;
constexpr int kMaxReadRounds = 8;

int64_t MonotonicTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

int64_t MonotonicMs() { return MonotonicTicks() / 10000; }

// The capture copies the root window's bytes as they are, so they must
// already be B, G, R, X: a TrueColor visual of 8 bits a channel, 32 bits a
// pixel, least significant byte first.
bool RootIsBgrx(const xcb_setup_t& setup, const xcb_screen_t& screen) {
    if (setup.image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    int bitsPerPixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(&setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen.root_depth) bitsPerPixel = f.data->bits_per_pixel;
    }
    if (bitsPerPixel != 32) return false;
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            const xcb_visualtype_t& visual = *v.data;
            if (visual.visual_id != screen.root_visual) continue;
            return visual._class == XCB_VISUAL_CLASS_TRUE_COLOR && visual.red_mask == 0xFF0000 &&
                   visual.green_mask == 0x00FF00 && visual.blue_mask == 0x0000FF;
        }
    }
    return false;
}

bool Succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr && !xcb_connection_has_error(c);
}

}  // namespace

HRESULT X11Duplication::Create(X11Output* output, IUnknown* device, IDXGIOutputDuplication** duplication) {
    if (duplication == nullptr) return E_INVALIDARG;
    *duplication = nullptr;
    X11Device* ours = dynamic_cast<X11Device*>(device);
    if (ours == nullptr) return E_INVALIDARG;

    // The device's connection carries the capture; it must look at the
    // same screen of the same display as the output.
    const std::shared_ptr<X11Connection>& connection = ours->connection();
    const X11Adapter& adapter = output->adapter();
    if (connection->displayName() != adapter.connection()->displayName() ||
        ours->adapter().screenIndex() != adapter.screenIndex()) {
        return E_INVALIDARG;
    }
    if (connection->Broken()) return DXGI_ERROR_DEVICE_REMOVED;
    const xcb_screen_t& screen = ours->adapter().screen();
    if (!RootIsBgrx(*xcb_get_setup(connection->xcb()), screen) || !connection->HasDamage()) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    // One reader for the connection's events at a time.
    if (!connection->ClaimEvents()) return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;

    ComRef<X11Duplication> created(new X11Duplication(output, connection, screen));
    created->claimedEvents_ = true;
    const HRESULT hr = created->Subscribe();
    if (FAILED(hr)) return hr;
    *duplication = created.get();
    created->AddRef();
    return S_OK;
}

X11Duplication::X11Duplication(X11Output* output, std::shared_ptr<X11Connection> connection,
                               const xcb_screen_t& screen)
    : output_(ComRef<X11Output>::Share(output)),
      connection_(std::move(connection)),
      screen_(screen),
      monitor_(output->monitor()) {}

// Subscribes first and then checks the output, so that no change between
// the enumeration and the subscription goes unnoticed.
HRESULT X11Duplication::Subscribe() {
    xcb_connection_t* c = connection_->xcb();
    damageEvent_ = connection_->DamageFirstEvent();
    damage_ = xcb_generate_id(c);
    if (!Succeeded(c, xcb_damage_create_checked(c, damage_, screen_.root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
        damage_ = 0;
        return connection_->Broken() ? DXGI_ERROR_DEVICE_REMOVED : E_FAIL;
    }
    if (connection_->HasRandr()) {
        randrEvent_ = connection_->RandrFirstEvent();
        const uint16_t mask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                              XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
        randrSelected_ = Succeeded(c, xcb_randr_select_input_checked(c, screen_.root, mask));
        if (!randrSelected_) return connection_->Broken() ? DXGI_ERROR_DEVICE_REMOVED : E_FAIL;
    }
    X11Rect root;
    if (!RootRect(*connection_, screen_, &root)) return DXGI_ERROR_DEVICE_REMOVED;
    if (!monitor_.rect.Inside(root) || !OutputUnchanged()) return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    partOfRoot_ = monitor_.rect != root;
    if (partOfRoot_ && connection_->HasXfixes()) {
        const xcb_rectangle_t rect{static_cast<int16_t>(monitor_.rect.x), static_cast<int16_t>(monitor_.rect.y),
                                   static_cast<uint16_t>(monitor_.rect.width),
                                   static_cast<uint16_t>(monitor_.rect.height)};
        outputRegion_ = xcb_generate_id(c);
        damageRegion_ = xcb_generate_id(c);
        const xcb_void_cookie_t output = xcb_xfixes_create_region_checked(c, outputRegion_, 1, &rect);
        const xcb_void_cookie_t damage = xcb_xfixes_create_region_checked(c, damageRegion_, 0, nullptr);
        const bool outputMade = Succeeded(c, output);
        const bool damageMade = Succeeded(c, damage);
        if (!outputMade) outputRegion_ = 0;
        if (!damageMade) damageRegion_ = 0;
        if (!outputMade || !damageMade) return connection_->Broken() ? DXGI_ERROR_DEVICE_REMOVED : E_FAIL;
    }
    desktop_ = ComRef<X11DesktopTexture>(new X11DesktopTexture(connection_, screen_.root, monitor_.rect));
    return S_OK;
}

X11Duplication::~X11Duplication() {
    xcb_connection_t* c = connection_->xcb();
    if (!connection_->Broken()) {
        if (damage_ != 0) xcb_damage_destroy(c, damage_);
        if (outputRegion_ != 0) xcb_xfixes_destroy_region(c, outputRegion_);
        if (damageRegion_ != 0) xcb_xfixes_destroy_region(c, damageRegion_);
        if (randrSelected_) xcb_randr_select_input(c, screen_.root, 0);
        xcb_flush(c);
    }
    if (claimedEvents_) connection_->ReleaseEvents();
}

HRESULT X11Duplication::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIID_IDXGIOutputDuplication) {
        return Hand(static_cast<IDXGIOutputDuplication*>(this), object);
    }
    return E_NOINTERFACE;
}

HRESULT X11Duplication::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) return E_POINTER;
    return output_->QueryInterface(riid, parent);
}

void X11Duplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
    if (desc == nullptr) return;
    desc->ModeDesc.Width = static_cast<UINT>(monitor_.rect.width);
    desc->ModeDesc.Height = static_cast<UINT>(monitor_.rect.height);
    desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
}

HRESULT X11Duplication::AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                         IDXGIResource** desktopResource) {
    if (frameInfo == nullptr || desktopResource == nullptr) return E_INVALIDARG;
    *desktopResource = nullptr;
    if (frameHeld_) return DXGI_ERROR_INVALID_CALL;

    const int64_t deadline = timeoutMs == kInfinite ? -1 : MonotonicMs() + timeoutMs;
    for (;;) {
        const bool queueEmpty = ReadEvents();
        if (lost_) return DXGI_ERROR_ACCESS_LOST;
        if (framePending_) break;
        const int64_t left = deadline < 0 ? -1 : std::max<int64_t>(0, deadline - MonotonicMs());
        if (left == 0) return DXGI_ERROR_WAIT_TIMEOUT;
        if (queueEmpty) WaitReadable(static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    }

    if (presentTime_ == 0) presentTime_ = MonotonicTicks();  // the first frame, with no damage yet
    framePending_ = false;
    frameHeld_ = true;
    // Empties the damage region before the image is read (requests on one
    // connection are carried out in order, and this one goes out with the
    // image request), so drawing after this point is reported anew.
    xcb_damage_subtract(connection_->xcb(), damage_, XCB_NONE, XCB_NONE);
    frameInfo->LastPresentTime.QuadPart = presentTime_;
    desktop_->AddRef();
    *desktopResource = desktop_.get();
    return S_OK;
}

// Not reported yet: the capture copies the whole output.
HRESULT X11Duplication::GetFrameDirtyRects(UINT, RECT*, UINT* required) {
    if (required != nullptr) *required = 0;
    return E_NOTIMPL;
}

HRESULT X11Duplication::GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT* required) {
    if (required != nullptr) *required = 0;
    return E_NOTIMPL;
}

HRESULT X11Duplication::GetFramePointerShape(UINT, void*, UINT* required, DXGI_OUTDUPL_POINTER_SHAPE_INFO*) {
    if (required != nullptr) *required = 0;
    return E_NOTIMPL;
}

HRESULT X11Duplication::ReleaseFrame() {
    if (!frameHeld_) return DXGI_ERROR_INVALID_CALL;
    frameHeld_ = false;
    // The image of this frame never arrived: offer the next frame at once
    // rather than wait for damage that may not come.
    if (desktop_->TakeCopyFailure()) framePending_ = true;
    return S_OK;
}

// Takes in what the connection has for us without blocking. Screen changes
// and damage of unknown place are looked into once the queue is empty, as
// one change brings several events; looking is a round trip, which may
// queue more, hence the rounds. They are bounded, so that a flood of damage
// elsewhere cannot hold a caller past its timeout. False when events may
// still wait in xcb's own queue, where polling the socket would not see
// them.
bool X11Duplication::ReadEvents() {
    xcb_connection_t* c = connection_->xcb();
    xcb_flush(c);
    for (int round = 0; round < kMaxReadRounds; ++round) {
        screenChanged_ = false;
        damageToLocate_ = false;
        const int64_t now = MonotonicTicks();
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            HandleEvent(*event, now);
            std::free(event);
        }
        if (connection_->Broken()) lost_ = true;
        if (lost_ || (!screenChanged_ && !damageToLocate_)) return true;
        if (screenChanged_ && !OutputUnchanged()) {
            lost_ = true;
            return true;
        }
        if (damageToLocate_ && DamageTouchesOutput()) {
            framePending_ = true;
            presentTime_ = std::max(presentTime_ + 1, damageTime_);
        }
    }
    return false;
}

void X11Duplication::HandleEvent(const xcb_generic_event_t& event, int64_t now) {
    const uint8_t type = event.response_type & 0x7F;
    if (type == 0) return;  // an error of a request that nobody checks; nothing to do with frames
    if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        if (notify.damage != damage_) return;  // of an earlier duplication on this connection
        if (partOfRoot_ && damageRegion_ != 0) {
            damageToLocate_ = true;
            damageTime_ = now;
        } else {
            framePending_ = true;
            presentTime_ = std::max(presentTime_ + 1, now);
        }
    } else if (randrEvent_ != 0 &&
               (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent_ + XCB_RANDR_NOTIFY)) {
        screenChanged_ = true;
    }
}

// Empties the damage into damageRegion_ (so that the next drawing anywhere
// is reported again) and tells whether any of it lies on the output.
bool X11Duplication::DamageTouchesOutput() {
    xcb_connection_t* c = connection_->xcb();
    xcb_damage_subtract(c, damage_, XCB_NONE, damageRegion_);
    xcb_xfixes_intersect_region(c, damageRegion_, outputRegion_, damageRegion_);
    xcb_xfixes_fetch_region_reply_t* reply =
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, damageRegion_), nullptr);
    // Without an answer, count the damage: a spare frame is harmless, a
    // missed one is not.
    const bool touches = reply == nullptr || (reply->extents.width > 0 && reply->extents.height > 0);
    std::free(reply);
    return touches;
}

// Whether the output still has the rectangle it had when it was enumerated:
// the same monitor, by name, at the same place and size, or for the whole
// root window, a root window of the same size.
bool X11Duplication::OutputUnchanged() {
    if (monitor_.name == XCB_ATOM_NONE) {
        X11Rect root;
        return RootRect(*connection_, screen_, &root) && root == monitor_.rect;
    }
    const std::vector<X11Monitor> monitors = ListMonitors(*connection_, screen_);
    return std::any_of(monitors.begin(), monitors.end(), [this](const X11Monitor& m) {
        return m.name == monitor_.name && m.rect == monitor_.rect;
    });
}

// Waits until the connection has something to read, the time is up or a
// signal interrupts; the caller's loop sorts out which.
bool X11Duplication::WaitReadable(int timeoutMs) {
    pollfd fd{xcb_get_file_descriptor(connection_->xcb()), POLLIN, 0};
    const int n = poll(&fd, 1, timeoutMs);
    return n > 0 || (n < 0 && errno == EINTR);
}
