#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

// A headless sway for a test, in a runtime folder of its own (as root it
// runs as `nobody`: sway refuses root), stopped when the object goes and
// killed with the test process if that dies first. Ready once its one
// output has the mode asked for.
class SwayServer {
public:
    struct Options {
        int width = 1280;
        int height = 720;
        std::string transform = "normal";
        int scale = 1;
    };

    static std::unique_ptr<SwayServer> Start(const Options& options, std::string* error);
    ~SwayServer();

    SwayServer(const SwayServer&) = delete;
    SwayServer& operator=(const SwayServer&) = delete;

    // The socket's path, for WAYLAND_DISPLAY.
    const std::string& socket() const { return socket_; }
    // Makes this the compositor that WAYLAND_DISPLAY names.
    void Export() const;

private:
    SwayServer(pid_t pid, std::string folder) : pid_(pid), folder_(std::move(folder)) {}
    bool AwaitReady(const Options& options);
    void Stop();

    pid_t pid_;
    std::string folder_;
    std::string socket_;
};

// qm-wlpaint on a compositor, driven through its standard input.
class WaylandPainter {
public:
    static std::unique_ptr<WaylandPainter> Start(const std::string& socket, int seed, std::string* error);
    ~WaylandPainter();

    WaylandPainter(const WaylandPainter&) = delete;
    WaylandPainter& operator=(const WaylandPainter&) = delete;

    // Sends one command ("rect 10 10 20 20 ff0000") and waits until the
    // compositor has shown it.
    bool Paint(const std::string& command);

private:
    WaylandPainter(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
    bool ReadLine(std::string* line);

    pid_t pid_;
    int in_;
    int out_;
    std::string pending_;
};
