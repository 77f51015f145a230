// Every line reaches a piped stdout in the order written, whatever the
// process printed first.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <utility>

#include "test/support/child_stdout.h"

namespace {

TEST(CapturerStdout, AllLinesArriveInOrderOnAPipe) {
    // The child's adapter name ends in a lone surrogate and a value past the last code point. Each
    // is expected as EF BF BD, the UTF-8 form of U+FFFD, so neither cuts the line short.
    const std::string capturerLines =
        "[DXGICapturer] Adapter 0: Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD\n"
        "[DXGICapturer] Adapter 0 Output 0: (-10,0) - (0,10)\n"
        "[DXGICapturer] Found matching output!\n"
        "[DXGICapturer] Successfully initialized: 10x10\n"
        "[TileEncoder] after 1\n"
        "[DXGICapturer] DuplicateOutput failed: 0x887a0026\n"
        "[DXGICapturer] Successfully initialized: 10x10\n"
        "[TileEncoder] end\n";
    const std::pair<const char*, std::string> runs[] = {
        {"capturer-first", capturerLines},
        {"printf-first", "[Host] before\n" + capturerLines},
    };
    for (const auto& [mode, expected] : runs) {
        SCOPED_TRACE(mode);
        int status = -1;
        EXPECT_EQ(RunWithPipedStdout(QM_STDOUT_CHILD, mode, &status), expected);
        // Matching text is not enough: a child that crashed after its last line would pass without
        // this check. The starting -1 does not count as a normal exit either.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

}  // namespace
