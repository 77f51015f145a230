// No call of the provider outlasts its bound, whatever the server does:
// a socket that accepts but never answers, a server stopped with SIGSTOP,
// a server grabbed by another client. Each test has a server (or socket)
// of its own, as it stops or holds it.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <xcb/xcb.h>

#include "manual_capture.h"
#include "common/com_ref.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_pointer.h"
#include "platform/x11/x11_staging_texture.h"
#include "x11_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// What a bounded call may take beyond its bound on a loaded machine.
constexpr Ms kMargin{250};

Ms Since(Clock::time_point start) { return std::chrono::duration_cast<Ms>(Clock::now() - start); }

// A listening X socket (in the abstract namespace, where clients look
// first) that accepts connections in the kernel and never answers them.
class SilentDisplay {
public:
    SilentDisplay() {
        for (int number = 900; number < 1000 && display_.empty(); ++number) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
                fd_ = fd;
                display_ = ":" + std::to_string(number);
            } else {
                close(fd);
            }
        }
    }
    ~SilentDisplay() {
        if (fd_ >= 0) close(fd_);
    }
    const std::string& display() const { return display_; }

private:
    int fd_ = -1;
    std::string display_;
};

// Another client holding the server: nobody else's requests are carried
// out until it lets go (or goes).
class ServerGrab {
public:
    explicit ServerGrab(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        xcb_grab_server(connection_);
        Sync();
    }
    ~ServerGrab() { xcb_disconnect(connection_); }
    void Release() {
        xcb_ungrab_server(connection_);
        Sync();
    }

private:
    // The grab is in effect once a reply after it has come.
    void Sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
};

TEST(BoundedWait, SetUpAgainstASocketThatNeverAnswersFailsWithinItsBound) {
    DisplayEnvironment environment;
    SilentDisplay silent;
    ASSERT_FALSE(silent.display().empty());
    setenv("DISPLAY", silent.display().c_str(), 1);
    const Ms bound = Ms(X11Connection::kSetUpMs) + kMargin;

    struct Case {
        const char* what;
        HRESULT (*create)();
    };
    const Case cases[] = {
        {"factory",
         [] {
             void* factory = nullptr;
             const HRESULT hr = CreateDXGIFactory1(IID_IDXGIFactory1, &factory);
             if (factory != nullptr) static_cast<IDXGIFactory1*>(factory)->Release();
             return hr;
         }},
        {"device",
         [] {
             ID3D11Device* device = nullptr;
             const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                  D3D11_SDK_VERSION, &device, nullptr, nullptr);
             if (device != nullptr) device->Release();
             return hr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = Clock::now();
        EXPECT_LT(c.create(), 0);
        EXPECT_LT(Since(start), bound);
    }
}

using BoundedWaitOnAServer = CaptureOnOwnServer;

TEST_F(BoundedWaitOnAServer, AStoppedServerHoldsNoAcquisitionPastItsTimeoutAndIsLostAfterAWhile) {
    ASSERT_EQ(capture_.Acquire(0), S_OK);
    ASSERT_EQ(capture_.ReleaseFrame(), S_OK);

    server_->Pause();
    const auto paused = Clock::now();
    HRESULT hr = S_OK;
    while (Since(paused) < Ms(10000)) {
        const auto start = Clock::now();
        hr = capture_.Acquire(100);
        EXPECT_LT(Since(start), Ms(100) + kMargin);
        if (hr != DXGI_ERROR_WAIT_TIMEOUT) break;
    }
    EXPECT_EQ(hr, DXGI_ERROR_ACCESS_LOST);
    // The query that goes unanswered may have left just before the pause,
    // or, with moves reported (Xvfb has X Input 2), up to a heartbeat after.
    EXPECT_GE(Since(paused), Ms(X11Pointer::kUnresponsiveMs - X11Pointer::kPollMs) - kMargin);
    EXPECT_LT(Since(paused), Ms(X11Pointer::kUnresponsiveMs + X11Pointer::kHeartbeatMs) + Ms(100) + kMargin);

    // Once the server goes on, a new set-up captures again.
    server_->Resume();
    PaintPattern(server_->display(), 5);
    ManualCapture fresh;
    ASSERT_EQ(fresh.SetUp(), S_OK);
    ASSERT_EQ(fresh.Acquire(0), S_OK);
}

TEST_F(BoundedWaitOnAServer, AGrabByAnotherClientHoldsNoCallPastItsBound) {
    ASSERT_EQ(capture_.Acquire(0), S_OK);
    ServerGrab grab(server_->display());
    auto start = Clock::now();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_LT(capture_.CopyAndMap(&mapped), 0);
    EXPECT_LT(Since(start), Ms(X11StagingTexture::kCopyMs) + kMargin);
    EXPECT_EQ(capture_.ReleaseFrame(), S_OK);
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        const HRESULT hr = capture_.Acquire(100);
        EXPECT_TRUE(hr == DXGI_ERROR_WAIT_TIMEOUT || hr == S_OK) << std::hex << hr;
        EXPECT_LT(Since(start), Ms(100) + kMargin);
        if (hr == S_OK) {
            // The frame the failed copy offers again; its copy fails alike.
            EXPECT_LT(capture_.CopyAndMap(&mapped), 0);
            EXPECT_EQ(capture_.ReleaseFrame(), S_OK);
        }
    }

    grab.Release();
    PaintPattern(server_->display(), 6);
    ASSERT_EQ(capture_.Acquire(3000), S_OK);
    ASSERT_EQ(capture_.CopyAndMap(&mapped), S_OK);
    capture_.Unmap();
    EXPECT_EQ(capture_.ReleaseFrame(), S_OK);
}

}  // namespace
