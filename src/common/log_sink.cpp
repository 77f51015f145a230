#include "common/log_sink.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "common/never_destroyed.h"
#include "common/wide_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Through the C++ streams, which share the C library's stdout buffer: the
// lines keep their order among whatever else the process writes there.
class StdoutLines final : public LogSink::Writer {
public:
    void Write(const std::string& line) override { std::cout << line << std::endl; }

#ifdef _WIN32
    // A console shows every character of a wide line, written as UTF-16;
    // anywhere else (a pipe, a file) the line goes out as UTF-8 like the
    // others. The C runtime's wide stream would convert it through the "C"
    // locale, which stops at the first character beyond U+00FF and then
    // drops every later wide line.
    void WriteWide(const std::wstring& line) override {
        HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
            Write(WideToUtf8(line));
            return;
        }
        std::cout.flush();
        const std::wstring text = line + L"\n";
        DWORD written = 0;
        WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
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
