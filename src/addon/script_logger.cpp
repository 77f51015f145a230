#include "addon/script_logger.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/log_sink.h"

namespace {

// Lines waiting for the script: enough for any burst the module writes
// (a set-up writes a handful), small enough to bound a script that never
// lets its event loop run.
constexpr size_t kMostQueued = 10000;

std::shared_ptr<LogSink::Writer> NamedWriter(const std::string& name) {
    if (name == "stderr") return LogSink::StderrWriter();
    if (name == "off") return nullptr;
    return LogSink::StdoutWriter();
}

// QUILLMERE_LOG's choice, read once.
std::shared_ptr<LogSink::Writer> DefaultWriter() {
    static const std::string chosen = [] {
        const char* value = std::getenv("QUILLMERE_LOG");
        return std::string(value != nullptr ? value : "stdout");
    }();
    return NamedWriter(chosen);
}

const char* LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: return "error";
    case LogLevel::kInfo: break;
    }
    return "info";
}

// The lines between the threads that log and the script's thread.
struct LineQueue {
    struct Entry {
        std::string line;
        LogLevel level;
    };
    std::mutex mutex;
    std::deque<Entry> lines;
    size_t dropped = 0;
    bool scheduled = false;
};

void Deliver(Napi::Env env, Napi::Function fn, std::shared_ptr<LineQueue>* context, void*);
using Delivery = Napi::TypedThreadSafeFunction<std::shared_ptr<LineQueue>, void, &Deliver>;

class ScriptLines final : public LogSink::Writer {
public:
    ScriptLines(Napi::Env env, Napi::Function fn) : queue(std::make_shared<LineQueue>()) {
        auto context = std::make_unique<std::shared_ptr<LineQueue>>(queue);
        delivery = Delivery::New(env, fn, "quillmere-native log", 0, 1, context.get(),
                                 [](Napi::Env, void*, std::shared_ptr<LineQueue>* done) { delete done; });
        context.release();
        // Logging never keeps the process alive.
        delivery.Unref(env);
    }
    ~ScriptLines() override { delivery.Release(); }

    void Write(const std::string& line) override { Write(line, LogLevel::kInfo); }
    void Write(const std::string& line, LogLevel level) override {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (queue->lines.size() >= kMostQueued) {
            ++queue->dropped;
        } else {
            queue->lines.push_back({line, level});
        }
        if (!queue->scheduled) {
            // Fails only once the script's environment is going away.
            queue->scheduled = delivery.NonBlockingCall() == napi_ok;
        }
    }

private:
    std::shared_ptr<LineQueue> queue;
    Delivery delivery;
};

// On the script's thread: every waiting line, in order. A function that
// throws gets the rest all the same; its first exception is then thrown on.
void Deliver(Napi::Env env, Napi::Function fn, std::shared_ptr<LineQueue>* context, void*) {
    if (env == nullptr || context == nullptr) {
        return;
    }
    LineQueue& queue = **context;
    std::deque<LineQueue::Entry> lines;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        lines.swap(queue.lines);
        std::swap(dropped, queue.dropped);
        queue.scheduled = false;
    }
    if (dropped > 0) {
        lines.push_back({"[Native] " + std::to_string(dropped) + " log lines dropped: the logger fell behind",
                         LogLevel::kWarn});
    }
    std::optional<Napi::Error> first;
    for (const LineQueue::Entry& entry : lines) {
        Napi::HandleScope scope(env);
        try {
            fn.Call({Napi::String::New(env, entry.line), Napi::String::New(env, LevelName(entry.level))});
        } catch (const Napi::Error& error) {
            if (!first) first = error;
        }
    }
    if (first) {
        throw *first;
    }
}

// When the environment whose function receives the lines goes away (a
// worker ending), the default takes over again.
struct Installed {
    const LogSink::Writer* writer;
};

void RestoreDefaultFor(void* data) {
    std::unique_ptr<Installed> installed(static_cast<Installed*>(data));
    LogSink::Instance().ReplaceWriter(installed->writer, DefaultWriter());
}

void InstallFunction(Napi::Env env, Napi::Function fn) {
    auto writer = std::make_shared<ScriptLines>(env, fn);
    auto installed = std::make_unique<Installed>(Installed{writer.get()});
    if (napi_add_env_cleanup_hook(env, &RestoreDefaultFor, installed.get()) != napi_ok) {
        throw Napi::Error::New(env);
    }
    installed.release();
    LogSink::Instance().SetWriter(std::move(writer));
}

}  // namespace

void ApplyDefaultLog() {
    static std::once_flag once;
    std::call_once(once, [] { LogSink::Instance().SetWriter(DefaultWriter()); });
}

Napi::Value SetLogger(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const Napi::Value choice = info.Length() > 0 ? info[0] : env.Undefined();
    if (choice.IsFunction()) {
        InstallFunction(env, choice.As<Napi::Function>());
    } else if (choice.IsNull()) {
        LogSink::Instance().SetWriter(DefaultWriter());
    } else if (choice.IsString() && (choice.As<Napi::String>().Utf8Value() == "stdout" ||
                                     choice.As<Napi::String>().Utf8Value() == "stderr" ||
                                     choice.As<Napi::String>().Utf8Value() == "off")) {
        LogSink::Instance().SetWriter(NamedWriter(choice.As<Napi::String>().Utf8Value()));
    } else {
        throw Napi::TypeError::New(env, "setLogger: expects a function (line, level), 'stdout', 'stderr', "
                                        "'off' or null (the default)");
    }
    return env.Undefined();
}
