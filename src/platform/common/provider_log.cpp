/*
 * Installs a writer in this binary's log sink that passes each line and its level, as a plain int,
 * to the given function; a null function leaves the current writer in place.
 */
#include "platform/common/provider_log.h"

#include <memory>
#include <string>

#include "common/log_sink.h"

namespace {

class ModuleLines final : public LogSink::Writer {
public:
    explicit ModuleLines(ModuleLog log) : log(log) {}
    void Write(const std::string& line) override { Write(line, LogLevel::kInfo); }
    void Write(const std::string& line, LogLevel level) override { log(line.c_str(), static_cast<int>(level)); }

private:
    ModuleLog log;
};

}  // namespace

void ForwardLinesToModule(ModuleLog log) {
    if (log != nullptr) LogSink::Instance().SetWriter(std::make_shared<ModuleLines>(log));
}
