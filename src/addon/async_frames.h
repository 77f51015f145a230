#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <napi.h>

#include "addon/frame_object.h"
#include "session/capture_session.h"
#include "session/session_clock.h"
#include "session/session_records.h"

// getFrameAsync of one session for one script environment (the main thread
// or a worker): the default session's for each environment, and one for
// each Capture. Its own capture thread runs the session's wait, capture and compression,
// so neither the JS thread nor libuv's pool (the application's file, DNS
// and crypto work) waits for frames. Results come back in the order they
// were asked for, through a thread-safe function; the JS thread only turns
// them into frame objects.
//
// Teardown: a cleanup hook of the environment stops and joins the thread
// (a worker that is terminated), and an exit handler does the same for
// every environment still alive (process.exit on the main thread, which
// runs no cleanup hooks). Either waits at most for the call in progress,
// which is bounded by the session.
class AsyncFrames {
public:
    // The default session's instance of `env`, made on the first call.
    static AsyncFrames& ForEnv(Napi::Env env);
    // An instance for `session`, owned by the caller, who ends it with
    // Close. Should the environment go away first, its thread stops then.
    static std::unique_ptr<AsyncFrames> Open(Napi::Env env, CaptureSession& session, FrameMemory memory);

    // A promise of what the session's NextFrame would return, settled after
    // every earlier one of this instance.
    Napi::Promise Request(Napi::Env env);

    // On the JS thread: stops the capture thread and resolves every call
    // still waiting with null.
    void Close(Napi::Env env);

    AsyncFrames(Napi::Env env, CaptureSession& session);
    ~AsyncFrames();

private:
    // A call waiting for its frame: the session generation it was asked in
    // and the end of its own wait, counted from the moment it was made, so
    // that calls made together wait together rather than one after another.
    struct PendingCall {
        uint64_t generation = 0;
        SessionClock::TimePoint deadline{};
    };
    struct Result {
        uint64_t generation = 0;
        std::optional<SessionFrame> frame;
        std::optional<std::string> error;
    };

    AsyncFrames(const AsyncFrames&) = delete;
    AsyncFrames& operator=(const AsyncFrames&) = delete;

    static constexpr std::chrono::milliseconds kCarrySlack{1};

    void Run();
    static SessionClock::TimePoint CarriedDeadline(SessionClock::TimePoint own, SessionClock::TimePoint carried);
    Result Compute(const PendingCall& call);
    void Shutdown();
    void Settle(Napi::Env env, Napi::Promise::Deferred& deferred, const Result& result);

    static void Deliver(Napi::Env env, Napi::Function unused, AsyncFrames* self, void* data);
    static void Cleanup(void* self);
    static void EnvGoing(void* self);
    static void ShutdownAll();

    using Signal = Napi::TypedThreadSafeFunction<AsyncFrames, void, &AsyncFrames::Deliver>;
    CaptureSession& session;
    Signal signal;
    // Open's instances: whether the environment's cleanup hook is still set.
    bool hooked = false;
    // Open's instances serve a Capture, whose frames have a key more and
    // may keep their bytes in one Buffer.
    FrameForm form;
    bool closed = false;

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<PendingCall> requests;
    std::deque<Result> results;
    bool stopping = false;

    // Touched on the JS thread only.
    std::deque<Napi::Promise::Deferred> pending;
    std::deque<Result> delivering;

    std::thread thread;
};
