// Logs through the process's sink, with its stdout writer, onto stdout as
// the parent left it (a pipe).
//   lines:   a few lines of every kind, once each
//   threads: kThreads threads at once, kLines long lines each

#include <string>
#include <thread>
#include <vector>

#include "common/log_sink.h"
#include "stdout_child.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lines") {
        LogLine("[Native] plain");
        LogLine("");
        LogLine("[X11] Caf\xC3\xA9");
        LogWideLine(L"[DXGICapturer] Adapter 0: Caf\u00e9 \U0001F600");
        return 0;
    }
    if (mode == "threads") {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) LogLine(ThreadLine(t, i));
            });
        }
        for (std::thread& thread : threads) thread.join();
        return 0;
    }
    return 2;
}
