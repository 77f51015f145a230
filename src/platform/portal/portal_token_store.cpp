#include "platform/portal/portal_token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/scope_guard.h"

namespace {

constexpr char kFolder[] = "quillmere";
constexpr char kFile[] = "portal-restore-token";
// Tokens are short (a UUID); anything longer is not one.
constexpr size_t kMaxToken = 1024;

const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The state folder: XDG_STATE_HOME, else ~/.local/state.
std::string StateHome() {
    if (const char* state = Environment("XDG_STATE_HOME")) return state;
    if (const char* home = Environment("HOME")) return std::string(home) + "/.local/state";
    return {};
}

// Opens folder `name` under `parent` (a folder descriptor), making it with
// `mode` when asked and missing, without following a link; -1 when it is
// not a folder or (for a folder of ours, `owned`) not this user's.
int OpenFolderAt(int parent, const std::string& name, bool create, mode_t mode, bool owned) {
    if (create && mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) return -1;
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || (owned && info.st_uid != getuid())) {
        close(fd);
        return -1;
    }
    if (owned && (info.st_mode & 077) != 0) fchmod(fd, 0700);
    return fd;
}

// The quillmere folder, reached one component at a time from the root
// (the state home's own components may be links a user set up; the
// module's folder never is).
int OpenTokenFolder(bool create) {
    const std::string home = StateHome();
    if (home.empty() || home[0] != '/') return -1;
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t at = 1;
    while (fd >= 0 && at < home.size()) {
        const size_t end = home.find('/', at);
        const std::string part = home.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? home.size() : end + 1;
        if (part.empty() || part == ".") continue;
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && create && errno == ENOENT && mkdirat(fd, part.c_str(), 0700) == 0) {
            next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        close(fd);
        fd = next;
    }
    if (fd < 0) return -1;
    const int folder = OpenFolderAt(fd, kFolder, create, 0700, true);
    close(fd);
    return folder;
}

std::string ReadToken() {
    const int folder = OpenTokenFolder(false);
    if (folder < 0) return {};
    ScopeGuard closeFolder([folder] { close(folder); });
    const int fd = openat(folder, kFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    ScopeGuard closeFile([fd] { close(fd); });
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) return {};
    std::string token(kMaxToken + 1, '\0');
    const ssize_t got = read(fd, token.data(), token.size());
    if (got <= 0 || static_cast<size_t>(got) > kMaxToken) return {};
    token.resize(static_cast<size_t>(got));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    return token;
}

void WriteToken(const std::string& token) {
    const int folder = OpenTokenFolder(true);
    if (folder < 0) return;
    ScopeGuard closeFolder([folder] { close(folder); });
    const std::string temporary = std::string(kFile) + "." + std::to_string(getpid()) + ".new";
    unlinkat(folder, temporary.c_str(), 0);
    const int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = token + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // rename replaces a link at the file's name rather than following it.
    if (!written || renameat(folder, temporary.c_str(), folder, kFile) != 0) unlinkat(folder, temporary.c_str(), 0);
}

}  // namespace

PortalTokenStore& PortalTokenStore::Instance() {
    static PortalTokenStore store;
    return store;
}

std::string PortalTokenStore::Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!set_.empty()) return set_;
    if (latest_.empty()) latest_ = ReadToken();
    return latest_;
}

void PortalTokenStore::Keep(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The token set was spent by the Start that answered with this one.
    set_.clear();
    latest_ = token;
    if (!token.empty()) WriteToken(token);
}

std::string PortalTokenStore::Latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

void PortalTokenStore::Set(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = token;
    if (!token.empty()) latest_ = token;
}

std::string PortalTokenStore::FilePath(bool create) {
    const int folder = OpenTokenFolder(create);
    if (folder < 0) return {};
    close(folder);
    return StateHome() + "/" + kFolder + "/" + kFile;
}
