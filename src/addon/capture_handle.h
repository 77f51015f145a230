#pragma once

#include <memory>

#include <napi.h>

#include "addon/async_frames.h"
#include "session/capture_session.h"

// The native side of a Capture (lib/capture.js): a session of its own in the
// process's registry, started for one output, and its getFrameAsync thread,
// made on first use. Its methods are the module's functions for that session
// alone; after close() they give null (getFrame, getFrameAsync, getPointer)
// or a stopped state.
//
// Close ends the session and the thread and gives the session back to the
// registry. It runs at close(), when the object is collected, and when the
// environment goes away, whichever is first.
class CaptureHandle : public Napi::ObjectWrap<CaptureHandle> {
public:
    // The constructor of `env`'s handles, made on the first call.
    static Napi::Function Constructor(Napi::Env env);

    explicit CaptureHandle(const Napi::CallbackInfo& info);
    ~CaptureHandle() override;
    void Finalize(Napi::Env env) override;

    // Starts the session for `request`; false, with the state saying why,
    // when the output cannot be captured.
    bool Start(const CaptureRequest& request, const SessionOptions& options);
    // Why the latest Start failed.
    CaptureResult StartFailure();
    void Close(Napi::Env env);

private:
    Napi::Value GetFrame(const Napi::CallbackInfo& info);
    Napi::Value GetFrameAsync(const Napi::CallbackInfo& info);
    Napi::Value GetCaptureState(const Napi::CallbackInfo& info);
    Napi::Value GetPointer(const Napi::CallbackInfo& info);
    Napi::Value RequestKeyframe(const Napi::CallbackInfo& info);
    Napi::Value Close(const Napi::CallbackInfo& info);

    static void EnvGoing(void* self);

    std::shared_ptr<CaptureSession> session;
    std::unique_ptr<AsyncFrames> frames;
    bool hooked = false;
    // Where its frames keep their tiles' bytes (the sharedBuffer option).
    FrameMemory memory = FrameMemory::kOwnBuffers;
};
