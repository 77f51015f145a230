#include "addon/async_frames.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>

#include "addon/frame_error.h"
#include "addon/frame_object.h"
#include "addon/session_registry.h"
#include "common/never_destroyed.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace {

// The capture thread's name, as profilers and /proc show it.
void NameThisThread() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "qm-frames");
#endif
}

// Every live instance, for the exit handler. Never destroyed: the exit
// handler and a worker's teardown may both run while the process exits.
struct Registry {
    std::mutex mutex;
    std::set<AsyncFrames*> live;
    bool exitHandlerSet = false;
};

Registry& TheRegistry() {
    static NeverDestroyed<Registry> registry;
    return registry.get();
}


void Check(Napi::Env env, napi_status status) {
    if (status != napi_ok) {
        throw Napi::Error::New(env);
    }
}

}  // namespace

AsyncFrames& AsyncFrames::ForEnv(Napi::Env env) {
    void* data = nullptr;
    Check(env, napi_get_instance_data(env, &data));
    if (data != nullptr) {
        return *static_cast<AsyncFrames*>(data);
    }
    auto made = std::make_unique<AsyncFrames>(env, ProcessSession());
    Check(env, napi_set_instance_data(env, made.get(), nullptr, nullptr));
    // Added after the thread-safe function was made, so that it runs before
    // the function's own teardown (hooks run last added first).
    const napi_status added = napi_add_env_cleanup_hook(env, &AsyncFrames::Cleanup, made.get());
    if (added != napi_ok) {
        napi_set_instance_data(env, nullptr, nullptr, nullptr);
        Check(env, added);
    }
    return *made.release();
}

std::unique_ptr<AsyncFrames> AsyncFrames::Open(Napi::Env env, CaptureSession& session, FrameMemory memory) {
    auto made = std::make_unique<AsyncFrames>(env, session);
    // After the thread-safe function, so that it runs first.
    Check(env, napi_add_env_cleanup_hook(env, &AsyncFrames::EnvGoing, made.get()));
    made->hooked = true;
    made->form = {FrameKeys::kCapture, memory};
    return made;
}

AsyncFrames::AsyncFrames(Napi::Env env, CaptureSession& session)
    : session(session), signal(Signal::New(env, "quillmere-native frames", 0, 1, this)) {
    // Idle, the capture thread keeps no event loop alive.
    signal.Unref(env);
    Registry& registry = TheRegistry();
    try {
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.live.insert(this);
        if (!registry.exitHandlerSet) {
            registry.exitHandlerSet = std::atexit(&AsyncFrames::ShutdownAll) == 0;
        }
    } catch (...) {
        signal.Release();
        throw;
    }
    // Last, so that nothing after it can fail with the thread running.
    try {
        thread = std::thread(&AsyncFrames::Run, this);
    } catch (...) {
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.live.erase(this);
        signal.Release();
        throw;
    }
}

AsyncFrames::~AsyncFrames() {
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.live.erase(this);
    }
    Shutdown();
}

Napi::Promise AsyncFrames::Request(Napi::Env env) {
    Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
    pending.push_back(deferred);
    try {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(PendingCall{session.Generation(), session.FrameDeadline()});
    } catch (...) {
        // No room for the request: the promise is not kept.
        pending.pop_back();
        throw;
    }
    if (pending.size() == 1) {
        signal.Ref(env);
    }
    ready.notify_one();
    return deferred.Promise();
}

// After a null answer that waited out its call's whole bound, the script
// most likely asks again as soon as the answer reaches it. Rather than
// sleep until that call hands its wait over (one more wake-up of this
// thread, from the JS thread, for every answer), the thread carries on
// waiting for it (CaptureAhead), and the call, queued meanwhile, takes
// over the wait in progress. A still screen then costs one wake-up of this
// thread per answer: its platform wait running out.
void AsyncFrames::Run() {
    NameThisThread();
    std::optional<uint64_t> carryOn;
    for (;;) {
        PendingCall call;
        {
            std::unique_lock<std::mutex> lock(mutex);
            std::optional<SessionClock::TimePoint> carriedUntil;
            if (carryOn && requests.empty() && !stopping) {
                lock.unlock();
                carriedUntil = session.FrameDeadline();
                session.CaptureAhead(*carryOn, *carriedUntil);
                lock.lock();
            }
            carryOn.reset();
            ready.wait(lock, [this] { return stopping || !requests.empty(); });
            if (stopping) {
                return;
            }
            call = requests.front();
            requests.pop_front();
            if (carriedUntil) {
                call.deadline = CarriedDeadline(call.deadline, *carriedUntil);
            }
        }
        Result result = Compute(call);
        if (!result.frame && !result.error && session.Now() >= call.deadline) {
            carryOn = call.generation;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(std::move(result));
        }
        // Never blocks: the queue has no limit. Fails only while the
        // environment is going away, when nobody waits for the result.
        signal.NonBlockingCall();
    }
}

