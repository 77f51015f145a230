/*
 * Sets up a screen cast over sd-bus, from the bus connection to the PipeWire descriptor. Open runs
 * the steps in a fixed order, as later ones use what earlier ones left in the members: the sender
 * name for request paths, the version and cursor mode for the options, the session path for the
 * calls after Create. Create, Select and StartCast go through Request, which dispatches the bus
 * until a Response signal arrives; ReadCapabilities and OpenRemote need only the method's reply
 * and use Call directly. Afterwards Process must be called for a closed session to be noticed.
 */
#include "platform/portal/portal_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/portal/portal_bus_message.h"
#include "platform/portal/portal_failure.h"
#include "platform/portal/portal_token_store.h"

namespace {

constexpr char kDestination[] = "org.freedesktop.portal.Desktop";
constexpr char kObject[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";

// A bit, tested in AvailableSourceTypes and sent as the `types` option.
constexpr uint32_t kMonitorSource = 1;
constexpr uint32_t kPersistUntilRevoked = 2;
// The Response codes: granted, refused by the user, ended otherwise.
constexpr uint32_t kResponseCancelled = 1;

// sd-bus counts in microseconds: 3000 ms becomes 3000000.
uint64_t Usec(int64_t ms) { return static_cast<uint64_t>(ms) * 1000; }

// Takes the variable only if all of it is a positive number: "30000" is used, while "30s", "0" and
// "-5" fall back to kDialogMs.
int64_t DialogMs() {
    const char* text = std::getenv("QUILLMERE_PORTAL_DIALOG_MS");
    if (text == nullptr || text[0] == '\0') return PortalSession::kDialogMs;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && ms > 0 ? ms : PortalSession::kDialogMs;
}

// Prefers the error the other side sent, with its message if it has one; a purely local failure
// has none, and its negative errno is put into words instead.
std::string BusError(const sd_bus_error& error, int r) {
    if (sd_bus_error_is_set(&error)) {
        return std::string(error.name) + (error.message != nullptr ? std::string(": ") + error.message : "");
    }
    return std::strerror(r < 0 ? -r : r);
}

// A method call on the portal with a bound on its reply.
int Call(sd_bus* bus, sd_bus_message* call, int64_t ms, sd_bus_message** reply, std::string* why) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call(bus, call, Usec(ms), &error, reply);
    // `why` is written only when the call fails, so a caller's preset text survives if the message
    // could not even be built and Call was skipped.
    if (r < 0) *why = r == -ETIMEDOUT ? "no reply within " + std::to_string(ms) + " ms" : BusError(error, r);
    sd_bus_error_free(&error);
    return r;
}

// Returns 1 for a value it consumed, as distinct from the 0 the dictionary callbacks return for a
// key they leave unread.
int ReadPair(sd_bus_message* message, int32_t* a, int32_t* b) {
    int r = sd_bus_message_enter_container(message, 'v', "(ii)");
    if (r >= 0) r = sd_bus_message_read(message, "(ii)", a, b);
    if (r >= 0) r = sd_bus_message_exit_container(message);
    return r < 0 ? r : 1;
}

// Reads the inside of one (ua{sv}) struct, which the caller has entered and leaves again.
int ReadStream(sd_bus_message* message, PortalStreamInfo* stream) {
    int r = sd_bus_message_read_basic(message, 'u', &stream->node);
    if (r < 0) return r;
    bool placed = false;
    r = portal_bus::ReadDictionary(message, [&](const std::string& key) {
        if (key == "position") {
            placed = true;
            return ReadPair(message, &stream->x, &stream->y);
        }
        if (key == "size") return ReadPair(message, &stream->width, &stream->height);
        return 0;
    });
    // A position without a size makes no rectangle, so both are needed: (1920, 0) alone leaves
    // placeKnown false, and the output then falls back to the origin and the stream's size.
    stream->placeKnown = placed && stream->width > 0 && stream->height > 0;
    return r;
}

int ReadStreams(sd_bus_message* message, std::vector<PortalStreamInfo>* streams) {
    int r = sd_bus_message_enter_container(message, 'v', "a(ua{sv})");
    if (r >= 0) r = sd_bus_message_enter_container(message, 'a', "(ua{sv})");
    // Entering returns 0 at the end of the array, which ends the loop without counting as an
    // error. Each struct must be left before the next can be entered.
    while (r >= 0 && (r = sd_bus_message_enter_container(message, 'r', "ua{sv}")) > 0) {
        PortalStreamInfo stream;
        r = ReadStream(message, &stream);
        if (r >= 0) r = sd_bus_message_exit_container(message);
        streams->push_back(stream);
    }
    if (r >= 0) r = sd_bus_message_exit_container(message);
    if (r >= 0) r = sd_bus_message_exit_container(message);
    return r < 0 ? r : 1;
}

// A string read from a variant that may hold an object path instead.
int ReadText(sd_bus_message* message, std::string* text) {
    const char* value = nullptr;
    int r = sd_bus_message_enter_container(message, 'v', "s");
    // A failed enter leaves the read position where it was, so the same variant can be tried again
    // as an object path.
    if (r < 0) {
        r = sd_bus_message_enter_container(message, 'v', "o");
        if (r < 0) return r;
        r = sd_bus_message_read_basic(message, 'o', &value);
    } else {
        r = sd_bus_message_read_basic(message, 's', &value);
    }
    if (r >= 0) r = sd_bus_message_exit_container(message);
    // The value points into the message, so it is copied while the message still lives.
    if (r >= 0 && value != nullptr) *text = value;
    return r < 0 ? r : 1;
}

}  // namespace

