// The extra export of the test-only module, `__testPlatform`: scripts the
// test platform from JavaScript. The platform is single-threaded and the
// module's handlers use it under the session's lock, so every call here takes
// that lock too, but those that hold and release a capture.
#include "test/addon/test_platform_control.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addon/session_registry.h"
#include "test/support/test_desktop_conditions.h"
#include "test/support/test_platform.h"

namespace {


uint32_t UintArg(const Napi::CallbackInfo& info, size_t i, uint32_t fallback = 0) {
    return info.Length() > i && info[i].IsNumber() ? info[i].As<Napi::Number>().Uint32Value() : fallback;
}

int32_t IntArg(const Napi::CallbackInfo& info, size_t i, int32_t fallback = 0) {
    return info.Length() > i && info[i].IsNumber() ? info[i].As<Napi::Number>().Int32Value() : fallback;
}

int64_t TimeArg(const Napi::CallbackInfo& info, size_t i) {
    if (info.Length() <= i) return 0;
    if (info[i].IsBigInt()) {
        bool lossless = false;
        return info[i].As<Napi::BigInt>().Int64Value(&lossless);
    }
    return info[i].As<Napi::Number>().Int64Value();
}

test_platform::Op OpArg(const Napi::CallbackInfo& info, size_t i) {
    test_platform::Op op{};
    const std::string name = info[i].As<Napi::String>().Utf8Value();
    if (!test_platform::OpFromName(name, &op)) {
        throw Napi::TypeError::New(info.Env(), "unknown platform operation: " + name);
    }
    return op;
}

Napi::Buffer<uint8_t> ToBuffer(Napi::Env env, const std::vector<uint8_t>& bytes) {
    return Napi::Buffer<uint8_t>::Copy(env, bytes.data(), bytes.size());
}

Napi::Value Reset(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    test_platform::Reset();
    return info.Env().Undefined();
}

// addAdapter(description) -> index
Napi::Value AddAdapter(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const std::u16string text = info[0].As<Napi::String>().Utf16Value();
    return Napi::Number::New(info.Env(), test_platform::AddAdapter(std::wstring(text.begin(), text.end())));
}

// addOutput(adapter, left, top, right, bottom, modeWidth, modeHeight,
//           imageWidth?, imageHeight?, rowPitch?) -> index
Napi::Value AddOutput(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const RECT desktop{IntArg(info, 1), IntArg(info, 2), IntArg(info, 3), IntArg(info, 4)};
    const int index = test_platform::AddOutput(IntArg(info, 0), desktop, UintArg(info, 5), UintArg(info, 6),
                                               UintArg(info, 7), UintArg(info, 8), UintArg(info, 9));
    return Napi::Number::New(info.Env(), index);
}

// failAt(opName, hresult, fromCall = 1, once = false)
Napi::Value FailAt(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const bool once = info.Length() > 3 && info[3].ToBoolean().Value();
    test_platform::FailAt(OpArg(info, 0), static_cast<HRESULT>(UintArg(info, 1)), IntArg(info, 2, 1), once);
    return info.Env().Undefined();
}

// queueFrame(pixels: Buffer, lastPresentTime: number | bigint)
Napi::Value QueueFrame(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const auto pixels = info[0].As<Napi::Buffer<uint8_t>>();
    test_platform::QueueFrame(std::vector<uint8_t>(pixels.Data(), pixels.Data() + pixels.Length()),
                              TimeArg(info, 1));
    return info.Env().Undefined();
}

RECT RectFrom(const Napi::Value& value) {
    const Napi::Array r = value.As<Napi::Array>();
    auto at = [&](uint32_t i) { return r.Get(i).As<Napi::Number>().Int32Value(); };
    return RECT{at(0), at(1), at(2), at(3)};
}

// setDirtyRects([[left, top, right, bottom], ...]) for the frame queued last
Napi::Value SetDirtyRects(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const Napi::Array list = info[0].As<Napi::Array>();
    std::vector<RECT> rects;
    for (uint32_t i = 0; i < list.Length(); ++i) {
        rects.push_back(RectFrom(list.Get(i)));
    }
    test_platform::SetDirtyRects(rects);
    return info.Env().Undefined();
}

// streamFrames(...pictures: Buffer[]): none ends the stream
Napi::Value StreamFrames(const Napi::CallbackInfo& info) {
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t i = 0; i < info.Length(); ++i) {
        const auto pixels = info[i].As<Napi::Buffer<uint8_t>>();
        pictures.emplace_back(pixels.Data(), pixels.Data() + pixels.Length());
    }
    auto lock = ProcessSession().PlatformLock();
    test_platform::StreamFrames(std::move(pictures));
    return info.Env().Undefined();
}

// refuseSecondDuplication(refuse: boolean)
Napi::Value RefuseSecondDuplication(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    test_platform::RefuseSecondDuplication(info[0].ToBoolean().Value());
    return info.Env().Undefined();
}

