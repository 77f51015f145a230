// timestampToTime: a frame's timestamp on the clock of performance.now().
//
// A timestamp is the platform's frame time: on Windows DXGI's
// LastPresentTime, in QueryPerformanceCounter ticks; on Linux the X11
// provider's, in 100-ns ticks of CLOCK_MONOTONIC. Node's performance.now()
// counts milliseconds on that same clock (libuv's hrtime reads
// QueryPerformanceCounter and CLOCK_MONOTONIC), from each thread's own time
// origin. So the two differ by a constant per thread: read once, from a
// pair of readings, and kept for that thread's environment.
#include <cmath>
#include <mutex>
#include <unordered_map>

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

#include "addon/script_functions.h"

namespace {

#ifdef _WIN32
double TicksPerMs() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1000.0;
}

double PlatformMs(double ticks) {
    static const double ticksPerMs = TicksPerMs();
    return ticks / ticksPerMs;
}

double PlatformNowMs() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return PlatformMs(static_cast<double>(now.QuadPart));
}
#else
double PlatformMs(double ticks) { return ticks / 10000.0; }

double PlatformNowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}
#endif

// performance.now() minus the platform clock in milliseconds, per
// environment (the main thread's and each worker's has its own origin).
std::mutex offsetsMutex;
std::unordered_map<napi_env, double> offsets;

void ForgetOffset(void* env) {
    std::lock_guard<std::mutex> lock(offsetsMutex);
    offsets.erase(static_cast<napi_env>(env));
}

double MeasureOffset(Napi::Env env) {
    const Napi::Object performance = env.Global().Get("performance").As<Napi::Object>();
    const Napi::Function now = performance.Get("now").As<Napi::Function>();
    // The script's reading between two of the platform's: the midpoint is
    // within half the call's time of the moment it was taken.
    const double before = PlatformNowMs();
    const double scriptNow = now.Call(performance, {}).As<Napi::Number>().DoubleValue();
    const double after = PlatformNowMs();
    return scriptNow - (before + after) / 2;
}

double Offset(Napi::Env env) {
    {
        std::lock_guard<std::mutex> lock(offsetsMutex);
        const auto found = offsets.find(env);
        if (found != offsets.end()) {
            return found->second;
        }
    }
    const double offset = MeasureOffset(env);
    std::lock_guard<std::mutex> lock(offsetsMutex);
    if (offsets.emplace(env, offset).second) {
        napi_add_env_cleanup_hook(env, ForgetOffset, static_cast<void*>(env));
    }
    return offset;
}

}  // namespace

Napi::Value TimestampToTime(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsNumber() || !std::isfinite(info[0].As<Napi::Number>().DoubleValue())) {
        throw Napi::TypeError::New(env, "timestampToTime: timestamp must be a frame's timestamp (a finite number)");
    }
    const double timestamp = info[0].As<Napi::Number>().DoubleValue();
    return Napi::Number::New(env, PlatformMs(timestamp) + Offset(env));
}