// Filled by the signal handler in Request. It holds its own reference on the message, so that the
// results can be read after dispatching has ended, and it must outlive the match slots, which
// point to it.
struct PortalSession::Response {
    bool answered = false;
    uint32_t code = 0;
    sd_bus_message* results = nullptr;  // at the results, a{sv}
    ~Response() { sd_bus_message_unref(results); }
};

const char* CursorModeName(PortalCursorMode mode) {
    switch (mode) {
    case PortalCursorMode::kMetadata: return "metadata";
    case PortalCursorMode::kEmbedded: return "embedded";
    case PortalCursorMode::kHidden: break;
    }
    return "hidden";
}

// Writes `*session` only on success. When a step fails, the half-built object is destroyed on
// return, and its destructor releases whatever the earlier steps had opened.
HRESULT PortalSession::Open(std::unique_ptr<PortalSession>* session) {
    std::unique_ptr<PortalSession> opened(new PortalSession());
    HRESULT hr = opened->Connect();
    if (SUCCEEDED(hr)) hr = opened->ReadCapabilities();
    if (SUCCEEDED(hr)) hr = opened->Create();
    if (SUCCEEDED(hr)) hr = opened->Select();
    if (SUCCEEDED(hr)) hr = opened->StartCast();
    if (SUCCEEDED(hr)) hr = opened->OpenRemote();
    if (FAILED(hr)) return hr;
    *session = std::move(opened);
    return S_OK;
}

PortalSession::~PortalSession() {
    // Still set only if nobody took the descriptor.
    if (pipewireFd_ >= 0) close(pipewireFd_);
    if (bus_ == nullptr) return;
    // With no path there is nothing to close, and a session the portal has closed no longer exists
    // on its side.
    if (!sessionPath_.empty() && !closed_) {
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus_, &call, kDestination, sessionPath_.c_str(), kSessionInterface,
                                           "Close") >= 0) {
            // Nobody waits for an answer, so the destructor does not block on one.
            sd_bus_message_set_expect_reply(call, 0);
            sd_bus_send(bus_, call, nullptr);
        }
        sd_bus_message_unref(call);
    }
    sd_bus_slot_unref(closedSlot_);
    // Flushing before the close pushes out a Close call that is still queued; dropping the bus
    // without it could lose the call.
    sd_bus_flush_close_unref(bus_);
}

HRESULT PortalSession::Failed(HRESULT result, const std::string& what) {
    return PortalFail(result, "the desktop portal's screen cast failed: " + what);
}

HRESULT PortalSession::Connect() {
    const int r = sd_bus_open_user(&bus_);
    if (r < 0) {
        // The destructor takes a null bus as a sign that there is no session or slot to release.
        bus_ = nullptr;
        return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE,
                      std::string("no session bus: ") + std::strerror(-r));
    }
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus_, &unique) < 0 || unique == nullptr) {
        return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "the session bus did not name this connection");
    }
    // ":1.42" becomes "1_42" in the portal's request paths.
    for (const char* c = unique; *c != '\0'; ++c) {
        if (*c == ':') continue;
        sender_ += *c == '.' ? '_' : *c;
    }
    return S_OK;
}

