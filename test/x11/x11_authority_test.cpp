// The provider's own reader of X authority files: which files it refuses,
// and which cookie it picks, entry by entry as libXau would.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/x11/x11_authority.h"

namespace {

using Status = X11AuthorityRead::Status;

// Puts a two-byte length, high byte first, before the text, so "host" becomes 00 04 followed by
// its four letters. The length holds at most 65535.
std::string Counted(const std::string& text) {
    // The braces with two chars select the initializer-list constructor, so the string is exactly
    // these two bytes. Parentheses would mean a count and a fill character.
    return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)} + text;
}

// Builds one entry as the family in two bytes, high byte first, and then four counted fields in
// fixed order. For the family, "host", "3", the cookie name and "mine" that is 2 + 6 + 3 + 20 + 6
// = 37 bytes.
std::string Entry(uint16_t family, const std::string& address, const std::string& number,
                  const std::string& name, const std::string& data) {
    return std::string{static_cast<char>(family >> 8), static_cast<char>(family & 0xFF)} + Counted(address) +
           Counted(number) + Counted(name) + Counted(data);
}

const std::string kCookie = "MIT-MAGIC-COOKIE-1";

std::string Cookie(uint16_t family, const std::string& address, const std::string& number, const std::string& data) {
    return Entry(family, address, number, kCookie, data);
}

