/*
 * Connects to an X display, asks which extensions and versions the server offers, and gives the
 * rest of the provider bounded waits for replies. Open and OpenDisplay hand out a connection only
 * after Negotiate has run, so the extension fields are set before a caller can read them. Await
 * and Sync end in AwaitReply, which polls xcb and sleeps in WaitReadable between polls; Check runs
 * a Sync first and then collects errors. AwaitReply also keeps stalledSince_, through which one
 * missed deadline shortens the waits of later calls.
 */
#include "platform/x11/x11_connection.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include "platform/x11/x11_raw_motion.h"

#include "platform/x11/x11_connect.h"

namespace {

// The display could not be reached: there is no factory and no device.
constexpr HRESULT kNoDisplay = DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
// While the server is stalled, a wait for a reply lasts this long at most:
// enough to see that it answers again.
constexpr int64_t kStalledWaitMs = 20;

// Each extension passed to Extension() must be listed here: one that was not prefetched would make
// xcb_get_extension_data send the query itself and block without a deadline.
xcb_extension_t* const kExtensions[] = {&xcb_damage_id, &xcb_shm_id, &xcb_randr_id, &xcb_xfixes_id,
                                        &X11InputExtension()};

// Only after the extension queries have been answered (Negotiate syncs
// first): then this does not wait.
const xcb_query_extension_reply_t* Extension(xcb_connection_t* connection, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
    return data != nullptr && data->present ? data : nullptr;
}

}  // namespace

HRESULT X11Connection::Open(std::shared_ptr<X11Connection>* out) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return kNoDisplay;
    return OpenDisplay(display, out);
}

HRESULT X11Connection::OpenDisplay(const std::string& display, std::shared_ptr<X11Connection>* out) {
    if (display.empty()) return kNoDisplay;
    // One deadline covers both phases: if connecting takes 700 of the 1000 ms, Negotiate has 300
    // left.
    const MonotonicDeadline deadline = MonotonicDeadline::In(kSetUpMs);
    int defaultScreen = 0;
    xcb_connection_t* connection = X11ConnectBefore(display.c_str(), deadline, &defaultScreen);
    if (connection == nullptr) return kNoDisplay;
    // The object owns the connection from here, so a failed Negotiate disconnects it through the
    // destructor and leaves *out untouched.
    std::shared_ptr<X11Connection> opened(new X11Connection(connection, display, defaultScreen));
    if (!opened->Negotiate(deadline)) return kNoDisplay;
    *out = std::move(opened);
    return S_OK;
}

X11Connection::X11Connection(xcb_connection_t* connection, std::string displayName, int defaultScreen)
    : connection_(connection), displayName_(std::move(displayName)), defaultScreen_(defaultScreen) {}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

int X11Connection::screenCount() const { return xcb_setup_roots_length(xcb_get_setup(connection_)); }

const xcb_screen_t* X11Connection::Screen(int index) const {
    if (index < 0) return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Stops early when the screens run out: with 2 screens, index 1 ends with rem 1, but index 2
    // or 7 with rem 0, which gives null.
    for (int i = 0; i < index && it.rem > 0; ++i) xcb_screen_next(&it);
    return it.rem > 0 ? it.data : nullptr;
}

std::string X11Connection::Vendor() const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    return std::string(xcb_setup_vendor(setup), static_cast<size_t>(xcb_setup_vendor_length(setup)));
}

X11EventClaim X11Connection::ClaimEvents() {
    if (eventsClaimed_) return X11EventClaim();
    eventsClaimed_ = true;
    return X11EventClaim(&eventsClaimed_);
}

// All extension queries go out at once and are answered by one round trip;
// then the versions, which a client must announce before the extensions'
// other requests, in a second.
bool X11Connection::Negotiate(MonotonicDeadline deadline) {
    for (xcb_extension_t* extension : kExtensions) xcb_prefetch_extension_data(connection_, extension);
    if (!Sync(deadline)) return false;
    NegotiateVersions(deadline);
    return !Broken();
}