// Fetches all properties in one round trip. One the portal does not report keeps its 0: without a
// version, Select leaves out the newer options, and without source types the portal counts as
// unable to cast a monitor.
HRESULT PortalSession::ReadCapabilities() {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, kDestination, kObject, "org.freedesktop.DBus.Properties",
                                           "GetAll");
    if (r >= 0) r = sd_bus_message_append(call, "s", kScreenCast);
    std::string why = "cannot ask";
    if (r >= 0) r = Call(bus_, call, kReplyMs, &reply, &why);
    sd_bus_message_unref(call);
    if (r < 0) return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "no ScreenCast portal (" + why + ")");
    r = portal_bus::ReadDictionary(reply, [&](const std::string& key) {
        if (key == "version") return portal_bus::ReadVariant(reply, 'u', &version_);
        if (key == "AvailableSourceTypes") return portal_bus::ReadVariant(reply, 'u', &sourceTypes_);
        if (key == "AvailableCursorModes") return portal_bus::ReadVariant(reply, 'u', &cursorModes_);
        return 0;
    });
    sd_bus_message_unref(reply);
    if (r < 0) return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "the portal's properties could not be read");
    if ((sourceTypes_ & kMonitorSource) == 0) return Failed(DXGI_ERROR_UNSUPPORTED, "the portal casts no monitor");
    // The pointer as metadata where offered (getPointer sees it), else
    // drawn into the frames, else not at all.
    if ((cursorModes_ & static_cast<uint32_t>(PortalCursorMode::kMetadata)) != 0) {
        cursorMode_ = PortalCursorMode::kMetadata;
    } else if ((cursorModes_ & static_cast<uint32_t>(PortalCursorMode::kEmbedded)) != 0) {
        // Modes 7 (1, 2 and 4) choose metadata and 3 chooses embedded; with 1 alone the member
        // keeps its initial kHidden.
        cursorMode_ = PortalCursorMode::kEmbedded;
    }
    return S_OK;
}