// A call made during a carried wait that would end within kCarrySlack of
// it ends with it: the wait covered all of its bound but that sliver,
// shorter than the shortest wait a platform can be asked for, and waiting
// it out would cost a wake-up for nothing.
SessionClock::TimePoint AsyncFrames::CarriedDeadline(SessionClock::TimePoint own, SessionClock::TimePoint carried) {
    return own <= carried + kCarrySlack ? std::min(own, carried) : own;
}

AsyncFrames::Result AsyncFrames::Compute(const PendingCall& call) {
    Result result;
    result.generation = call.generation;
    try {
        result.frame = session.NextFrame(call.generation, call.deadline);
    } catch (const std::exception& error) {
        result.error = FrameFailureText(error);
    } catch (...) {
        result.error = "capture failed";
    }
    return result;
}

void AsyncFrames::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    ready.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void AsyncFrames::Deliver(Napi::Env env, Napi::Function, AsyncFrames* self, void*) {
    // Without an environment the function is being torn down: nothing to
    // settle, and `self` may already be gone.
    if (env == nullptr || self == nullptr) {
        return;
    }
    // Swapped with the queue rather than made here: no allocation for an
    // answer.
    std::deque<Result>& done = self->delivering;
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        done.swap(self->results);
    }
    for (const Result& result : done) {
        if (self->pending.empty()) {
            break;
        }
        Napi::Promise::Deferred deferred = self->pending.front();
        self->pending.pop_front();
        self->Settle(env, deferred, result);
    }
    done.clear();
    if (self->pending.empty()) {
        self->signal.Unref(env);
    }
}

// A frame captured before stopCapture or startCapture ran, but delivered
// after, belongs to a session the script has ended: null.
void AsyncFrames::Settle(Napi::Env env, Napi::Promise::Deferred& deferred, const Result& result) {
    Napi::HandleScope scope(env);
    try {
        if (result.error) {
            deferred.Reject(FrameError(env, *result.error).Value());
        } else if (result.generation != session.Generation()) {
            deferred.Resolve(env.Null());
        } else {
            deferred.Resolve(FrameValue(env, result.frame, form));
        }
    } catch (const Napi::Error& error) {
        deferred.Reject(error.Value());
    } catch (const std::exception& error) {
        deferred.Reject(Napi::Error::New(env, error.what()).Value());
    }
}

void AsyncFrames::Cleanup(void* self) {
    std::unique_ptr<AsyncFrames> frames(static_cast<AsyncFrames*>(self));
}

void AsyncFrames::EnvGoing(void* self) {
    auto* frames = static_cast<AsyncFrames*>(self);
    frames->hooked = false;
    frames->closed = true;
    frames->Shutdown();
}

// The thread is joined first, so nothing more is queued; what is queued
// already is dropped by the abort (Deliver sees no environment).
void AsyncFrames::Close(Napi::Env env) {
    if (closed) {
        return;
    }
    closed = true;
    if (hooked) {
        napi_remove_env_cleanup_hook(env, &AsyncFrames::EnvGoing, this);
        hooked = false;
    }
    Shutdown();
    {
        std::lock_guard<std::mutex> lock(mutex);
        results.clear();
    }
    Napi::HandleScope scope(env);
    std::deque<Napi::Promise::Deferred> waiting;
    waiting.swap(pending);
    for (Napi::Promise::Deferred& deferred : waiting) {
        deferred.Resolve(env.Null());
    }
    signal.Abort();
}

void AsyncFrames::ShutdownAll() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (AsyncFrames* frames : registry.live) {
        frames->Shutdown();
    }
}