void X11Connection::NegotiateVersions(MonotonicDeadline deadline) {
    xcb_connection_t* c = connection_;
    const xcb_query_extension_reply_t* damage = Extension(c, &xcb_damage_id);
    const xcb_query_extension_reply_t* shm = Extension(c, &xcb_shm_id);
    const xcb_query_extension_reply_t* randr = Extension(c, &xcb_randr_id);
    const xcb_query_extension_reply_t* xfixes = Extension(c, &xcb_xfixes_id);
    // XFixes first: DAMAGE's regions are XFixes regions. 2 is what regions
    // need; asking for 1.5 is what makes RandR answer monitor requests.
    xcb_xfixes_query_version_cookie_t xfixesAsked{};
    xcb_damage_query_version_cookie_t damageAsked{};
    xcb_shm_query_version_cookie_t shmAsked{};
    xcb_randr_query_version_cookie_t randrAsked{};
    // The version requests are all sent before the first wait, so they share a round trip; a
    // cookie left at zero is never awaited, because the same pointer guards both steps.
    if (xfixes) xfixesAsked = xcb_xfixes_query_version(c, 5, 0);
    if (damage) damageAsked = xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION);
    if (shm) shmAsked = xcb_shm_query_version(c);
    if (randr) randrAsked = xcb_randr_query_version(c, 1, 5);
    // 2.2: raw events come during grabs too.
    const xcb_query_extension_reply_t* input = Extension(c, &X11InputExtension());
    const unsigned int inputAsked = input ? X11QueryInputVersion(c, 2, 2) : 0;

    if (xfixes) {
        auto reply = Await<xcb_xfixes_query_version_reply_t>(xfixesAsked, deadline);
        if (reply) {
            xfixesEvent_ = xfixes->first_event;
            xfixesRegions_ = reply->major_version >= 2;
        }
    }
    if (damage && Await<xcb_damage_query_version_reply_t>(damageAsked, deadline)) {
        damageEvent_ = damage->first_event;
    }
    if (shm && Await<xcb_shm_query_version_reply_t>(shmAsked, deadline)) {
        shm_ = true;
        shmError_ = shm->first_error;
    }
    if (input) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        AwaitReply(inputAsked, deadline, &reply, &error);
        if (reply != nullptr && X11InputMajorVersion(reply) >= 2) inputOpcode_ = input->major_opcode;
        std::free(reply);
        std::free(error);
    }
    if (randr) {
        auto reply = Await<xcb_randr_query_version_reply_t>(randrAsked, deadline);
        if (reply) {
            randrEvent_ = randr->first_event;
            // HasRandrMonitors looks at the minor number alone, so a higher major is stored as 99:
            // 1.4 gives 4 and no monitors, 1.5 gives 5, 2.0 gives 99.
            randrMinor_ = reply->major_version > 1 ? 99 : reply->minor_version;
        }
    }
}

bool X11Connection::AwaitReply(unsigned int sequence, MonotonicDeadline deadline, void** reply,
                               xcb_generic_error_t** error) {
    *reply = nullptr;
    *error = nullptr;
    // xcb_poll_for_reply does not send what is buffered; without the flush the request might never
    // leave and the wait would run to its deadline.
    xcb_flush(connection_);
    // During a stall a deadline 500 ms away shrinks to 20 ms, while one with 5 ms left keeps its
    // 5.
    const MonotonicDeadline bound = stalledSince_ != 0 ? deadline.Min(MonotonicDeadline::In(kStalledWaitMs)) : deadline;
    for (;;) {
        if (xcb_poll_for_reply(connection_, sequence, reply, error) != 0) {
            stalledSince_ = 0;
            return true;
        }
        if (Broken()) return false;
        if (bound.Passed()) break;
        WaitReadable(bound);
    }
    xcb_discard_reply(connection_, sequence);
    // Only the first miss is recorded, so StalledMs counts from the start of the stall: misses at
    // 1000 and 1020 keep 1000.
    if (stalledSince_ == 0) stalledSince_ = MonotonicDeadline::NowMs();
    return false;
}

bool X11Connection::Sync(MonotonicDeadline deadline) {
    // The server handles a connection's requests in order, so an answer to this query, which
    // changes nothing, shows that the earlier ones are done.
    return static_cast<bool>(Await<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_), deadline));
}

bool X11Connection::Check(std::initializer_list<xcb_void_cookie_t> cookies, MonotonicDeadline deadline) {
    if (!Sync(deadline)) return false;
    bool succeeded = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Known complete now: this only reads what has come.
        xcb_poll_for_reply(connection_, cookie.sequence, &reply, &error);
        succeeded = succeeded && error == nullptr;
        std::free(reply);
        std::free(error);
    }
    // A connection that broke leaves no error object, hence the separate test.
    return succeeded && !Broken();
}

void X11Connection::WaitReadable(MonotonicDeadline deadline) const {
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    const int64_t left = deadline.LeftMs();
    // poll would take a negative timeout as no limit at all. An early wake, by a signal or an
    // event, is left to the caller, which must test its condition again.
    if (left <= 0) return;
    poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
}
