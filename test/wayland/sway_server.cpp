/*
 * Runs a headless sway and the painting client as child processes of the test. Both starts fork,
 * replace the child through one shared helper with an environment built from scratch, and hand
 * back an object only once the child has proved ready: sway by an output that a client can see,
 * the painter by its first line. The painter connects to the server's socket path, so the server
 * starts first.
 */
#include "sway_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/wayland/wayland_connection.h"

namespace {

constexpr int kStartTimeoutMs = 10000;

[[noreturn]] void Exec(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers that fork
    // copied from the test process.
    _exit(127);
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::unique_ptr<SwayServer> SwayServer::Start(const Options& options, std::string* error) {
    char folderTemplate[] = "/tmp/qm-sway-test-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        *error = "mkdtemp failed";
        return nullptr;
    }
    const std::string folder = folderTemplate;
    const std::string config = folder + "/config";
    std::ofstream(config) << "xwayland disable\ndefault_border none\noutput HEADLESS-1 mode " << options.width << "x"
                          << options.height << " position 0 0 transform " << options.transform << " scale "
                          << options.scale << "\n";
    const passwd* nobody = getuid() == 0 ? getpwnam("nobody") : nullptr;
    // mkdtemp makes the folder for its owner alone, so without the new owner sway could neither
    // read its config nor create its socket there.
    if (nobody != nullptr) {
        const bool owned = chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) == 0 &&
                           chown(config.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
        if (!owned) {
            *error = "cannot hand the runtime folder to nobody";
            return nullptr;
        }
    }
    std::vector<std::string> args;
    if (nobody != nullptr) {
        // setpriv changes the ids and then execs sway in the same process, so the forked pid is
        // still the one to wait for and signal.
        args = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                "--clear-groups"};
    }
    args.insert(args.end(), {"sway", "-c", config});
    std::vector<std::string> environment = {"PATH=" + Environment("PATH"), "HOME=" + folder,
                                            "XDG_RUNTIME_DIR=" + folder, "WLR_BACKENDS=headless",
                                            "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                                            "WLR_HEADLESS_OUTPUTS=1"};
    if (!Environment("QM_TEST_RUN").empty()) environment.push_back("QM_TEST_RUN=" + Environment("QM_TEST_RUN"));

    const pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        Exec(args, environment);
    }
    std::unique_ptr<SwayServer> server(new SwayServer(pid, folder));
    if (!server->AwaitReady(options)) {
        *error = "headless sway did not start (is the sway package installed?)";
        return nullptr;  // the destructor stops what was started
    }
    return server;
}

// Ready once a client sees the output with its mode (the socket comes
// before the configuration is applied).
bool SwayServer::AwaitReady(const Options& options) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    const std::string saved = Environment("WAYLAND_DISPLAY");
    socket_ = folder_ + "/wayland-1";
    // Open is given no socket name, so the variable has to point at the new socket while probing;
    // the old value comes back below.
    setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
    bool ready = false;
    // waitpid returns 0 while sway runs, so a child that exits early, such as with 127 from a
    // failed exec, ends the loop without the full wait.
    while (!ready && std::chrono::steady_clock::now() < deadline && waitpid(pid_, nullptr, WNOHANG) == 0) {
        std::shared_ptr<WaylandConnection> connection;
        if (std::filesystem::exists(socket_) && SUCCEEDED(WaylandConnection::Open(&connection))) {
            for (const WaylandOutputInfo& output : connection->Outputs()) {
                // The odd wl_output transforms are the quarter turns: flipped-90 is 5, and 5 & 1
                // is 1. A mode of 480x640 then counts as 640x480.
                const bool sideways = (output.transform & 1) != 0;
                const int width = sideways ? output.modeHeight : output.modeWidth;
                const int height = sideways ? output.modeWidth : output.modeHeight;
                ready = ready || (output.modeWidth == options.width && output.modeHeight == options.height) ||
                        (width == options.width && height == options.height && options.transform != "normal");
            }
        }
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (saved.empty()) {
        unsetenv("WAYLAND_DISPLAY");
    } else {
        setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
    }
    return ready;
}

SwayServer::~SwayServer() { Stop(); }

void SwayServer::Stop() {
    if (pid_ > 0) {
        // A stopped process would not act on SIGTERM until continued.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        bool gone = false;
        // Up to 300 checks 10 ms apart give sway about 3 seconds to end by itself before SIGKILL,
        // which cannot be caught.
        for (int i = 0; i < 300 && !gone; ++i) {
            gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // Comes after sway has ended, so it no longer writes there; the error_code overload reports a
    // failed removal without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void SwayServer::Export() const { setenv("WAYLAND_DISPLAY", socket_.c_str(), 1); }

std::unique_ptr<WaylandPainter> WaylandPainter::Start(const std::string& socket, int seed, std::string* error) {
    int in[2];
    int out[2];
    // Close-on-exec drops these ends at the exec, while the copies dup2 makes survive it.
    // Otherwise the painter would hold the write end of its own input and never see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        std::vector<std::string> environment = {"WAYLAND_DISPLAY=" + socket, "PATH=" + Environment("PATH")};
        if (!Environment("QM_TEST_RUN").empty()) environment.push_back("QM_TEST_RUN=" + Environment("QM_TEST_RUN"));
        Exec({QM_WLPAINT_PATH, std::to_string(seed)}, environment);
    }
    close(in[0]);
    // While the test held this write end, reading would not report the end of output after the
    // painter died.
    close(out[1]);
    std::unique_ptr<WaylandPainter> painter(new WaylandPainter(pid, in[1], out[0]));
    std::string line;
    if (!painter->ReadLine(&line) || line.rfind("ready ", 0) != 0) {
        *error = "qm-wlpaint did not start: " + line;
        return nullptr;
    }
    return painter;
}

WaylandPainter::~WaylandPainter() {
    close(in_);  // qm-wlpaint ends at the end of its input
    close(out_);
    // Ends a painter that is still waiting for the compositor and not reading its input, so the
    // wait below returns.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

// Each call reads one answer, so the command must be one that is acknowledged: an empty one gets
// no reply and runs into the timeout.
bool WaylandPainter::Paint(const std::string& command) {
    const std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    std::string answer;
    return ReadLine(&answer) && answer.rfind("done ", 0) == 0;
}

bool WaylandPainter::ReadLine(std::string* line) {
    // One deadline covers the whole line, however many reads it takes; an interrupted poll goes
    // round again with the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (pending_.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(n));
    }
    *line = pending_.substr(0, pending_.find('\n'));
    pending_.erase(0, line->size() + 1);
    return true;
}