// The counter is shared by all sessions of the process and the process id tells processes apart,
// so no token repeats while the process runs: "quillmere_request_4711_1", then
// "quillmere_session_4711_2".
std::string PortalSession::NewToken(const char* kind) {
    static std::atomic<uint32_t> counter{0};
    return std::string("quillmere_") + kind + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Makes one portal call and waits for its Response signal. `arguments` must put the given token
// into the options as handle_token, since the watched path is built from it: sender 1_42 and token
// T give /org/freedesktop/portal/desktop/request/1_42/T. `what` only words the failures. On S_OK,
// the results in `response` are ready to be read as a dictionary.
HRESULT PortalSession::Request(const char* method, const char* what, int64_t responseMs,
                               const std::function<int(sd_bus_message*, const char* token)>& arguments,
                               Response* response) {
    const std::string token = NewToken("request");
    const std::string path = std::string(kObject) + "/request/" + sender_ + "/" + token;
    static const sd_bus_message_handler_t answered = [](sd_bus_message* message, void* data, sd_bus_error*) {
        auto* response = static_cast<Response*>(data);
        // Two matches may be in place, so a second signal must not overwrite the results, whose
        // first reference would then leak.
        if (response->answered) return 0;
        if (sd_bus_message_read_basic(message, 'u', &response->code) < 0) return 0;
        response->answered = true;
        // Reading the code has moved the message on to the results. The extra reference keeps it
        // alive once sd_bus_process returns and drops its own.
        response->results = sd_bus_message_ref(message);
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    sd_bus_slot* handleSlot = nullptr;
    int r = sd_bus_match_signal(bus_, &slot, nullptr, path.c_str(), kRequest, "Response", answered, response);
    if (r < 0) return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, std::string("cannot watch ") + what);

    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_call(bus_, &call, kDestination, kObject, kScreenCast, method);
    if (r >= 0) r = arguments(call, token.c_str());
    std::string why = "cannot call";
    if (r >= 0) r = Call(bus_, call, kReplyMs, &reply, &why);
    sd_bus_message_unref(call);
    const char* handle = nullptr;
    if (r >= 0) r = sd_bus_message_read_basic(reply, 'o', &handle);
    // An older portal may answer with a request path of its own making.
    if (r >= 0 && handle != nullptr && path != handle) {
        sd_bus_match_signal(bus_, &handleSlot, nullptr, handle, kRequest, "Response", answered, response);
    }
    // `handle` points into the reply, so the path is copied before the reply is released. The
    // timeout below needs it to close the request.
    const std::string requestPath = handle != nullptr ? handle : path;
    sd_bus_message_unref(reply);
    if (r < 0) {
        sd_bus_slot_unref(slot);
        return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, std::string(method) + ": " + why);
    }

    // The time starts after the method's reply, so a call can take both bounds together: 3000 ms
    // for the reply and then 5000 ms for the Response. A signal that arrived while Call was
    // waiting is still queued, and the loop below dispatches it.
    const MonotonicDeadline deadline = MonotonicDeadline::In(responseMs);
    while (!response->answered) {
        r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        // More messages may be queued, so waiting starts only once nothing is left. The deadline
        // too is checked only then, so an answer that has already arrived still counts when time
        // is up.
        if (r > 0) continue;
        if (deadline.Passed()) break;
        sd_bus_wait(bus_, Usec(deadline.LeftMs()));
    }
    // Both matches go before the function returns, since `response` lives on the caller's stack
    // and a late signal would write to it after its end.
    sd_bus_slot_unref(slot);
    sd_bus_slot_unref(handleSlot);
    if (!response->answered) {
        // Closing the request ends its user interaction, so a dialog does not stay on screen after
        // the caller has given up.
        sd_bus_message* close = nullptr;
        if (sd_bus_message_new_method_call(bus_, &close, kDestination, requestPath.c_str(), kRequest, "Close") >= 0) {
            sd_bus_message_set_expect_reply(close, 0);
            sd_bus_send(bus_, close, nullptr);
        }
        sd_bus_message_unref(close);
        return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, std::string("the portal did not answer ") + what +
                                                              " within " + std::to_string(responseMs) + " ms");
    }
    if (response->code == kResponseCancelled) {
        return Failed(kPortalRefusedByUser, std::string("the user refused ") + what);
    }
    // Any other nonzero code, such as 2, is not taken as the user's refusal, so it does not rule
    // out a later attempt.
    if (response->code != 0) {
        return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, std::string("the portal ended ") + what);
    }
    return S_OK;
}

// Asks for a session and starts watching for its end. The path used from here on is the one the
// portal returns, not one built from the session token.
HRESULT PortalSession::Create() {
    Response response;
    const std::string sessionToken = NewToken("session");
    HRESULT hr = Request("CreateSession", "the session", kResponseMs, [&](sd_bus_message* m, const char* token) {
        int r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = portal_bus::AppendEntry(m, "handle_token", 's', token);
        if (r >= 0) r = portal_bus::AppendEntry(m, "session_handle_token", 's', sessionToken.c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    }, &response);
    if (FAILED(hr)) return hr;
    // The result is not checked here: an unreadable answer and one without a handle both leave the
    // path empty, which the next check catches.
    portal_bus::ReadDictionary(response.results, [&](const std::string& key) {
        return key == "session_handle" ? ReadText(response.results, &sessionPath_) : 0;
    });
    if (sessionPath_.empty()) return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "CreateSession gave no session");
    static const sd_bus_message_handler_t closed = [](sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<PortalSession*>(data)->closed_ = true;
        return 0;
    };
    // The slot keeps `this`, so the object must stay at its address. Open moves only the pointer
    // to it, and the destructor releases the slot. The handler runs only while the bus is being
    // dispatched, in Request or Process.
    sd_bus_match_signal(bus_, &closedSlot_, nullptr, sessionPath_.c_str(), kSessionInterface, "Closed", closed, this);
    return S_OK;
}

