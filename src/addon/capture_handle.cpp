/*
 * Backs the script's capture objects with one session each. OpenCapture reads the arguments,
 * builds a handle through the environment's cached constructor, starts its session and returns the
 * object, or closes the handle and throws the reason. Frames are pulled straight from the session
 * on the JS thread, or through an AsyncFrames made at the first asynchronous request. Teardown can
 * come from script, the collector or the environment, and each path empties the fields it has
 * dealt with, so a later one finds nothing left to do.
 */
#include "addon/capture_handle.h"

#include <mutex>
#include <unordered_map>

#include "addon/capture_arguments.h"
#include "addon/frame_error.h"
#include "addon/frame_object.h"
#include "addon/script_functions.h"
#include "addon/session_registry.h"
#include "addon/session_values.h"
#include "common/never_destroyed.h"
#include "session/failure_reason.h"

namespace {

// Each environment's constructor, dropped when the environment goes away.
struct Constructors {
    // Guards the map because environments on different threads (the main one and workers) share
    // it.
    std::mutex mutex;
    std::unordered_map<napi_env, Napi::FunctionReference> byEnv;
};

Constructors& TheConstructors() {
    static NeverDestroyed<Constructors> constructors;
    return constructors.get();
}

// Runs as a cleanup hook, while the environment can still release the reference that the erase
// destroys.
void ForgetConstructor(void* env) {
    Constructors& constructors = TheConstructors();
    std::lock_guard<std::mutex> lock(constructors.mutex);
    constructors.byEnv.erase(static_cast<napi_env>(env));
}

}  // namespace

Napi::Function CaptureHandle::Constructor(Napi::Env env) {
    Constructors& constructors = TheConstructors();
    std::lock_guard<std::mutex> lock(constructors.mutex);
    auto found = constructors.byEnv.find(env);
    if (found != constructors.byEnv.end()) {
        return found->second.Value();
    }
    Napi::Function constructor = DefineClass(env, "CaptureHandle",
                                             {
                                                 InstanceMethod<&CaptureHandle::GetFrame>("getFrame"),
                                                 InstanceMethod<&CaptureHandle::GetFrameAsync>("getFrameAsync"),
                                                 InstanceMethod<&CaptureHandle::GetCaptureState>("getCaptureState"),
                                                 InstanceMethod<&CaptureHandle::GetPointer>("getPointer"),
                                                 InstanceMethod<&CaptureHandle::RequestKeyframe>("requestKeyframe"),
                                                 InstanceMethod<&CaptureHandle::Close>("close"),
                                             });
    // Set before the map entry is made: if the hook is refused, this throws and no constructor is
    // cached that nothing would drop.
    NAPI_THROW_IF_FAILED(env, napi_add_env_cleanup_hook(env, &ForgetConstructor, env), Napi::Function());
    constructors.byEnv.emplace(env, Napi::Persistent(constructor));
    return constructor;
}