// setMoveRects([[fromX, fromY, left, top, right, bottom], ...]) for the frame
// queued last
Napi::Value SetMoveRects(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const Napi::Array list = info[0].As<Napi::Array>();
    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
    for (uint32_t i = 0; i < list.Length(); ++i) {
        const Napi::Array m = list.Get(i).As<Napi::Array>();
        auto at = [&](uint32_t k) { return m.Get(k).As<Napi::Number>().Int32Value(); };
        moves.push_back(DXGI_OUTDUPL_MOVE_RECT{POINT{at(0), at(1)}, RECT{at(2), at(3), at(4), at(5)}});
    }
    test_platform::SetMoveRects(moves);
    return info.Env().Undefined();
}

// setPointer(x, y, visible) for the frame queued last
Napi::Value SetPointer(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    test_platform::SetPointer(IntArg(info, 0), IntArg(info, 1), info[2].ToBoolean().Value());
    return info.Env().Undefined();
}

// setPointerShape(type, width, height, pitch, hotspotX, hotspotY, bytes: Buffer)
// for the frame queued last; type 1 monochrome, 2 colour, 4 masked colour
Napi::Value SetPointerShape(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const auto bytes = info[6].As<Napi::Buffer<uint8_t>>();
    test_platform::SetPointerShape(static_cast<DXGI_OUTDUPL_POINTER_SHAPE_TYPE>(UintArg(info, 0)), UintArg(info, 1),
                                   UintArg(info, 2), UintArg(info, 3), POINT{IntArg(info, 4), IntArg(info, 5)},
                                   std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Length()));
    return info.Env().Undefined();
}

// setDeviceName(adapter, output, name)
Napi::Value SetDeviceName(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const std::u16string text = info[2].As<Napi::String>().Utf16Value();
    test_platform::SetDeviceName(IntArg(info, 0), IntArg(info, 1), std::wstring(text.begin(), text.end()));
    return info.Env().Undefined();
}

// setRotation(adapter, output, degrees: 0 | 90 | 180 | 270)
Napi::Value SetRotation(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
    switch (IntArg(info, 2)) {
    case 90: rotation = DXGI_MODE_ROTATION_ROTATE90; break;
    case 180: rotation = DXGI_MODE_ROTATION_ROTATE180; break;
    case 270: rotation = DXGI_MODE_ROTATION_ROTATE270; break;
    default: break;
    }
    test_platform::SetRotation(IntArg(info, 0), IntArg(info, 1), rotation);
    return info.Env().Undefined();
}

// setDuplicatingAdapter(adapter, output, duplicator | null): only devices of
// adapter `duplicator` (null: none) duplicate the output, every other device
// gets DXGI_ERROR_UNSUPPORTED
Napi::Value SetDuplicatingAdapter(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const int duplicator = info[2].IsNumber() ? IntArg(info, 2) : -1;
    test_platform::SetDuplicatingAdapter(IntArg(info, 0), IntArg(info, 1), duplicator);
    return info.Env().Undefined();
}

// throwAt(opName, call): that call throws std::bad_alloc
Napi::Value ThrowAt(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    test_platform::ThrowAt(OpArg(info, 0), IntArg(info, 1, 1));
    return info.Env().Undefined();
}

// patternPixels(width, height, seed) -> Buffer
Napi::Value PatternPixels(const Napi::CallbackInfo& info) {
    return ToBuffer(info.Env(), test_platform::PatternPixels(UintArg(info, 0), UintArg(info, 1), UintArg(info, 2)));
}

Napi::Value QueuedFrames(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    return Napi::Number::New(info.Env(), static_cast<double>(test_platform::QueuedFrames()));
}

