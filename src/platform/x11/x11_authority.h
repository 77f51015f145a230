#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/monotonic_deadline.h"

// The X authority file, read by the provider itself rather than by libXau,
// whose reader has no bound: a file that never ends (a device, a FIFO that
// nobody writes) would hold the connection set-up forever. Here the file
// must be a regular file of at most kX11AuthorityMaxBytes, read before a
// deadline; anything else is refused, with the reason.

// Far beyond any real authority file (an entry is some tens of bytes).
inline constexpr size_t kX11AuthorityMaxBytes = size_t{1} << 20;

// Connection families of the authority file, as the X protocol numbers
// them.
inline constexpr uint16_t kX11FamilyInternet = 0;
inline constexpr uint16_t kX11FamilyInternet6 = 6;
inline constexpr uint16_t kX11FamilyLocal = 256;
inline constexpr uint16_t kX11FamilyWild = 65535;

// What a connection presents to the server: an authorisation protocol's
// name and its data.
struct X11Cookie {
    std::string name;
    std::string data;
};

// XAUTHORITY when it is set (even empty), else $HOME/.Xauthority; empty
// when neither is known.
std::string X11AuthorityPath();

struct X11AuthorityRead {
    enum class Status {
        kRead,     // `bytes` holds the file
        kMissing,  // no file to read (absent, unreadable): no authorisation
        kRefused,  // a file that must not be used; `reason` says why
    };
    Status status = Status::kMissing;
    std::string bytes;
    std::string reason;
};

// Reads the authority file at `path`, giving up at `deadline`. Opening
// never waits (a FIFO without a writer included); only a regular file is
// read, and only up to kX11AuthorityMaxBytes.
X11AuthorityRead ReadX11Authority(const std::string& path, MonotonicDeadline deadline);

// The MIT-MAGIC-COOKIE-1 entry that xcb would send for a connection of
// `family` to `address`, display `number`, from the bytes of an authority
// file: the first entry that matches, where a wild family matches any
// address and an empty display number any display. A damaged entry ends
// the search, as it ends libXau's.
std::optional<X11Cookie> FindX11Cookie(const std::string& file, uint16_t family, const std::string& address,
                                       const std::string& number);
