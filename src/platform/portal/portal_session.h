#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/monotonic_deadline.h"
#include "platform/dxgi.h"

// One stream the portal started: a PipeWire node showing one monitor, with
// the monitor's place and size in the compositor's logical space where the
// portal tells them.
struct PortalStreamInfo {
    uint32_t node = 0;
    bool placeKnown = false;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// How the pointer reaches the frames: as metadata beside them (seen by
// getPointer), drawn into them, or not at all.
enum class PortalCursorMode : uint32_t { kHidden = 1, kEmbedded = 2, kMetadata = 4 };
const char* CursorModeName(PortalCursorMode mode);

// A screen-cast session of the desktop portal (org.freedesktop.portal.
// ScreenCast on the session bus, through sd-bus): CreateSession,
// SelectSources for a monitor, Start (where the portal shows its
// permission dialog, unless a restore token stands in for it) and
// OpenPipeWireRemote, which hands out the PipeWire connection the streams
// are read through.
//
// Each portal call answers with a Request object whose Response signal
// carries the outcome; its match is in place before the call is made, so
// that no answer is missed. Every wait has a bound: a method's reply
// kReplyMs, a Response kResponseMs, Start's Response (the dialog, which a
// person answers) kDialogMs, or QUILLMERE_PORTAL_DIALOG_MS when set. A
// request left unanswered is closed.
//
// The session lives until the object ends (which closes it) or the portal
// closes it (Session::Closed: the user stopped sharing); ClosedByPortal()
// says so once Process() has seen the signal. Not thread-safe: the module
// makes its platform calls one at a time.
class PortalSession {
public:
    static constexpr int64_t kReplyMs = 3000;
    static constexpr int64_t kResponseMs = 5000;
    static constexpr int64_t kDialogMs = 120000;

    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // The whole dance. kPortalRefusedByUser when the user refused the dialog,
    // DXGI_ERROR_NOT_CURRENTLY_AVAILABLE with no portal or none that
    // answers in time, DXGI_ERROR_UNSUPPORTED with one that cannot cast a
    // monitor; the words in PortalFailure().
    static HRESULT Open(std::unique_ptr<PortalSession>* session);

    const std::vector<PortalStreamInfo>& streams() const { return streams_; }
    PortalCursorMode cursorMode() const { return cursorMode_; }
    // The PipeWire connection OpenPipeWireRemote gave; taking it hands it
    // over (-1 after).
    int TakePipeWireFd();
    // Whether the portal's Start used a restore token (no dialog shown).
    bool restored() const { return restored_; }

    // Dispatches what the bus sent, without waiting.
    void Process();
    bool ClosedByPortal() const { return closed_; }

    // A Request's outcome.
    struct Response;

private:
    PortalSession() = default;
    HRESULT Connect();
    HRESULT ReadCapabilities();
    HRESULT Create();
    HRESULT Select();
    HRESULT StartCast();
    HRESULT OpenRemote();
    HRESULT Request(const char* method, const char* what, int64_t responseMs,
                    const std::function<int(sd_bus_message*, const char* token)>& arguments, Response* response);
    HRESULT Failed(HRESULT result, const std::string& what);
    std::string NewToken(const char* kind);

    sd_bus* bus_ = nullptr;
    sd_bus_slot* closedSlot_ = nullptr;
    std::string sender_;
    std::string sessionPath_;
    uint32_t version_ = 0;
    uint32_t sourceTypes_ = 0;
    uint32_t cursorModes_ = 0;
    PortalCursorMode cursorMode_ = PortalCursorMode::kHidden;
    std::vector<PortalStreamInfo> streams_;
    int pipewireFd_ = -1;
    bool restored_ = false;
    bool closed_ = false;
    uint32_t tokens_ = 0;
};
