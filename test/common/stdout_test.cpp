// The stdout writer, in a process of its own whose stdout is a pipe.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "stdout_child.h"
#include "test/support/child_stdout.h"

namespace {

std::string ChildOutput(const char* mode) {
    int status = -1;
    const std::string text = RunWithPipedStdout(QM_LOG_SINK_CHILD, mode, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode;
    return text;
}

TEST(LogSinkStdout, WritesEachLineAsItIsWithANewline) {
    EXPECT_EQ(ChildOutput("lines"),
              "[Native] plain\n"
              "\n"
              "[X11] Caf\xC3\xA9\n"
              "[DXGICapturer] Adapter 0: Caf\xC3\xA9 \xF0\x9F\x98\x80\n");
}

TEST(LogSinkStdout, LinesLoggedFromSeveralThreadsAtOnceArriveWholeAndEachThreadsInOrder) {
    std::istringstream text(ChildOutput("threads"));
    std::vector<int> next(kThreads, 0);
    int lines = 0;
    for (std::string line; std::getline(text, line); ++lines) {
        // Guards the index below, which reads the thread number from the third character. That
        // works for a single digit, and kThreads is 4.
        ASSERT_GT(line.size(), 4u);
        const int t = line[2] - '0';
        ASSERT_TRUE(0 <= t && t < kThreads) << line;
        // Comparing the whole text catches lines mixed together, and the counter catches lost or
        // swapped ones, whatever the order between threads.
        ASSERT_EQ(line, ThreadLine(t, next[t]));
        ++next[t];
    }
    // The loop cannot notice lines missing from a thread's end, so the total is checked too: 4
    // times 500 is 2000.
    EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