HRESULT PortalSession::Select() {
    Response response;
    const std::string restore = PortalTokenStore::Instance().Next();
    // Restore tokens need version 4 of the interface. With an older portal the stored token is not
    // sent and restored_ stays false, so StartCast does not treat it as spent.
    restored_ = version_ >= 4 && !restore.empty();
    return Request("SelectSources", "the choice of monitor", kResponseMs, [&](sd_bus_message* m, const char* token) {
        const uint32_t types = kMonitorSource;
        // An int, not a bool, because sd-bus reads a boolean through an int pointer and would read
        // past a one-byte value.
        const int multiple = 0;
        const uint32_t cursor = static_cast<uint32_t>(cursorMode_);
        const uint32_t persist = kPersistUntilRevoked;
        int r = sd_bus_message_append_basic(m, 'o', sessionPath_.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = portal_bus::AppendEntry(m, "handle_token", 's', token);
        if (r >= 0) r = portal_bus::AppendEntry(m, "types", 'u', &types);
        if (r >= 0) r = portal_bus::AppendEntry(m, "multiple", 'b', &multiple);
        // Options are sent only to versions that know them: version 1 gets neither cursor_mode nor
        // persist_mode, 2 and 3 get the first, and 4 and up get both.
        if (r >= 0 && version_ >= 2) r = portal_bus::AppendEntry(m, "cursor_mode", 'u', &cursor);
        if (r >= 0 && version_ >= 4) r = portal_bus::AppendEntry(m, "persist_mode", 'u', &persist);
        if (r >= 0 && restored_) r = portal_bus::AppendEntry(m, "restore_token", 's', restore.c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    }, &response);
}

// Starts the cast and collects its streams and the next restore token. The streams' node ids are
// meaningful only on the connection OpenRemote fetches afterwards.
HRESULT PortalSession::StartCast() {
    Response response;
    const int64_t dialogMs = DialogMs();
    HRESULT hr = Request("Start", "the screen cast", dialogMs, [&](sd_bus_message* m, const char* token) {
        int r = sd_bus_message_append(m, "os", sessionPath_.c_str(), "");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = portal_bus::AppendEntry(m, "handle_token", 's', token);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    }, &response);
    if (FAILED(hr)) return hr;
    std::string restore;
    const int r = portal_bus::ReadDictionary(response.results, [&](const std::string& key) {
        if (key == "streams") return ReadStreams(response.results, &streams_);
        if (key == "restore_token") return ReadText(response.results, &restore);
        return 0;
    });
    if (r < 0) return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "Start's answer could not be read");
    // The token given was spent either way; the new one replaces it.
    if (!restore.empty() || restored_) PortalTokenStore::Instance().Keep(restore);
    // Checked after the token is kept, so that a new token is not lost when the answer holds no
    // stream.
    if (streams_.empty()) return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "Start gave no stream");
    return S_OK;
}

// This method answers in its reply, with no Request object, so a plain Call is enough.
HRESULT PortalSession::OpenRemote() {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, kDestination, kObject, kScreenCast, "OpenPipeWireRemote");
    // The 0 is the number of entries in the options dictionary, which is empty.
    if (r >= 0) r = sd_bus_message_append(call, "oa{sv}", sessionPath_.c_str(), 0);
    std::string why = "cannot call";
    if (r >= 0) r = Call(bus_, call, kReplyMs, &reply, &why);
    sd_bus_message_unref(call);
    if (r < 0) return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "OpenPipeWireRemote: " + why);
    int fd = -1;
    r = sd_bus_message_read_basic(reply, 'h', &fd);
    // The message owns its descriptor.
    if (r >= 0) pipewireFd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Released only after the copy is made, since this closes the message's own descriptor. The
    // copy is numbered 3 or higher, clear of the standard streams, and does not pass to programs
    // the process executes.
    sd_bus_message_unref(reply);
    if (pipewireFd_ < 0) return Failed(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "OpenPipeWireRemote gave no connection");
    return S_OK;
}

// The caller must close what it gets; if the member kept the number, the destructor would close it
// a second time.
int PortalSession::TakePipeWireFd() {
    const int fd = pipewireFd_;
    pipewireFd_ = -1;
    return fd;
}

// Handles at most 64 steps a call, so a flood of signals cannot hold up the caller; the rest waits
// for the next call. An empty queue or an error ends the loop sooner.
void PortalSession::Process() {
    if (bus_ == nullptr) return;
    for (int i = 0; i < 64 && sd_bus_process(bus_, nullptr) > 0; ++i) {
    }
}