CaptureHandle::CaptureHandle(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<CaptureHandle>(info), session(SessionRegistry::Process().Open()) {
    // A refused hook is tolerated: hooked stays false, so Close will not try to remove a hook that
    // was never set.
    if (napi_add_env_cleanup_hook(info.Env(), &CaptureHandle::EnvGoing, this) == napi_ok) {
        hooked = true;
    }
}

// After Finalize the session is already null and this does nothing; it acts only when the handle
// is destroyed without having been closed.
CaptureHandle::~CaptureHandle() {
    if (session) {
        session->Stop();
        SessionRegistry::Process().Forget(session);
    }
}

void CaptureHandle::Finalize(Napi::Env env) { Close(env); }

bool CaptureHandle::Start(const CaptureRequest& request, const SessionOptions& options) {
    // Kept before the session starts because both frame paths read it later; AsyncFrames gets it
    // once, when it is opened.
    memory = options.sharedBuffer ? FrameMemory::kShared : FrameMemory::kOwnBuffers;
    return session->Start(request, options);
}

CaptureResult CaptureHandle::StartFailure() {
    // Needs the session, so it must be called before Close; a state that holds no failure gives a
    // default result.
    return session->State().failure.value_or(CaptureResult{});
}

Napi::Value CaptureHandle::GetFrame(const Napi::CallbackInfo& info) {
    if (!session) {
        return info.Env().Null();
    }
    std::optional<SessionFrame> frame;
    try {
        frame = session->NextFrame();
    } catch (const Napi::Error&) {
        throw;
    } catch (const std::exception& failure) {
        throw FrameError(info.Env(), FrameFailureText(failure));
    }
    return FrameValue(info.Env(), frame, {FrameKeys::kCapture, memory});
}

Napi::Value CaptureHandle::GetFrameAsync(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    try {
        // A closed handle still answers with a promise, already resolved with null, so callers can
        // await it either way.
        if (!session) {
            Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
            deferred.Resolve(env.Null());
            return deferred.Promise();
        }
        if (!frames) {
            frames = AsyncFrames::Open(env, *session, memory);
        }
        return frames->Request(env);
    } catch (const Napi::Error&) {
        throw;
    } catch (const std::exception& failure) {
        Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
        // A failure to open or to queue the request rejects the promise rather than throwing at
        // the caller.
        deferred.Reject(FrameError(env, FrameFailureText(failure)).Value());
        return deferred.Promise();
    }
}

Napi::Value CaptureHandle::GetCaptureState(const Napi::CallbackInfo& info) {
    return StateValue(info.Env(), session ? session->State() : SessionState{});
}

Napi::Value CaptureHandle::GetPointer(const Napi::CallbackInfo& info) {
    return PointerValue(info.Env(), session ? session->TakePointer() : std::nullopt);
}

Napi::Value CaptureHandle::RequestKeyframe(const Napi::CallbackInfo& info) {
    if (session) {
        session->RequestKeyframe();
    }
    return info.Env().Undefined();
}

Napi::Value CaptureHandle::Close(const Napi::CallbackInfo& info) {
    Close(info.Env());
    return info.Env().Undefined();
}

void CaptureHandle::Close(Napi::Env env) {
    // The hook holds a raw pointer to this handle, so it is removed before the handle can be
    // freed.
    if (hooked) {
        napi_remove_env_cleanup_hook(env, &CaptureHandle::EnvGoing, this);
        hooked = false;
    }
    // Goes before the session: AsyncFrames refers to it, and its thread may still be inside a call
    // to it until Close has joined that thread.
    if (frames) {
        frames->Close(env);
        frames.reset();
    }
    if (session) {
        session->Stop();
        SessionRegistry::Process().Forget(session);
        session.reset();
    }
}

// The environment goes away with the handle still open: its thread has
// stopped already (AsyncFrames' own hook runs first), the session ends here.
void CaptureHandle::EnvGoing(void* self) {
    auto* handle = static_cast<CaptureHandle*>(self);
    // The hook is already running, so a later Close must not remove it.
    handle->hooked = false;
    // Node runs cleanup hooks in reverse order of adding, and frames is opened after the
    // constructor set this hook.
    handle->frames.reset();
    if (handle->session) {
        handle->session->Stop();
        SessionRegistry::Process().Forget(handle->session);
        handle->session.reset();
    }
}

// openCapture(), (index), (x, y), each optionally followed by options: a
// started handle, or an error carrying the reason and code of the failure.
Napi::Value OpenCapture(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    // Arguments are read before a handle exists, so a TypeError or RangeError leaves no session
    // behind.
    const CaptureRequest request = ReadRequest(info);
    // A capture object tone-maps an output in HDR unless told otherwise.
    SessionOptions defaults;
    defaults.hdr = HdrMode::kToneMap;
    const SessionOptions options = ReadOptions(info, "openCapture", defaults, true);
    // Constructing the script object runs the CaptureHandle constructor, which opens the session;
    // Unwrap then gives the native side of that same object.
    Napi::Object object = CaptureHandle::Constructor(env).New({});
    CaptureHandle* handle = CaptureHandle::Unwrap(object);
    if (handle->Start(request, options)) {
        return object;
    }
    // Taken before Close, which drops the session that holds the failure.
    const FailureReason reason = FailureReason::Of(handle->StartFailure());
    // Ends the session now instead of when the unreturned object is collected.
    handle->Close(env);
    // The message ends after the code in parentheses when there is no advice; otherwise a full
    // stop and the advice follow.
    Napi::Error error = Napi::Error::New(env, "openCapture: this output cannot be captured: " + reason.token +
                                                  " (" + reason.code + ")" +
                                                  (reason.advice.empty() ? "" : ". " + reason.advice));
    error.Set("reason", reason.token);
    error.Set("code", reason.code);
    if (!reason.advice.empty()) {
        error.Set("advice", reason.advice);
    }
    throw error;
}
