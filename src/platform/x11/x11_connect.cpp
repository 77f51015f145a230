#include "platform/x11/x11_connect.h"

#include "common/log_sink.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/x11/x11_authority.h"
#include "platform/x11/x11_reply.h"
#include "platform/x11/x11_socket_watchdog.h"

namespace {

constexpr int kTcpPortBase = 6000;

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Where the server is and how it knows us: the Xau family and address of
// the connection, as xcb derives them.
struct Endpoint {
    Socket socket;
    unsigned short family = kX11FamilyLocal;
    std::string address;
};

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return {};
    return name;
}

bool ConnectBefore(int fd, const sockaddr* address, socklen_t length, MonotonicDeadline deadline) {
    if (connect(fd, address, length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    while (!deadline.Passed()) {
        const int n = poll(&p, 1, static_cast<int>(deadline.LeftMs()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        int error = 0;
        socklen_t size = sizeof(error);
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    return false;
}

// The local socket, in the abstract namespace first and then in the file
// system, as xcb tries them.
Endpoint ConnectLocal(int display, MonotonicDeadline deadline) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    for (bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        if (path.size() + offset + 1 > sizeof(address.sun_path)) break;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        Socket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (s.fd() >= 0 && ConnectBefore(s.fd(), reinterpret_cast<sockaddr*>(&address), length, deadline)) {
            return Endpoint{std::move(s), kX11FamilyLocal, HostName()};
        }
    }
    return {};
}

// The Xau address of a TCP peer; a loopback peer is this host.
void TcpIdentity(const sockaddr* peer, Endpoint* endpoint) {
    if (peer->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(peer);
        const auto* bytes = reinterpret_cast<const char*>(&in->sin_addr);
        if (static_cast<unsigned char>(bytes[0]) != 127) {
            endpoint->family = kX11FamilyInternet;
            endpoint->address.assign(bytes, 4);
            return;
        }
    } else if (peer->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(peer);
        if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
            endpoint->family = kX11FamilyInternet6;
            endpoint->address.assign(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
            return;
        }
    }
    endpoint->family = kX11FamilyLocal;
    endpoint->address = HostName();
}

Endpoint ConnectTcp(const std::string& host, int display, MonotonicDeadline deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(kTcpPortBase + display).c_str(), &hints, &found) != 0) return {};
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, freeaddrinfo);
    for (addrinfo* a = found; a != nullptr && !deadline.Passed(); a = a->ai_next) {
        Socket s(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (s.fd() < 0 || !ConnectBefore(s.fd(), a->ai_addr, a->ai_addrlen, deadline)) continue;
        const int on = 1;
        setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        Endpoint endpoint{std::move(s), kX11FamilyLocal, {}};
        TcpIdentity(a->ai_addr, &endpoint);
        return endpoint;
    }
    return {};
}

// Says why the authority file is refused (an empty reason: it is not),
// once while the reason stays the same: a set-up retried for as long as
// the file stays bad would repeat it.
void SayRefused(const std::string& path, const std::string& reason) {
    static std::mutex mutex;
    static std::string said;
    const std::string line = reason.empty() ? "" : "[X11] The X authority file " + path + " is refused: " + reason;
    std::lock_guard<std::mutex> lock(mutex);
    if (line == said) return;
    said = line;
    if (!line.empty()) LogLine(line, LogLevel::kError);
}

// The cookie for this display from the authority file, as xcb would send
// it; none when there is no file or it has none (the server may still let
// us in). False when the file is refused, which fails the connection.
bool FindAuthorisation(const Endpoint& endpoint, int display, MonotonicDeadline deadline, X11Cookie* cookie) {
    const std::string path = X11AuthorityPath();
    if (path.empty()) return true;
    const X11AuthorityRead file = ReadX11Authority(path, deadline);
    SayRefused(path, file.reason);
    if (file.status == X11AuthorityRead::Status::kRefused) return false;
    if (file.status == X11AuthorityRead::Status::kMissing) return true;
    std::optional<X11Cookie> found =
        FindX11Cookie(file.bytes, endpoint.family, endpoint.address, std::to_string(display));
    if (found) *cookie = std::move(*found);
    return true;
}

std::chrono::steady_clock::time_point SteadyAt(MonotonicDeadline deadline) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline.LeftMs());
}

}  // namespace

xcb_connection_t* X11ConnectBefore(const char* name, MonotonicDeadline deadline, int* screen) {
    char* rawHost = nullptr;
    int display = 0;
    if (xcb_parse_display(name, &rawHost, &display, screen) == 0) return nullptr;
    const std::string host(rawHost);
    std::free(rawHost);

    Endpoint endpoint = host.empty() || host == "unix" ? ConnectLocal(display, deadline)
                                                       : ConnectTcp(host, display, deadline);
    if (endpoint.socket.fd() < 0) return nullptr;
    X11Cookie auth;
    if (!FindAuthorisation(endpoint, display, deadline, &auth)) return nullptr;
    xcb_auth_info_t info{static_cast<int>(auth.name.size()), &auth.name[0], static_cast<int>(auth.data.size()),
                         &auth.data[0]};

    // xcb owns (and on failure closes) the descriptor it is given; the
    // watchdog shuts the socket down through a descriptor of its own, which
    // stays open until the watchdog is disarmed.
    const int handed = fcntl(endpoint.socket.fd(), F_DUPFD_CLOEXEC, 0);
    if (handed < 0) return nullptr;
    X11SocketWatchdog watchdog(endpoint.socket.fd(), SteadyAt(deadline));
    xcb_connection_t* connection = xcb_connect_to_fd(handed, auth.name.empty() ? nullptr : &info);
    const bool late = watchdog.Disarm();
    if (late || xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);  // the error object must be freed too
        return nullptr;
    }
    return connection;
}
