#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/log_sink.h"

// Keeps the module's console lines for as long as it lives: its writer takes
// the place of the process sink's, and the one before is put back at the end.
class CapturedLog {
public:
    CapturedLog() : previous(LogSink::Instance().SetWriter(kept)) {}
    ~CapturedLog() { LogSink::Instance().SetWriter(previous); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // The lines logged since the last call, without their newlines.
    std::vector<std::string> Take() { return kept->Take(); }

private:
    // Lines come from whichever thread logs; Take runs on the test's.
    class Kept final : public LogSink::Writer {
    public:
        void Write(const std::string& line) override {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        std::vector<std::string> Take() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::exchange(lines, {});
        }

    private:
        std::mutex mutex;
        std::vector<std::string> lines;
    };

    std::shared_ptr<Kept> kept = std::make_shared<Kept>();
    std::shared_ptr<LogSink::Writer> previous;
};