// sequence() -> names of the calls so far, AddRef and Release left out
Napi::Value Sequence(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    const std::vector<test_platform::Op> ops = test_platform::Sequence();
    Napi::Array names = Napi::Array::New(info.Env(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        names.Set(static_cast<uint32_t>(i), test_platform::OpName(ops[i]));
    }
    return names;
}

// calls(opName?) -> [{ op, object, result, index, adapter, timeoutMs, refCount }],
// of one operation or, without a name, all calls in order.
Napi::Value Calls(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    Napi::Env env = info.Env();
    const std::vector<test_platform::Call> calls =
        info.Length() > 0 ? test_platform::Calls(OpArg(info, 0)) : test_platform::Calls();
    Napi::Array list = Napi::Array::New(env, calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        Napi::Object call = Napi::Object::New(env);
        call.Set("op", test_platform::OpName(calls[i].op));
        call.Set("object", calls[i].object);
        call.Set("result", static_cast<double>(static_cast<uint32_t>(calls[i].result)));
        call.Set("index", calls[i].index);
        call.Set("adapter", calls[i].adapter);
        call.Set("timeoutMs", calls[i].timeoutMs);
        call.Set("refCount", calls[i].refCount);
        list.Set(static_cast<uint32_t>(i), call);
    }
    return list;
}

Napi::Value LiveReferences(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    Napi::Object live = Napi::Object::New(info.Env());
    for (const auto& [label, count] : test_platform::LiveReferences()) {
        live.Set(label, count);
    }
    return live;
}

Napi::Value AllReleased(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    return Napi::Boolean::New(info.Env(), test_platform::AllReleased());
}

// waitOnAcquire(wait): AcquireNextFrame waits out its timeout when nothing
// is queued.
Napi::Value WaitOnAcquire(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    test_platform::WaitOnAcquire(info.Length() > 0 && info[0].ToBoolean().Value());
    return info.Env().Undefined();
}

// holdAcquire(): AcquireNextFrame blocks until releaseAcquire. These take
// no lock: a capture blocked inside the platform holds it.
Napi::Value HoldAcquire(const Napi::CallbackInfo& info) {
    test_platform::HoldAcquire();
    return info.Env().Undefined();
}

// releaseAcquire(afterMs = 0): lets blocked captures go, now or from another
// thread after `afterMs` (for a test whose JS thread may itself be blocked).
Napi::Value ReleaseAcquire(const Napi::CallbackInfo& info) {
    const uint32_t afterMs = UintArg(info, 0);
    if (afterMs == 0) {
        test_platform::ReleaseAcquire();
    } else {
        std::thread([afterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            test_platform::ReleaseAcquire();
        }).detach();
    }
    return info.Env().Undefined();
}

// waitForHeldAcquire(timeoutMs) -> whether a capture is blocked now.
Napi::Value WaitForHeldAcquire(const Napi::CallbackInfo& info) {
    return Napi::Boolean::New(info.Env(), test_platform::WaitForHeldAcquire(IntArg(info, 0, 5000)));
}

bool FlagOf(const Napi::Object& object, const char* key) {
    return object.Has(key) && object.Get(key).ToBoolean().Value();
}

// setSessionConditions({ serviceSession, remoteSession, secureDesktop,
// mayFollow }): what the platform's session and desktop are now; missing
// keys are false.
Napi::Value SetSessionConditions(const Napi::CallbackInfo& info) {
    const Napi::Object wanted = info[0].As<Napi::Object>();
    test_platform::SessionConditions conditions;
    conditions.serviceSession = FlagOf(wanted, "serviceSession");
    conditions.remoteSession = FlagOf(wanted, "remoteSession");
    conditions.secureDesktop = FlagOf(wanted, "secureDesktop");
    conditions.mayFollow = FlagOf(wanted, "mayFollow");
    test_platform::SetSessionConditions(conditions);
    return info.Env().Undefined();
}

// setProtectedContentMasked(masked): for the frame queued last.
Napi::Value SetProtectedContentMasked(const Napi::CallbackInfo& info) {
    auto lock = ProcessSession().PlatformLock();
    test_platform::SetProtectedContentMasked(info.Length() > 0 && info[0].ToBoolean().Value());
    return info.Env().Undefined();
}

}  // namespace

Napi::Object TestPlatformControl(Napi::Env env) {
    // The module's session and desktop questions go to the test platform.
    UseDesktopConditions(&test_platform::Desktop());
    Napi::Object control = Napi::Object::New(env);
    control.Set("setSessionConditions", Napi::Function::New<SetSessionConditions>(env));
    control.Set("setProtectedContentMasked", Napi::Function::New<SetProtectedContentMasked>(env));
    control.Set("reset", Napi::Function::New<Reset>(env));
    control.Set("addAdapter", Napi::Function::New<AddAdapter>(env));
    control.Set("addOutput", Napi::Function::New<AddOutput>(env));
    control.Set("failAt", Napi::Function::New<FailAt>(env));
    control.Set("queueFrame", Napi::Function::New<QueueFrame>(env));
    control.Set("setDirtyRects", Napi::Function::New<SetDirtyRects>(env));
    control.Set("setMoveRects", Napi::Function::New<SetMoveRects>(env));
    control.Set("setPointer", Napi::Function::New<SetPointer>(env));
    control.Set("setPointerShape", Napi::Function::New<SetPointerShape>(env));
    control.Set("setDeviceName", Napi::Function::New<SetDeviceName>(env));
    control.Set("setRotation", Napi::Function::New<SetRotation>(env));
    control.Set("setDuplicatingAdapter", Napi::Function::New<SetDuplicatingAdapter>(env));
    control.Set("throwAt", Napi::Function::New<ThrowAt>(env));
    control.Set("patternPixels", Napi::Function::New<PatternPixels>(env));
    control.Set("queuedFrames", Napi::Function::New<QueuedFrames>(env));
    control.Set("streamFrames", Napi::Function::New<StreamFrames>(env));
    control.Set("refuseSecondDuplication", Napi::Function::New<RefuseSecondDuplication>(env));
    control.Set("sequence", Napi::Function::New<Sequence>(env));
    control.Set("calls", Napi::Function::New<Calls>(env));
    control.Set("liveReferences", Napi::Function::New<LiveReferences>(env));
    control.Set("allReleased", Napi::Function::New<AllReleased>(env));
    control.Set("waitOnAcquire", Napi::Function::New<WaitOnAcquire>(env));
    control.Set("holdAcquire", Napi::Function::New<HoldAcquire>(env));
    control.Set("releaseAcquire", Napi::Function::New<ReleaseAcquire>(env));
    control.Set("waitForHeldAcquire", Napi::Function::New<WaitForHeldAcquire>(env));
    return control;
}
