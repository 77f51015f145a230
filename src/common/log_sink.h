#pragma once

#include <memory>
#include <mutex>
#include <string>

// The module's one way to the console. Every line the module writes goes
// through the process's sink, whole and without its newline.
//
// The sink hands each line to its writer under one lock, so that lines
// logged from several threads never mix and reach the writer in the order
// they were logged. Every sink starts with the stdout writer: each line on
// stdout, ended by a newline and flushed; a line of wide platform text as
// UTF-16 to a Windows console, as UTF-8 everywhere else.
//
// The writer can be replaced: by a test that keeps the lines, or by a writer
// that sends them elsewhere. A writer runs with the sink's lock held, on the
// thread that logs (the capture thread among them): it must not log itself,
// and should return without waiting on anything slow.
// How much a line matters to someone reading the log: most say what
// happened, some that something went wrong.
enum class LogLevel { kInfo, kWarn, kError };

class LogSink {
public:
    // Where the lines go.
    class Writer {
    public:
        virtual ~Writer() = default;
        // One line, UTF-8, without its newline.
        virtual void Write(const std::string& line) = 0;
        // The same with its level; the console writers leave it out.
        virtual void Write(const std::string& line, LogLevel) { Write(line); }
        // One line of wide platform text: as UTF-8 through Write, unless the
        // writer has a wide stream of its own.
        virtual void WriteWide(const std::wstring& line);
    };

    LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // The process's sink, which lives for as long as any thread may log.
    static LogSink& Instance();
    // The stdout writer, one for the process.
    static std::shared_ptr<Writer> StdoutWriter();
    // The same lines on stderr (unbuffered), as UTF-8 everywhere.
    static std::shared_ptr<Writer> StderrWriter();

    void Line(const std::string& line, LogLevel level = LogLevel::kInfo);
    void WideLine(const std::wstring& line);

    // Installs `writer` and returns the one it replaces. With none, lines
    // are dropped.
    std::shared_ptr<Writer> SetWriter(std::shared_ptr<Writer> writer);
    // Installs `replacement` only while `expected` is the writer; true if
    // it did.
    bool ReplaceWriter(const Writer* expected, std::shared_ptr<Writer> replacement);

private:
    std::mutex mutex;
    std::shared_ptr<Writer> writer;
};

// A line through the process's sink.
void LogLine(const std::string& line, LogLevel level = LogLevel::kInfo);
void LogWideLine(const std::wstring& line);
