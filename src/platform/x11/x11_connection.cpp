#include "platform/x11/x11_connection.h"

#include <cstdlib>
#include <utility>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace {

// The display could not be reached: there is no factory and no device.
constexpr HRESULT kNoDisplay = DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;

bool ExtensionPresent(xcb_connection_t* connection, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
    return data != nullptr && data->present;
}

}  // namespace

HRESULT X11Connection::Open(std::shared_ptr<X11Connection>* out) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return kNoDisplay;
    int defaultScreen = 0;
    xcb_connection_t* connection = xcb_connect(display, &defaultScreen);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);  // the error object must be freed too
        return kNoDisplay;
    }
    out->reset(new X11Connection(connection, display, defaultScreen));
    return S_OK;
}

X11Connection::X11Connection(xcb_connection_t* connection, std::string displayName, int defaultScreen)
    : connection_(connection), displayName_(std::move(displayName)), defaultScreen_(defaultScreen) {}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

int X11Connection::screenCount() const { return xcb_setup_roots_length(xcb_get_setup(connection_)); }

const xcb_screen_t* X11Connection::Screen(int index) const {
    if (index < 0) return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < index && it.rem > 0; ++i) xcb_screen_next(&it);
    return it.rem > 0 ? it.data : nullptr;
}

std::string X11Connection::Vendor() const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    return std::string(xcb_setup_vendor(setup), static_cast<size_t>(xcb_setup_vendor_length(setup)));
}

bool X11Connection::ClaimEvents() {
    if (eventsClaimed_) return false;
    eventsClaimed_ = true;
    return true;
}

// A client must announce the DAMAGE version it speaks before any other
// DAMAGE request.
void X11Connection::NegotiateDamage() {
    damage_ = Support::Absent;
    if (!ExtensionPresent(connection_, &xcb_damage_id)) return;
    xcb_damage_query_version_reply_t* reply = xcb_damage_query_version_reply(
        connection_, xcb_damage_query_version(connection_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr);
    if (reply != nullptr) damage_ = Support::Present;
    std::free(reply);
}

void X11Connection::NegotiateShm() {
    shm_ = Support::Absent;
    if (!ExtensionPresent(connection_, &xcb_shm_id)) return;
    xcb_shm_query_version_reply_t* reply =
        xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr);
    if (reply != nullptr) shm_ = Support::Present;
    std::free(reply);
}

// Asking for 1.5 is what makes the server answer monitor requests.
void X11Connection::NegotiateRandr() {
    randr_ = Support::Absent;
    if (!ExtensionPresent(connection_, &xcb_randr_id)) return;
    xcb_randr_query_version_reply_t* reply =
        xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr);
    if (reply != nullptr) {
        randr_ = Support::Present;
        randrMinor_ = reply->major_version > 1 ? 99 : reply->minor_version;
    }
    std::free(reply);
}

// Regions (used to ask where damage lies) need XFixes 2.
void X11Connection::NegotiateXfixes() {
    xfixes_ = Support::Absent;
    if (!ExtensionPresent(connection_, &xcb_xfixes_id)) return;
    xcb_xfixes_query_version_reply_t* reply =
        xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr);
    if (reply != nullptr && reply->major_version >= 2) xfixes_ = Support::Present;
    std::free(reply);
}

bool X11Connection::HasXfixes() {
    if (xfixes_ == Support::Unknown) NegotiateXfixes();
    return xfixes_ == Support::Present;
}

bool X11Connection::HasDamage() {
    if (damage_ == Support::Unknown) NegotiateDamage();
    return damage_ == Support::Present;
}

bool X11Connection::HasShm() {
    if (shm_ == Support::Unknown) NegotiateShm();
    return shm_ == Support::Present;
}

bool X11Connection::HasRandr() {
    if (randr_ == Support::Unknown) NegotiateRandr();
    return randr_ == Support::Present;
}

bool X11Connection::HasRandrMonitors() { return HasRandr() && randrMinor_ >= 5; }

uint8_t X11Connection::DamageFirstEvent() {
    return HasDamage() ? xcb_get_extension_data(connection_, &xcb_damage_id)->first_event : 0;
}

uint8_t X11Connection::RandrFirstEvent() {
    return HasRandr() ? xcb_get_extension_data(connection_, &xcb_randr_id)->first_event : 0;
}

uint8_t X11Connection::ShmFirstError() {
    return HasShm() ? xcb_get_extension_data(connection_, &xcb_shm_id)->first_error : 0;
}
