/*
 * Starts an Xvfb child process for a test and controls it through signals. Start forks, the child
 * execs the server, and the parent waits on a pipe for the display number, which becomes the ":N"
 * string handed to clients. From then on the object owns the pid: stopping or killing also reaps
 * the child and sets pid_ to -1, which turns later signal calls into no-ops.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace {

constexpr int kStartTimeoutMs = 10000;

std::vector<std::string> Arguments(const XvfbServer::Options& options, int displayFd) {
    // With the default options the screen argument comes out as "1920x1080x24".
    std::vector<std::string> args = {"Xvfb",
                                     "-displayfd",
                                     std::to_string(displayFd),
                                     "-screen",
                                     "0",
                                     std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                                         std::to_string(options.depth),
                                     "-noreset",
                                     "-nolisten",
                                     "tcp"};
    if (!options.shm) {
        args.push_back("-extension");
        args.push_back("MIT-SHM");
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    return args;
}

[[noreturn]] void ExecServer(const std::vector<std::string>& args, int displayFd) {
    // The setting survives the exec, but it is tied to the thread that forked: the server gets
    // SIGKILL when that thread ends, even if the process lives on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    fcntl(displayFd, F_SETFD, 0);  // inherited across exec, unlike the read end
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when exec fails. Exiting closes the last write end, so the parent reads end of
    // file at once instead of waiting out the timeout.
    _exit(127);
}

// Reads the display number that Xvfb writes, with a newline, once it
// accepts connections.
bool ReadDisplayNumber(int fd, std::string* number) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    std::string text;
    // The number may arrive in pieces: "9" and then "9\n" gives "99".
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to give up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;  // the server exited
        text.append(buffer, static_cast<size_t>(n));
    }
    *number = text.substr(0, text.find('\n'));
    return !number->empty();
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::Start(const Options& options, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return nullptr;
    }
    const std::vector<std::string> args = Arguments(options, fds[1]);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        *error = "fork failed";
        return nullptr;
    }
    if (pid == 0) ExecServer(args, fds[1]);
    // The parent must drop its own write end, or read would never report end of file after the
    // child dies.
    close(fds[1]);
    std::string number;
    const bool started = ReadDisplayNumber(fds[0], &number);
    close(fds[0]);
    // Built before the check so that a failed start is also stopped and reaped.
    std::unique_ptr<XvfbServer> server(new XvfbServer(pid, ":" + number));
    if (!started) {
        *error = "Xvfb did not report a display (is the xvfb package installed?)";
        return nullptr;  // the destructor stops what was started
    }
    return server;
}

XvfbServer::~XvfbServer() { Stop(); }

void XvfbServer::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The pid may be reused once reaped, so it must not be signalled again.
    pid_ = -1;
}

void XvfbServer::Pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void XvfbServer::Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

void XvfbServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);  // a paused server would not see SIGTERM
    kill(pid_, SIGTERM);
    // Allows about 3 seconds (300 polls of 10 ms) for a clean exit before SIGKILL.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
}

void XvfbServer::Export() const { setenv("DISPLAY", display_.c_str(), 1); }

bool RunOnDisplay(const std::string& display, const std::string& command) {
    const std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    // A shell that could not be started or was ended by a signal counts as failure.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
