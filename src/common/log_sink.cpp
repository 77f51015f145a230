#include "common/log_sink.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "common/never_destroyed.h"
#include "common/wide_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Through the C++ streams, which share the C library's stdout buffer: the
// lines keep their order among whatever else the process writes there.
class StdoutLines final : public LogSink::Writer {
public:
    void Write(const std::string& line) override { std::cout << line << std::endl; }

#ifdef _WIN32
    // A process whose stdout was inherited from Node.js has it in binary
    // mode, where wide characters leave as raw UTF-16 and corrupt the lines
    // around them; text mode converts them as a console would.
    void WriteWide(const std::wstring& line) override {
        const int previousMode = _setmode(_fileno(stdout), _O_TEXT);
        std::wcout << line << std::endl;
        if (previousMode != -1) {
            _setmode(_fileno(stdout), previousMode);
        }
    }
#endif
    // Elsewhere the C library fixes stdout to bytes or wide characters at
    // its first use, and mixing std::wcout with std::cout and printf would
    // silently drop lines: wide lines go out through Write, as UTF-8.
};

class StderrLines final : public LogSink::Writer {
public:
    void Write(const std::string& line) override {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
};

}  // namespace

void LogSink::Writer::WriteWide(const std::wstring& line) { Write(WideToUtf8(line)); }

LogSink::LogSink() : writer(StdoutWriter()) {}

LogSink& LogSink::Instance() {
    // Never destroyed: a thread may log while the process runs its exit
    // handlers and static destructors.
    static NeverDestroyed<LogSink> sink;
    return sink.get();
}

std::shared_ptr<LogSink::Writer> LogSink::StdoutWriter() {
    static NeverDestroyed<std::shared_ptr<Writer>> stdoutWriter(std::make_shared<StdoutLines>());
    return stdoutWriter.get();
}

std::shared_ptr<LogSink::Writer> LogSink::StderrWriter() {
    static NeverDestroyed<std::shared_ptr<Writer>> stderrWriter(std::make_shared<StderrLines>());
    return stderrWriter.get();
}

void LogSink::Line(const std::string& line, LogLevel level) {
    std::lock_guard<std::mutex> lock(mutex);
    if (writer) {
        writer->Write(line, level);
    }
}

void LogSink::WideLine(const std::wstring& line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (writer) {
        writer->WriteWide(line);
    }
}

std::shared_ptr<LogSink::Writer> LogSink::SetWriter(std::shared_ptr<Writer> replacement) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(writer, std::move(replacement));
}

bool LogSink::ReplaceWriter(const Writer* expected, std::shared_ptr<Writer> replacement) {
    std::shared_ptr<Writer> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (writer.get() != expected) {
            return false;
        }
        replaced = std::exchange(writer, std::move(replacement));
    }
    return true;
}

void LogLine(const std::string& line, LogLevel level) { LogSink::Instance().Line(line, level); }

void LogWideLine(const std::wstring& line) { LogSink::Instance().WideLine(line); }
