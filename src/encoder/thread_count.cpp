/*
 * Settles how many threads an encoder gets: an explicit request wins, then the environment
 * variable, then the core count. The result is finally limited by the number of tiles, since a
 * thread without a tile has no work.
 */
#include "encoder/thread_count.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string Environment(const char* name) {
#if defined(_MSC_VER)
    char* value = nullptr;
    size_t length = 0;
    if (_dupenv_s(&value, &length, name) != 0 || value == nullptr) {
        return {};
    }
    std::string text(value);
    std::free(value);
    return text;
#else
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
#endif
}

// The variable's value when it is a whole positive number, else 0.
int32_t ThreadsFromEnvironment() {
    const std::string text = Environment(kThreadsVariable);
    if (text.empty()) {
        return 0;
    }
    // strtol sets errno on overflow but never clears it, so an old error would look like a bad
    // value.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number: "8x" stops at the x and counts as unset.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value <= 0) {
        return 0;
    }
    return static_cast<int32_t>(std::min<long>(value, kMaxThreads));
}

int32_t DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();  // 0 when unknown
    // An unknown core count of 0 is raised to 1.
    return std::clamp(static_cast<int32_t>(std::min<unsigned>(cores, kMaxThreads)), 1, kDefaultThreadCap);
}

}  // namespace

int32_t CompressionThreads(int32_t requested, size_t tiles) {
    int32_t threads = requested > 0 ? requested : ThreadsFromEnvironment();
    if (threads <= 0) {
        threads = DefaultThreads();
    }
    threads = std::min(threads, kMaxThreads);
    // With 12 tiles a request for 100 becomes 64, then 12; with no tiles it is still 1.
    return static_cast<int32_t>(std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(threads), tiles)));
}
