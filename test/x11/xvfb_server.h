#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// A private Xvfb for a test: it picks a free display number itself
// (-displayfd), listens on no TCP port, and is stopped when the object goes
// (and killed with the test process if that dies first).
class XvfbServer {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        int depth = 24;
        bool shm = true;
        std::vector<std::string> extraArgs;  // e.g. {"-extension", "DAMAGE"}
    };

    static std::unique_ptr<XvfbServer> Start(const Options& options, std::string* error);
    ~XvfbServer();

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N"
    const std::string& display() const { return display_; }
    // Ends the server at once, as a crash would (SIGKILL), and reaps it.
    void Kill();
    // Stops the server as a debugger would (SIGSTOP), and lets it go on
    // (SIGCONT); a paused server is let go before it is stopped.
    void Pause();
    void Resume();
    // Makes this the display that DISPLAY names.
    void Export() const;

private:
    XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    void Stop();

    pid_t pid_;
    std::string display_;
};

// Runs a command line through the shell with DISPLAY set to `display`;
// true when it exited with 0.
bool RunOnDisplay(const std::string& display, const std::string& command);
