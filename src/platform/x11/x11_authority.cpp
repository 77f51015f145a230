/*
 * Finds the cookie for a connection to an X display. X11AuthorityPath picks the file,
 * ReadX11Authority loads it whole within bounds of size and time, and FindX11Cookie walks the
 * loaded bytes until an entry matches. A read ends in one of three ways: a default result when the
 * file cannot be opened, a refusal with its reason, or the bytes.
 */
#include "platform/x11/x11_authority.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
// Bytes read at a time; the deadline is looked at between reads.
constexpr size_t kReadChunk = 64 * 1024;

// Owns a descriptor and closes it on every way out of the scope; a copy would close it twice.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

X11AuthorityRead Refused(std::string reason) {
    X11AuthorityRead read;
    read.status = X11AuthorityRead::Status::kRefused;
    read.reason = std::move(reason);
    return read;
}

std::string TooLarge(size_t bytes) {
    return "it is larger than 1 MB (" + std::to_string(bytes) + " bytes)";
}

// Reads `fd` to its end into `bytes`, at most kX11AuthorityMaxBytes + 1 of
// them (one more tells a file that grew past the bound); an empty reason
// when that went well.
std::string ReadAll(int fd, MonotonicDeadline deadline, std::string* bytes) {
    for (;;) {
        if (bytes->size() > kX11AuthorityMaxBytes) return TooLarge(bytes->size());
        if (deadline.Passed()) return "it was not read within the connection's deadline";
        const size_t had = bytes->size();
        // Asks for at most one byte beyond the bound; if that byte arrives, the check at the top
        // of the loop refuses the file.
        const size_t want = std::min(kReadChunk, kX11AuthorityMaxBytes + 1 - had);
        bytes->resize(had + want);
        const ssize_t n = read(fd, &(*bytes)[had], want);
        // Saved at once, before another call can change errno.
        const int error = errno;
        // Cuts off what read() did not fill: 100 bytes out of a 65536-byte chunk leave had + 100,
        // an error leaves had.
        bytes->resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n == 0) return {};
        if (n > 0 || error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // A locked file: a short pause, then again within the deadline.
            poll(nullptr, 0, 1);
            continue;
        }
        return std::string("it could not be read: ") + std::strerror(error);
    }
}

// The authority file's fields: a big-endian 16-bit family, then four
// counted strings (a big-endian 16-bit length and the bytes).
class EntryReader {
public:
    explicit EntryReader(const std::string& file) : file_(file) {}

    bool More() const { return at_ < file_.size(); }
    bool Short(uint16_t* value) {
        // at_ never passes the end, so the subtraction cannot wrap. The bytes 0x01 0x00 give 256.
        if (file_.size() - at_ < 2) return false;
        *value = static_cast<uint16_t>((static_cast<unsigned char>(file_[at_]) << 8) |
                                       static_cast<unsigned char>(file_[at_ + 1]));
        at_ += 2;
        return true;
    }
    bool Counted(std::string* value) {
        uint16_t length = 0;
        // A failure may leave at_ behind the length already read, so the reader is of no use after
        // a false.
        if (!Short(&length) || file_.size() - at_ < length) return false;
        value->assign(file_, at_, length);
        at_ += length;
        return true;
    }

private:
    // A reference, not a copy: the string has to outlive the reader.
    const std::string& file_;
    size_t at_ = 0;
};

struct Entry {
    uint16_t family = 0;
    std::string address, number, name, data;
};

bool ReadEntry(EntryReader& reader, Entry* entry) {
    // && keeps the fields in file order and stops at the first one cut short.
    return reader.Short(&entry->family) && reader.Counted(&entry->address) && reader.Counted(&entry->number) &&
           reader.Counted(&entry->name) && reader.Counted(&entry->data);
}

bool Matches(const Entry& entry, uint16_t family, const std::string& address, const std::string& number) {
    // A wild family on either side skips the address; an empty number on either side fits every
    // display. Number "1" thus matches entries with "1" or none, but not "0".
    const bool place = family == kX11FamilyWild || entry.family == kX11FamilyWild ||
                       (entry.family == family && entry.address == address);
    const bool display = number.empty() || entry.number.empty() || entry.number == number;
    return place && display && entry.name == kCookieName;
}

}  // namespace

std::string X11AuthorityPath() {
    if (const char* named = std::getenv("XAUTHORITY")) return named;
    const char* home = std::getenv("HOME");
    if (home == nullptr) return {};
    const std::string folder = home;
    // A home of "/" gives "/.Xauthority", not "//.Xauthority".
    return (folder == "/" ? std::string() : folder) + "/.Xauthority";
}

X11AuthorityRead ReadX11Authority(const std::string& path, MonotonicDeadline deadline) {
    // O_NONBLOCK keeps open() from hanging on a FIFO without a writer, before the type check below
    // can refuse it.
    File file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Without a file to read, the connection goes without authorisation,
    // as xcb's would: many servers let local clients in without one.
    if (file.fd() < 0) return X11AuthorityRead{};
    struct stat about {};
    // Examines the open descriptor, not the path, so the file checked is the file read.
    if (fstat(file.fd(), &about) != 0) return Refused(std::string("it could not be examined: ") + std::strerror(errno));
    if (!S_ISREG(about.st_mode)) return Refused("it is not a regular file");
    if (about.st_size > static_cast<off_t>(kX11AuthorityMaxBytes)) {
        return Refused(TooLarge(static_cast<size_t>(about.st_size)));
    }
    X11AuthorityRead read;
    read.bytes.reserve(static_cast<size_t>(about.st_size));
    read.reason = ReadAll(file.fd(), deadline, &read.bytes);
    if (!read.reason.empty()) return Refused(std::move(read.reason));
    read.status = X11AuthorityRead::Status::kRead;
    return read;
}

std::optional<X11Cookie> FindX11Cookie(const std::string& file, uint16_t family, const std::string& address,
                                       const std::string& number) {
    EntryReader reader(file);
    Entry entry;
    // The first match wins. A truncated entry ends the search, but the entries before it have been
    // tried.
    while (reader.More() && ReadEntry(reader, &entry)) {
        if (Matches(entry, family, address, number)) return X11Cookie{entry.name, entry.data};
    }
    return std::nullopt;
}
