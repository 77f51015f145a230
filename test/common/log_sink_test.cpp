/*
 * Checks that LogSink passes lines to whichever writer is set, turns wide text into UTF-8 and
 * keeps writes from several threads apart. A KeptLines writer stores what arrives, shared so that
 * the test can read it while the sink still uses it. Each test makes its own sink, so lines logged
 * elsewhere do not mix in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log_sink.h"

namespace {

// Keeps every line and notes whether two writes ever overlapped.
class KeptLines final : public LogSink::Writer {
public:
    void Write(const std::string& line) override {
        // exchange returns the old value, so true means another thread is still inside Write. The
        // vector has no lock of its own and relies on the sink to serialize writes.
        if (writing.exchange(true)) overlapped = true;
        lines.push_back(line);
        writing = false;
    }

    std::vector<std::string> lines;
    std::atomic<bool> writing{false};
    std::atomic<bool> overlapped{false};
};

TEST(LogSink, StartsWithTheStdoutWriterAndHandsBackTheOneItReplaces) {
    LogSink sink;
    auto kept = std::make_shared<KeptLines>();
    EXPECT_EQ(sink.SetWriter(kept), LogSink::StdoutWriter());
    sink.Line("[Native] one");
    EXPECT_EQ(sink.SetWriter(nullptr), kept);
    sink.Line("[Native] dropped, with no writer");
    EXPECT_EQ(sink.SetWriter(kept), nullptr);
    sink.Line("[Native] two");
    EXPECT_EQ(kept->lines, (std::vector<std::string>{"[Native] one", "[Native] two"}));
}

TEST(LogSink, AWideLineReachesANarrowWriterAsUtf8) {
    LogSink sink;
    auto kept = std::make_shared<KeptLines>();
    sink.SetWriter(kept);
    sink.WideLine(L"[DXGICapturer] Adapter 0: Caf\u00e9 \U0001F600");
    EXPECT_EQ(kept->lines, std::vector<std::string>{"[DXGICapturer] Adapter 0: Caf\xC3\xA9 \xF0\x9F\x98\x80"});
}

TEST(LogSink, LinesFromSeveralThreadsReachTheWriterOneAtATimeEachThreadsInOrder) {
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    LogSink sink;
    auto kept = std::make_shared<KeptLines>();
    sink.SetWriter(kept);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&sink, t] {
            for (int i = 0; i < kLines; ++i) {
                // Mixing narrow and wide lines checks that both entry points exclude each other,
                // not just themselves.
                if (i % 2 == 0) {
                    sink.Line(std::to_string(t) + " " + std::to_string(i));
                } else {
                    sink.WideLine(std::to_wstring(t) + L" " + std::to_wstring(i));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_FALSE(kept->overlapped);
    ASSERT_EQ(kept->lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : kept->lines) {
        const int t = std::stoi(line.substr(0, line.find(' ')));
        // next[t] is the number due from thread t, so a lost, repeated or reordered line fails
        // here, while the threads may interleave freely.
        ASSERT_EQ(line, std::to_string(t) + " " + std::to_string(next[t]));
        ++next[t];
    }
}

}  // namespace