TEST(AuthorityEntries, TheFirstMatchingCookieIsTaken) {
    const uint16_t local = kX11FamilyLocal;
    // Differs from the wanted entry in its address alone. The cases use it both by itself and as a
    // well-formed entry that must be stepped over to reach what follows.
    const std::string other = Cookie(local, "elsewhere", "3", "other");
    struct Case {
        const char* what;
        std::string file;
        const char* data;  // null: no cookie
    };
    // The damaged entry is cut at 20 of its 37 bytes: family, address and number take 11, the
    // name's length 2, so only 7 of the name's 18 letters remain. The bytes 01 00 FF FF announce
    // an address of 65535 bytes, far more than follows, so no start of a next entry can be found.
    const Case cases[] = {
        {"an empty file", "", nullptr},
        {"this host and display", Cookie(local, "host", "3", "mine"), "mine"},
        {"another display", Cookie(local, "host", "4", "x"), nullptr},
        {"another host", other, nullptr},
        {"another family, same address", Cookie(kX11FamilyInternet, "host", "3", "x"), nullptr},
        {"a wild family matches any address", Cookie(kX11FamilyWild, "", "3", "wild"), "wild"},
        {"an empty display number matches any display", Cookie(local, "host", "", "any"), "any"},
        {"the first match wins", other + Cookie(local, "host", "3", "one") + Cookie(local, "host", "3", "two"), "one"},
        {"another protocol is passed over", Entry(local, "host", "3", "XDM-AUTHORIZATION-1", "x") +
                                                 Cookie(local, "host", "3", "after"), "after"},
        {"a damaged entry ends the search", Cookie(local, "host", "3", "mine").substr(0, 20), nullptr},
        {"entries after a damaged one are not read",
         other + std::string("\x01\x00\xFF\xFF", 4) + Cookie(local, "host", "3", "x"), nullptr},
        {"a truncated last entry leaves the match before it",
         Cookie(local, "host", "3", "mine") + std::string("\x01", 1), "mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The query is the same for every case; only the file's bytes vary.
        const auto found = FindX11Cookie(c.file, local, "host", "3");
        // A wrong presence ends the whole test. Past this line a found cookie implies that c.data
        // is not null, which the comparison of the data below relies on.
        ASSERT_EQ(found.has_value(), c.data != nullptr);
        if (found) {
            EXPECT_EQ(found->name, kCookie);
            EXPECT_EQ(found->data, c.data);
        }
    }
}

// A temporary folder, removed with what is in it.
class Folder {
public:
    Folder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qm-xauth-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~Folder() {
        // An empty path_ means that mkdtemp failed and there is nothing to remove.
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

TEST(AuthorityFile, OnlyABoundedRegularFileIsRead) {
    Folder folder;
    const std::string fifo = folder.File("fifo");
    // A plain blocking open of a FIFO for reading waits until a writer comes. No writer ever comes
    // here, so a reader that opened it that way would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = folder.File("huge");
    {
        const int fd = open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // 2 << 20 is 2097152, the byte count that the expected reason quotes.
        EXPECT_EQ(ftruncate(fd, 2 << 20), 0);  // sparse: no disk used
        close(fd);
    }
    const std::string limit = folder.File("limit");
    {
        const int fd = open(limit.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Exactly kX11AuthorityMaxBytes long, to show that the bound itself is still accepted.
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(kX11AuthorityMaxBytes)), 0);
        close(fd);
    }
    const std::string entry = Cookie(kX11FamilyLocal, "host", "0", "data");
    const std::string normal = folder.File("normal");
    {
        FILE* file = std::fopen(normal.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(entry.data(), 1, entry.size(), file);
        // Closing flushes the buffered bytes; before that the reader could find the file empty.
        std::fclose(file);
    }
    struct Case {
        const char* what;
        std::string path;
        Status status;
        // Looked up with find, so an empty string matches whatever reason was given and checks
        // nothing.
        const char* reason;  // part of it
    };
    const Case cases[] = {
        {"a regular file", normal, Status::kRead, ""},
        {"exactly the bound", limit, Status::kRead, ""},
        {"no such file", folder.File("absent"), Status::kMissing, ""},
        {"an empty path", "", Status::kMissing, ""},
        {"an endless device", "/dev/urandom", Status::kRefused, "it is not a regular file"},
        {"a FIFO nobody writes", fifo, Status::kRefused, "it is not a regular file"},
        {"a folder", "/tmp", Status::kRefused, "it is not a regular file"},
        {"a 2 MB file", huge, Status::kRefused, "it is larger than 1 MB (2097152 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh second, so a slow one takes nothing from the next.
        const X11AuthorityRead read = ReadX11Authority(c.path, MonotonicDeadline::In(1000));
        EXPECT_EQ(read.status, c.status);
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
        // Only this case has known contents to compare; the file at the bound is checked by its
        // size, which shows that it was not cut short.
        if (c.path == normal) {
            EXPECT_EQ(read.bytes, entry);
        }
        if (c.path == limit) {
            EXPECT_EQ(read.bytes.size(), kX11AuthorityMaxBytes);
        }
    }
}

TEST(AuthorityFile, APassedDeadlineRefusesTheRead) {
    // A deadline 0 ms ahead has been reached by the time it is looked at. The outcome must be a
    // refusal that names the deadline, not an empty successful read.
    const X11AuthorityRead read = ReadX11Authority("/etc/hostname", MonotonicDeadline::In(0));
    EXPECT_EQ(read.status, Status::kRefused);
    EXPECT_NE(read.reason.find("deadline"), std::string::npos) << read.reason;
}

// Saves an environment variable and puts it back.
class SavedVariable {
public:
    // Keeps the name as a pointer, so the name must outlive the object, as string literals do. The
    // value is copied, because a later setenv or unsetenv may invalidate what getenv returned.
    explicit SavedVariable(const char* name) : name_(name) {
        const char* value = std::getenv(name);
        // Tells an unset variable from one set to the empty string, which the destructor must
        // restore differently.
        had_ = value != nullptr;
        if (had_) value_ = value;
    }
    ~SavedVariable() {
        if (had_) setenv(name_, value_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string value_;
};

TEST(AuthorityFile, PathFromTheEnvironment) {
    // Both are saved before the loop changes them and restored when the test returns.
    SavedVariable authority("XAUTHORITY"), home("HOME");
    struct Case {
        const char* what;
        const char* authority;  // null: unset
        const char* home;
        const char* path;
    };
    // An empty XAUTHORITY gives an empty path and does not fall through to HOME. A home of "/"
    // must give "/.Xauthority" with one slash, not two.
    const Case cases[] = {
        {"XAUTHORITY first", "/some/file", "/home/u", "/some/file"},
        {"XAUTHORITY empty is still XAUTHORITY", "", "/home/u", ""},
        {"else the home folder's", nullptr, "/home/u", "/home/u/.Xauthority"},
        {"a home folder of /", nullptr, "/", "/.Xauthority"},
        {"neither", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every pass sets or unsets both variables, so nothing of the previous case is left over.
        if (c.authority) setenv("XAUTHORITY", c.authority, 1);
        else unsetenv("XAUTHORITY");
        if (c.home) setenv("HOME", c.home, 1);
        else unsetenv("HOME");
        EXPECT_EQ(X11AuthorityPath(), c.path);
    }
}

}  // namespace
