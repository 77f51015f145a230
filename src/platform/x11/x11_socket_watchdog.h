#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/socket.h>

// Shuts a socket down at a deadline unless it is disarmed first. xcb reads
// the server's answer to the connection set-up with a wait of its own that
// has no deadline; a shut-down socket ends that wait with an error, so a
// server that accepts but never answers cannot hold the caller.
class X11SocketWatchdog {
public:
    X11SocketWatchdog(int fd, std::chrono::steady_clock::time_point deadline)
        : thread_([this, fd, deadline] { Watch(fd, deadline); }) {}
    ~X11SocketWatchdog() { Disarm(); }
    X11SocketWatchdog(const X11SocketWatchdog&) = delete;
    X11SocketWatchdog& operator=(const X11SocketWatchdog&) = delete;

    // Stops the watch; true when the socket was shut down before that.
    bool Disarm() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

private:
    void Watch(int fd, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_until(lock, deadline, [this] { return disarmed_; })) return;
        fired_ = true;
        shutdown(fd, SHUT_RDWR);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread thread_;  // last: it starts once the rest is there
};
