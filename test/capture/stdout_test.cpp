// Every line reaches a piped stdout in the order written, whichever stream
// or printf writes first.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

// Runs the child with its stdout on a pipe and returns what it wrote.
std::string RunChild(const char* mode, int* status) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char* argv[] = {const_cast<char*>(QM_STDOUT_CHILD), const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QM_STDOUT_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    if (spawned != 0) return "spawn failed";
    waitpid(pid, status, 0);
    return text;
}

TEST(CapturerStdout, AllLinesArriveInOrderOnAPipe) {
    const std::string capturerLines =
        "[DXGICapturer] Adapter 0: Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD\n"
        "[DXGICapturer] Adapter 0 Output 0: (-10,0) - (0,10)\n"
        "[DXGICapturer] Found matching output!\n"
        "[DXGICapturer] Successfully initialized: 10x10\n"
        "[TileEncoder] after 1\n"
        "[DXGICapturer] DuplicateOutput failed: 0x887a0026\n"
        "[TileEncoder] end\n";
    const std::pair<const char*, std::string> runs[] = {
        {"capturer-first", capturerLines},
        {"printf-first", "[TileEncoder] before\n" + capturerLines},
    };
    for (const auto& [mode, expected] : runs) {
        SCOPED_TRACE(mode);
        int status = -1;
        EXPECT_EQ(RunChild(mode, &status), expected);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

}  // namespace
