/*
 * Plays the part of DXGI and Direct3D 11 with objects that answer from a script, and keeps a
 * record of the calls made on them. A test first scripts adapters, outputs, frames and failures;
 * the code under test then starts at CreateDXGIFactory1 or D3D11CreateDevice and walks through the
 * objects these hand out. Scripted calls pass through Begin or BeginFunction, which record the
 * call and look up an injected result before the object does its own work. Script, record and
 * objects live in one State without a lock, so apart from the hold on AcquireNextFrame it is for
 * one thread at a time. Reset starts a new script and sets aside the objects that are still
 * referenced.
 */
#include "test_platform.h"
#include "test_desktop_conditions.h"

#include "platform/portal_token.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "platform/common/provider_monitor.h"
#include "platform/provider_name.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace test_platform {
namespace {

// What a desktop image has: neither CPU access nor staging usage.
constexpr UINT kImageBindFlags = 0x28;  // render target | shader resource
constexpr UINT kImageMiscFlags = 0x2;   // shared

struct OutputScript {
    RECT desktop;
    // The mode size is what the duplication's description reports, the image size is that of the
    // textures it hands out; the two may differ. rowPitch is in bytes.
    UINT modeWidth, modeHeight, imageWidth, imageHeight, rowPitch;
    std::wstring deviceName;
    DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
    // The adapter whose devices duplicate it (kListingAdapter: its own).
    int duplicator = kListingAdapter;
};

struct AdapterScript {
    std::wstring description;
    std::vector<OutputScript> outputs;
};

// Makes calls of one op return `result`. Calls are counted from 1: with `once` just call number
// fromCall is hit, otherwise that call and the later ones.
struct FailRule {
    Op op;
    HRESULT result;
    int fromCall;
    bool once;
};

struct PointerShapeScript {
    DXGI_OUTDUPL_POINTER_SHAPE_INFO info{};
    std::vector<uint8_t> bytes;
};

struct QueuedFrame {
    std::vector<uint8_t> pixels;
    // 0 stands for a frame without a new desktop picture: FrameInfo then reports no accumulated
    // frames.
    int64_t lastPresentTime = 0;
    // Set by SetMoveRects and SetDirtyRects. While it is false, both rectangle queries answer
    // E_NOTIMPL.
    bool metadata = false;
    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
    std::vector<RECT> dirty;
    bool pointerUpdate = false;
    POINT pointerPosition{};
    bool pointerVisible = false;
    bool shape = false;
    PointerShapeScript pointerShape;
    bool protectedContentMasked = false;
    // Sizes the frame information announces instead of the true ones.
    std::optional<UINT> announcedMetadata;
    std::optional<UINT> announcedShape;
};

class Object;

struct State {
    std::vector<AdapterScript> adapters;
    std::vector<FailRule> rules;
    std::deque<QueuedFrame> frames;
    // One call number for each op, counted from 1 like those of the rules; a second ThrowAt for
    // the same op replaces the first.
    std::map<Op, int> throwAt;
    std::vector<Call> calls;
    std::map<Op, int> callCounts;
    std::map<std::string, int> labelUses;
    // Owns the objects of this script until Reset, also those whose count has reached 0. A late
    // call on a released object thus reaches living memory and can be recorded.
    std::vector<std::unique_ptr<Object>> objects;
    // Objects of earlier scripts that were still referenced at Reset.
    std::vector<std::unique_ptr<Object>> retained;
    std::vector<std::string> overReleases;
    std::vector<std::string> usesAfterRelease;
    std::vector<std::string> releaseOrder;
    // Duplications holding a frame (each holds its own).
    int framesHeld = 0;
    int mapped = 0;  // textures mapped now
    bool waitOnAcquire = false;
    // Pictures each duplication cycles through while the queue is empty.
    std::vector<std::vector<uint8_t>> stream;
    // Raised before each use, so the first streamed picture has time 1 and none has 0, which would
    // mean no new picture.
    int64_t streamTime = 0;
    bool refuseSecondDuplication = false;
};

// Changes whenever the scripted layout does; outlives Reset.
std::atomic<uint64_t> layoutSerial{0};

void LayoutChanged() { ++layoutSerial; }

// The hold on AcquireNextFrame, apart from the single-threaded state.
struct AcquireHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    // Threads inside BlockWhileHeld now; WaitForHeldAcquire waits for this to rise above 0.
    int blocked = 0;
};

// The hold is not part of State, so Reset neither lifts it nor wakes a blocked thread. It is never
// deleted, so a thread still waiting at exit keeps a valid mutex.
AcquireHold& Hold() {
    static AcquireHold* hold = new AcquireHold;
    return *hold;
}

// Counts the thread in and tells WaitForHeldAcquire, then sleeps until ReleaseAcquire. With no
// hold set, the wait returns without giving up the lock, so the brief rise of `blocked` is not
// visible to other threads.
void BlockWhileHeld() {
    AcquireHold& hold = Hold();
    std::unique_lock<std::mutex> lock(hold.mutex);
    ++hold.blocked;
    hold.changed.notify_all();
    hold.changed.wait(lock, [&] { return !hold.holding; });
    --hold.blocked;
}

// Never destroyed, so that objects held by globals stay valid at exit.
State& S() {
    static State* state = new State;
    return *state;
}

// Makes labels unique within a script: the first texture is "texture", the second "texture#2". The
// number counts objects made, so a label is not used again after its object is released.
std::string NewLabel(const std::string& base) {
    int n = ++S().labelUses[base];
    return n == 1 ? base : base + "#" + std::to_string(n);
}

// The injected result for this call of `op`, or S_OK when it should work.
HRESULT Injected(Op op) {
    // Counted before the look-ups, so the first call is number 1. A call that throws or fails
    // counts as well.
    int n = ++S().callCounts[op];
    auto thrown = S().throwAt.find(op);
    if (thrown != S().throwAt.end() && thrown->second == n) {
        throw std::bad_alloc();
    }
    HRESULT result = S_OK;
    // The loop does not stop at a match, so the rule added last wins. With a lasting rule from
    // call 2 and a later one-time rule for call 3, call 3 gets the second result and call 4 the
    // first one again.
    for (const FailRule& rule : S().rules) {
        if (rule.op == op && (rule.once ? n == rule.fromCall : n >= rule.fromCall)) {
            result = rule.result;
        }
    }
    return result;
}

// Base of every platform object: label, reference count, record keeping.
class Object {
public:
    explicit Object(const std::string& base) : label(NewLabel(base)) {}
    virtual ~Object() = default;

    const std::string label;
    // Starts at 1: the creating call hands this reference to its caller. It may fall below 0,
    // which is how over-releases are found.
    int refs = 1;
    bool stale = false;  // belongs to a script before the last Reset

protected:
    // Records a call on this object and returns the injected result.
    HRESULT Begin(Call call) {
        // A call on an object from an earlier script leaves no record and uses up no call number,
        // so the new script's rules still hit the calls they were written for.
        if (stale) {
            return S_OK;
        }
        if (refs <= 0) {
            // The use is noted and the call goes on as usual; the test finds the label in
            // UsesAfterRelease.
            S().usesAfterRelease.push_back(label);
        }
        call.object = label;
        const Op op = call.op;
        // The call is listed before Injected runs, so a call that throws bad_alloc is in the
        // record too.
        S().calls.push_back(std::move(call));
        const HRESULT result = Injected(op);
        S().calls.back().result = result;
        return result;
    }
    // Sets the result of the call recorded last by Begin.
    HRESULT End(HRESULT result) {
        if (!stale) {
            // Overwrites the newest record, so nothing else may be recorded between Begin and End.
            // DoQuery, for one, must call End before DoAddRef, which adds a record of its own.
            S().calls.back().result = result;
        }
        return result;
    }

    // Writes its record directly instead of through Begin. Reference counting therefore has no
    // call numbers, and neither fail rules nor ThrowAt touch it.
    ULONG DoAddRef() {
        ++refs;
        if (!stale) {
            // A count of 1 after the increment means it was 0 before: somebody took a reference to
            // an object that was already released.
            if (refs == 1) {
                S().usesAfterRelease.push_back(label);
            }
            Call call;
            call.op = Op::AddRef;
            call.object = label;
            call.refCount = refs;
            S().calls.push_back(call);
        }
        return static_cast<ULONG>(refs > 0 ? refs : 0);
    }

    // Reaching 0 does not delete the object; it is noted in releaseOrder and stays in State until
    // Reset. One more Release brings the count to -1 and is listed as an over-release, while the
    // caller still sees 0. On a stale object just the count changes.
    ULONG DoRelease() {
        --refs;
        if (!stale) {
            Call call;
            call.op = Op::Release;
            call.object = label;
            call.refCount = refs;
            S().calls.push_back(call);
            if (refs == 0) {
                S().releaseOrder.push_back(label);
                LastReleased();
            } else if (refs < 0) {
                S().overReleases.push_back(label);
            }
        }
        return static_cast<ULONG>(refs > 0 ? refs : 0);
    }

    // Only the device has a parent the capture code asks for; every other
    // object answers GetParent with nothing.
    static HRESULT NoParent(void** out) {
        if (out != nullptr) *out = nullptr;
        return E_NOTIMPL;
    }

    // Interfaces this object hands out through QueryInterface.
    virtual void* Find(REFIID iid) = 0;
    // After the last reference went: what a long stream leaves need not pile up.
    virtual void LastReleased() {}
    // The op under which a query on this object is recorded. Overrides give some classes an op of
    // their own, so that a rule can fail the query on a device without failing the one on an
    // output.
    virtual Op QueryOp() const { return Op::QueryInterface; }

    // Clears `out` before any failure is returned, as COM callers expect. The new reference is
    // taken once the interface is found, so a failed query leaves the count as it was.
    HRESULT DoQuery(REFIID iid, void** out) {
        Call call;
        call.op = QueryOp();
        call.iid = iid;
        HRESULT hr = Begin(call);
        if (out == nullptr) {
            return End(E_POINTER);
        }
        *out = nullptr;
        if (FAILED(hr)) {
            return hr;
        }
        void* found = Find(iid);
        if (found == nullptr) {
            return End(E_NOINTERFACE);
        }
        DoAddRef();
        *out = found;
        return S_OK;
    }
};

// Creates an object, leaves its ownership with State and returns a plain pointer. The count of 1
// it starts with is the caller's reference; Release gives that up but does not free the memory.
template <typename T, typename... Args>
T* Make(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = object.get();
    S().objects.push_back(std::move(object));
    return raw;
}

// COM plumbing shared by every object: one QueryInterface, AddRef and
// Release for all of the interfaces it implements.
template <typename... Interfaces>
class Com : public Interfaces..., public Object {
public:
    explicit Com(const std::string& base) : Object(base) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return DoQuery(iid, out); }
    ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }
};

// Finds the label by a cross-cast from the COM interface to Object, without touching the reference
// count. Null gives an empty string, an object that is not of this platform gives "?".
std::string LabelOf(IUnknown* object) {
    if (object == nullptr) {
        return "";
    }
    auto* ours = dynamic_cast<Object*>(object);
    return ours != nullptr ? ours->label : "?";
}

// Pixels of a desktop image or a texture, row pitch included.
struct Surface {
    D3D11_TEXTURE2D_DESC desc{};
    // Bytes from one row to the next. It may exceed four bytes per pixel times the width, and
    // `bytes` holds pitch times height.
    UINT pitch = 0;
    std::vector<uint8_t> bytes;
    bool mapped = false;
    // The bytes a mapping handed out before the last Unmap moved them:
    // filled with kPadByte and, under AddressSanitizer, poisoned.
    std::vector<uint8_t> spare;
};

// Under AddressSanitizer a read of `bytes` is reported until Unpoison.
void Poison(std::vector<uint8_t>& bytes) {
#if defined(__SANITIZE_ADDRESS__)
    __asan_poison_memory_region(bytes.data(), bytes.size());
#else
    (void)bytes;
#endif
}

void Unpoison(std::vector<uint8_t>& bytes) {
#if defined(__SANITIZE_ADDRESS__)
    __asan_unpoison_memory_region(bytes.data(), bytes.size());
#else
    (void)bytes;
#endif
}

class Adapter;

class Device : public Com<ID3D11Device, IDXGIDevice> {
public:
    explicit Device(int adapter) : Com("device"), adapterIndex(adapter) {}
    // The scripted adapter the device was created on. DuplicateOutput compares it with the adapter
    // that may duplicate the output.
    const int adapterIndex;

    HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                              ID3D11Texture2D** out) override;

protected:
    void* Find(REFIID iid) override {
        // Both bases derive from IUnknown, so the cast has to name one. It must stay the same one,
        // as COM tells objects apart by their IUnknown pointer.
        if (iid == IID_IUnknown) return static_cast<ID3D11Device*>(this);
        if (iid == IID_IDXGIDevice) return static_cast<IDXGIDevice*>(this);
        return nullptr;
    }
    Op QueryOp() const override { return Op::DeviceQueryInterface; }
};

class Adapter : public Com<IDXGIAdapter1> {
public:
    // Each enumeration makes a new object for the same scripted adapter, so a second look at
    // adapter 0 is labelled "adapter0#2". The index, not the object, identifies the adapter.
    explicit Adapter(int index) : Com("adapter" + std::to_string(index)), adapterIndex(index) {}
    const int adapterIndex;

    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** out) override { return NoParent(out); }
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** out) override;
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
        Call call;
        call.op = Op::GetDesc1;
        HRESULT hr = Begin(call);
        if (FAILED(hr)) return hr;
        if (desc == nullptr) return End(E_INVALIDARG);
        *desc = DXGI_ADAPTER_DESC1{};
        const std::wstring& text = S().adapters.at(adapterIndex).description;
        // copy writes no terminator; the zero comes from the cleared description, whose last of
        // 128 characters is left alone.
        text.copy(desc->Description, 127);
        // Index plus one, so adapters have different identifiers and the first one, with 1,
        // differs from a cleared structure.
        desc->AdapterLuid.LowPart = static_cast<uint32_t>(adapterIndex) + 1;
        return S_OK;
    }

protected:
    void* Find(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IDXGIAdapter || iid == IID_IDXGIAdapter1) {
            return static_cast<IDXGIAdapter1*>(this);
        }
        return nullptr;
    }
};

HRESULT Device::GetParent(REFIID iid, void** out) {
    Call call;
    call.op = Op::GetParent;
    call.iid = iid;
    HRESULT hr = Begin(call);
    if (out == nullptr) return End(E_POINTER);
    *out = nullptr;
    if (FAILED(hr)) return hr;
    // The parent is a fresh Adapter object with the device's index, not the one the device was
    // created from. The caller has to release it like any other.
    if (iid != IID_IDXGIAdapter) return End(E_NOINTERFACE);
    *out = static_cast<IDXGIAdapter*>(Make<Adapter>(adapterIndex));
    return S_OK;
}

// The desktop picture of one acquired frame. It owns a copy of the pixels, so it stays readable
// after the frame is released, for as long as a reference is held.
class Image : public Com<IDXGIResource, ID3D11Texture2D> {
public:
    Image() : Com("image") {}
    Surface surface;
    // An image of the stream gives its bytes back with its last reference.
    bool streamed = false;

    void LastReleased() override {
        // Swapping with an empty vector gives the memory back at once, where clear would keep the
        // capacity. The emptied object itself stays in the list until Reset.
        if (streamed) std::vector<uint8_t>().swap(surface.bytes);
    }

    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** out) override { return NoParent(out); }
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
        Call call;
        call.op = Op::TextureGetDesc;
        // The method returns void, so the injected result has nowhere to go: a fail rule shows up
        // in the record but the description is filled in all the same.
        Begin(call);
        if (desc != nullptr) *desc = surface.desc;
    }

protected:
    void* Find(REFIID iid) override {
        if (iid == IID_IUnknown) return static_cast<IDXGIResource*>(this);
        if (iid == IID_ID3D11Texture2D) return static_cast<ID3D11Texture2D*>(this);
        return nullptr;
    }
    Op QueryOp() const override { return Op::ResourceQueryInterface; }
};

class Texture : public Com<ID3D11Texture2D> {
public:
    explicit Texture(const D3D11_TEXTURE2D_DESC& desc) : Com("texture") {
        surface.desc = desc;
        // A new texture is tightly packed and zeroed: 10 pixels wide gives a pitch of 40. A copy
        // from an image later replaces the pitch with the image's.
        surface.pitch = desc.Width * 4;
        surface.bytes.assign(static_cast<size_t>(surface.pitch) * desc.Height, 0);
    }
    Surface surface;

    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
        Call call;
        call.op = Op::TextureGetDesc;
        Begin(call);
        if (desc != nullptr) *desc = surface.desc;
    }

protected:
    void* Find(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_ID3D11Texture2D) return static_cast<ID3D11Texture2D*>(this);
        return nullptr;
    }
};

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                ID3D11Texture2D** out) {
    Call call;
    call.op = Op::CreateTexture2D;
    if (desc != nullptr) call.textureDesc = *desc;
    // Initial data is noted in the record but not copied; the texture starts out as zeros either
    // way.
    call.initialData = initial != nullptr;
    HRESULT hr = Begin(call);
    if (out == nullptr) return End(E_POINTER);
    *out = nullptr;
    if (FAILED(hr)) return hr;
    if (desc == nullptr) return End(E_INVALIDARG);
    *out = Make<Texture>(*desc);
    return S_OK;
}

// One duplication of an output. AcquireNextFrame moves a frame from the script into `held`, the
// metadata queries read it from there, and ReleaseFrame ends the access.
class Duplication : public Com<IDXGIOutputDuplication> {
public:
    Duplication(int adapter, int output)
        : Com("duplication" + std::to_string(adapter) + "." + std::to_string(output)), script(S().adapters.at(adapter).outputs.at(output)),
          adapterIndex(adapter), outputIndex(output) {}
    // A copy made at creation. A later SetRotation shows in the output's description but not in
    // this duplication, so a test has to duplicate again to see it here.
    const OutputScript script;
    const int adapterIndex;
    const int outputIndex;
    // The frame this duplication acquired last, held until ReleaseFrame.
    QueuedFrame held;
    // Decides whether `held` may be read. ReleaseFrame clears this flag and leaves the old
    // contents of `held` in place.
    bool frameHeld = false;
    // The picture of the stream this duplication hands out next.
    size_t streamNext = 0;

    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** out) override { return NoParent(out); }
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override {
        Call call;
        call.op = Op::DuplicationGetDesc;
        Begin(call);
        if (desc == nullptr) return;
        *desc = DXGI_OUTDUPL_DESC{};
        desc->ModeDesc.Width = script.modeWidth;
        desc->ModeDesc.Height = script.modeHeight;
        desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc->Rotation = script.rotation;
    }
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info,
                                               IDXGIResource** out) override {
        // Comes before Begin, so a call that is being held is not in the record yet and does not
        // touch the unlocked state while another thread may be using it.
        BlockWhileHeld();
        Call call;
        call.op = Op::AcquireNextFrame;
        call.timeoutMs = timeoutMs;
        HRESULT hr = Begin(call);
        if (out == nullptr || info == nullptr) return End(E_INVALIDARG);
        *out = nullptr;
        if (FAILED(hr)) return hr;
        // One frame at a time: as in DXGI, the held frame must be released before the next one is
        // acquired. The queue is not touched, so no frame is lost.
        if (frameHeld) return End(DXGI_ERROR_INVALID_CALL);
        // Stays empty for a streamed picture except for its time; the pixels are then read in
        // place from the stream.
        QueuedFrame frame;
        const std::vector<uint8_t>* pixels = &frame.pixels;
        // Queued frames go first and are shared: whichever duplication asks first gets the next
        // one. The stream is used when the queue is empty, and there each duplication has its own
        // position.
        if (!S().frames.empty()) {
            frame = std::move(S().frames.front());
            S().frames.pop_front();
        } else if (!S().stream.empty()) {
            // With three pictures a duplication sees 0, 1, 2, 0 and so on, whatever the other
            // duplications have taken.
            pixels = &S().stream[streamNext++ % S().stream.size()];
            frame.lastPresentTime = ++S().streamTime;
        } else {
            // Without waitOnAcquire the timeout is reported at once, which keeps tests fast. A
            // caller that loops on timeouts then spins.
            if (S().waitOnAcquire) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return End(DXGI_ERROR_WAIT_TIMEOUT);
        }
        Image* image = Make<Image>();
        // The pointer has left the frame's own pixels just in the stream case, so the comparison
        // tells where the picture came from.
        image->streamed = pixels != &frame.pixels;
        Surface& surface = image->surface;
        surface.desc = D3D11_TEXTURE2D_DESC{script.imageWidth, script.imageHeight, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM,
                                            DXGI_SAMPLE_DESC{1, 0}, D3D11_USAGE_DEFAULT, kImageBindFlags, 0,
                                            kImageMiscFlags};
        surface.pitch = script.rowPitch;
        // Filled with pad bytes first, which remain where no pixels go. A 10 pixel wide image with
        // a pitch of 48 has 40 pixel bytes and 8 pad bytes in each row, so a reader that ignores
        // the pitch picks up pad bytes.
        surface.bytes.assign(static_cast<size_t>(script.rowPitch) * script.imageHeight, kPadByte);
        const size_t rowBytes = static_cast<size_t>(script.imageWidth) * 4;
        // A pitch below the row length (a scripted fault) keeps what fits.
        const size_t stored = rowBytes < script.rowPitch ? rowBytes : script.rowPitch;
        for (size_t r = 0; r < script.imageHeight; ++r) {
            const size_t from = r * rowBytes;
            // The source is tightly packed and may be too short. For a 4x2 image with 20 bytes
            // given, row 0 takes 16, row 1 takes the last 4 and its other 12 become zero.
            const size_t there = from < pixels->size() ? std::min(stored, pixels->size() - from) : 0;
            uint8_t* row = surface.bytes.data() + r * script.rowPitch;
            std::copy_n(pixels->data() + from, there, row);
            std::fill(row + there, row + stored, uint8_t{0});
        }
        *info = FrameInfo(frame);
        *out = image;
        frameHeld = true;
        ++S().framesHeld;
        // Has to come last: the move empties `frame`, which the row copy and FrameInfo still read.
        // From here on the metadata queries answer from `held`.
        held = std::move(frame);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT size, DXGI_OUTDUPL_MOVE_RECT* buffer, UINT* required) override {
        return HandOut(Op::GetFrameMoveRects, held.moves, size, buffer, required);
    }
    HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT size, RECT* buffer, UINT* required) override {
        return HandOut(Op::GetFrameDirtyRects, held.dirty, size, buffer, required);
    }
    HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT size, void* buffer, UINT* required,
                                                   DXGI_OUTDUPL_POINTER_SHAPE_INFO* shapeInfo) override {
        Call call;
        call.op = Op::GetFramePointerShape;
        call.bufferSize = size;
        HRESULT hr = Begin(call);
        // An injected failure returns before `required` is written, so the caller's variable keeps
        // its old value.
        if (FAILED(hr)) return hr;
        if (required == nullptr || shapeInfo == nullptr) return End(E_INVALIDARG);
        if (!frameHeld) return End(DXGI_ERROR_INVALID_CALL);
        const std::vector<uint8_t>& bytes = held.pointerShape.bytes;
        *required = static_cast<UINT>(bytes.size());
        if (!held.shape) return End(DXGI_ERROR_NOT_FOUND);
        // The needed size has been written by now, so a caller may grow its buffer and ask again
        // while the frame is held.
        if (size < bytes.size() || buffer == nullptr) return End(DXGI_ERROR_MORE_DATA);
        std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(buffer));
        *shapeInfo = held.pointerShape.info;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override {
        Call call;
        call.op = Op::ReleaseFrame;
        HRESULT hr = Begin(call);
        // A ReleaseFrame that is made to fail leaves the frame held, and the next AcquireNextFrame
        // answers DXGI_ERROR_INVALID_CALL.
        if (FAILED(hr)) return hr;
        if (!frameHeld) return End(DXGI_ERROR_INVALID_CALL);
        frameHeld = false;
        --S().framesHeld;
        return S_OK;
    }

protected:
    void* Find(REFIID iid) override {
        if (iid == IID_IUnknown) return static_cast<IDXGIOutputDuplication*>(this);
        return nullptr;
    }

private:
    // Builds the frame information from the scripted frame. The true sizes are filled in first and
    // the announced ones last, so that a test can make the two disagree.
    static DXGI_OUTDUPL_FRAME_INFO FrameInfo(const QueuedFrame& frame) {
        DXGI_OUTDUPL_FRAME_INFO info{};
        info.LastPresentTime.QuadPart = frame.lastPresentTime;
        info.AccumulatedFrames = frame.lastPresentTime != 0 ? 1 : 0;
        if (frame.metadata) {
            // One total in bytes for both lists: one move of 24 bytes and two dirty rectangles of
            // 16 make 56.
            info.TotalMetadataBufferSize = static_cast<UINT>(frame.moves.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT) +
                                                             frame.dirty.size() * sizeof(RECT));
        }
        if (frame.pointerUpdate) {
            // Any non-zero time says the pointer changed.
            info.LastMouseUpdateTime.QuadPart = frame.lastPresentTime != 0 ? frame.lastPresentTime : 1;
            info.PointerPosition.Position = frame.pointerPosition;
            info.PointerPosition.Visible = frame.pointerVisible ? 1 : 0;
        }
        if (frame.shape) info.PointerShapeBufferSize = static_cast<UINT>(frame.pointerShape.bytes.size());
        info.ProtectedContentMaskedOut = frame.protectedContentMasked ? TRUE : FALSE;
        // Overrides the announced size alone; the rectangle queries still work with the true
        // lists. It takes effect without any metadata too.
        if (frame.announcedMetadata) info.TotalMetadataBufferSize = *frame.announcedMetadata;
        if (frame.announcedShape) info.PointerShapeBufferSize = *frame.announcedShape;
        return info;
    }

    // GetFrameMoveRects and GetFrameDirtyRects: the held frame's list, if
    // the buffer takes it.
    template <typename Rect>
    HRESULT HandOut(Op op, const std::vector<Rect>& rects, UINT size, Rect* buffer, UINT* required) {
        // Sizes are in bytes, not in rectangles. `required` is set to 0 before the state is
        // tested, so failures past that point do not leave an old size behind.
        Call call;
        call.op = op;
        call.bufferSize = size;
        HRESULT hr = Begin(call);
        if (FAILED(hr)) return hr;
        if (required == nullptr) return End(E_INVALIDARG);
        *required = 0;
        if (!frameHeld) return End(DXGI_ERROR_INVALID_CALL);
        // One flag serves both lists: after SetDirtyRects alone, the move query succeeds with an
        // empty list instead of answering E_NOTIMPL.
        if (!held.metadata) return End(E_NOTIMPL);
        *required = static_cast<UINT>(rects.size() * sizeof(Rect));
        // Three dirty rectangles need 48 bytes: a buffer of 47 gets DXGI_ERROR_MORE_DATA with 48
        // in `required`. An empty list is handed out successfully even for a null buffer of size
        // 0.
        if (size < *required || (buffer == nullptr && !rects.empty())) return End(DXGI_ERROR_MORE_DATA);
        std::copy(rects.begin(), rects.end(), buffer);
        return S_OK;
    }
};

// A handle on one scripted output, identified by its two indices. Enumerating again gives another
// object for the same output.
class Output : public Com<IDXGIOutput1> {
public:
    Output(int adapter, int output)
        : Com("output" + std::to_string(adapter) + "." + std::to_string(output)), adapterIndex(adapter), outputIndex(output) {}
    const int adapterIndex;
    const int outputIndex;

    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** out) override { return NoParent(out); }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override {
        Call call;
        call.op = Op::OutputGetDesc;
        HRESULT hr = Begin(call);
        if (FAILED(hr)) return hr;
        if (desc == nullptr) return End(E_INVALIDARG);
        *desc = DXGI_OUTPUT_DESC{};
        // Read from the script at each call, so a changed name or rotation shows on an Output
        // object that already exists.
        const OutputScript& script = S().adapters.at(adapterIndex).outputs.at(outputIndex);
        desc->DesktopCoordinates = script.desktop;
        script.deviceName.copy(desc->DeviceName, 31);
        desc->AttachedToDesktop = 1;
        desc->Rotation = script.rotation;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** out) override {
        Call call;
        call.op = Op::DuplicateOutput;
        call.device = LabelOf(device);
        HRESULT hr = Begin(call);
        if (out == nullptr) return End(E_POINTER);
        *out = nullptr;
        if (FAILED(hr)) return hr;
        // A null device and one that is not of this platform both end up as null here and get
        // E_INVALIDARG.
        auto* ours = dynamic_cast<Device*>(device);
        if (ours == nullptr) return End(E_INVALIDARG);
        // Decides which adapter's devices may duplicate. For an output listed by adapter 0 with
        // duplicator 1, a device on adapter 0 gets DXGI_ERROR_UNSUPPORTED and one on adapter 1
        // goes on. Without a duplicator set, the device must be on the listing adapter, and
        // another one gets E_INVALIDARG.
        const int duplicator = S().adapters.at(adapterIndex).outputs.at(outputIndex).duplicator;
        if (duplicator != kListingAdapter && ours->adapterIndex != duplicator) return End(DXGI_ERROR_UNSUPPORTED);
        if (duplicator == kListingAdapter && ours->adapterIndex != adapterIndex) return End(E_INVALIDARG);
        // Depends on the calling thread: the same call may succeed on a thread that has followed
        // the secure desktop.
        if (ThreadOffInputDesktop()) return End(E_ACCESSDENIED);
        if (S().refuseSecondDuplication && Duplicated()) return End(E_INVALIDARG);
        *out = Make<Duplication>(adapterIndex, outputIndex);
        return S_OK;
    }

protected:
    void* Find(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IDXGIOutput1) return static_cast<IDXGIOutput1*>(this);
        return nullptr;
    }
    Op QueryOp() const override { return Op::OutputQueryInterface; }

private:
    // Whether a duplication of this output is still referenced.
    bool Duplicated() const {
        for (const auto& object : S().objects) {
            const auto* duplication = dynamic_cast<const Duplication*>(object.get());
            // Released objects stay in the list, hence the test of the count. The indices are
            // compared because the earlier duplication may have come from another Output object.
            if (duplication != nullptr && duplication->refs > 0 && duplication->adapterIndex == adapterIndex &&
                duplication->outputIndex == outputIndex) {
                return true;
            }
        }
        return false;
    }
};

HRESULT Adapter::EnumOutputs(UINT index, IDXGIOutput** out) {
    Call call;
    call.op = Op::EnumOutputs;
    call.index = index;
    HRESULT hr = Begin(call);
    if (out == nullptr) return End(E_POINTER);
    *out = nullptr;
    if (FAILED(hr)) return hr;
    // The end of the list, which tells an enumerating caller to stop. Indices follow the order of
    // the AddOutput calls.
    if (index >= S().adapters.at(adapterIndex).outputs.size()) return End(DXGI_ERROR_NOT_FOUND);
    *out = Make<Output>(adapterIndex, static_cast<int>(index));
    return S_OK;
}

class Factory : public Com<IDXGIFactory1> {
public:
    // Remembers the layout serial at creation; IsCurrent compares it with the present one.
    Factory() : Com("factory"), madeIn(layoutSerial.load()) {}

    // Turns false for good once an adapter or output is added, a name or rotation is set, or Reset
    // runs; the caller then needs a new factory. The question itself is not recorded.
    BOOL STDMETHODCALLTYPE IsCurrent() override { return madeIn == layoutSerial.load() ? TRUE : FALSE; }

    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** out) override { return NoParent(out); }
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
        Call call;
        call.op = Op::EnumAdapters1;
        call.index = index;
        HRESULT hr = Begin(call);
        if (out == nullptr) return End(E_POINTER);
        *out = nullptr;
        if (FAILED(hr)) return hr;
        if (index >= S().adapters.size()) return End(DXGI_ERROR_NOT_FOUND);
        *out = Make<Adapter>(static_cast<int>(index));
        return S_OK;
    }

protected:
    void* Find(REFIID iid) override {
        if (iid == IID_IUnknown || iid == IID_IDXGIFactory1) return static_cast<IDXGIFactory1*>(this);
        return nullptr;
    }

private:
    const uint64_t madeIn;
};

// Accepts both kinds of resource that have pixels. Null and foreign resources give null, and
// CopyResource then does nothing.
Surface* SurfaceOf(ID3D11Resource* resource) {
    if (auto* texture = dynamic_cast<Texture*>(resource)) return &texture->surface;
    if (auto* image = dynamic_cast<Image*>(resource)) return &image->surface;
    return nullptr;
}

// The immediate context: it copies images into textures and maps textures for reading. The calls
// work on the surface inside the resource, so the context has no pixel state of its own.
class Context : public Com<ID3D11DeviceContext> {
public:
    Context() : Com("context") {}

    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override {
        Call call;
        call.op = Op::CopyResource;
        call.resource = LabelOf(destination);
        call.source = LabelOf(source);
        Begin(call);
        // Reached whatever Begin returned, as CopyResource has no result: an injected failure is
        // recorded and the copy still takes place.
        Surface* to = SurfaceOf(destination);
        Surface* from = SurfaceOf(source);
        // Like Direct3D, a copy between resources of different sizes does nothing.
        // Nor does one into a texture that is mapped, whose bytes the mapping hands out.
        if (to == nullptr || from == nullptr || to == from || to->desc.Width != from->desc.Width ||
            to->desc.Height != from->desc.Height || to->mapped) {
            return;
        }
        // The pitch comes along with the bytes, so a mapped copy shows the image's row padding. A
        // texture made with a pitch of 40 has 48 after a copy from an image with 48, and a reader
        // must use the RowPitch that Map reports.
        to->pitch = from->pitch;
        to->bytes = from->bytes;
    }
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                                  D3D11_MAPPED_SUBRESOURCE* mapped) override {
        Call call;
        call.op = Op::Map;
        call.resource = LabelOf(resource);
        call.index = subresource;
        call.mapType = type;
        call.mapFlags = flags;
        HRESULT hr = Begin(call);
        if (mapped == nullptr) return End(E_INVALIDARG);
        *mapped = D3D11_MAPPED_SUBRESOURCE{};
        if (FAILED(hr)) return hr;
        auto* texture = dynamic_cast<Texture*>(resource);
        // Reading needs a staging texture with CPU read access, as in Direct3D, and there is one
        // subresource, 0. Map type and flags are recorded but not tested.
        if (texture == nullptr || subresource != 0 || texture->surface.desc.Usage != D3D11_USAGE_STAGING ||
            (texture->surface.desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) == 0) {
            return End(E_INVALIDARG);
        }
        Surface& surface = texture->surface;
        // A second Map before Unmap is refused, so the surface has one mapping at most and Unmap
        // needs no count.
        if (surface.mapped) return End(DXGI_ERROR_INVALID_CALL);
        // Made here, so that Unmap, a call of the clean-up, allocates nothing.
        Unpoison(surface.spare);
        // Unpoisoned first, because resizing may read or write the old bytes. It also runs before
        // `mapped` is set: if the allocation throws, the texture is still unmapped.
        surface.spare.resize(surface.bytes.size());
        mapped->pData = surface.bytes.data();
        mapped->RowPitch = surface.pitch;
        mapped->DepthPitch = surface.pitch * surface.desc.Height;
        surface.mapped = true;
        ++S().mapped;
        return S_OK;
    }
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override {
        Call call;
        call.op = Op::Unmap;
        call.resource = LabelOf(resource);
        call.index = subresource;
        Begin(call);
        auto* texture = dynamic_cast<Texture*>(resource);
        // Unmapping something that is not mapped is recorded and otherwise ignored, so the count
        // of mapped textures stays right.
        if (texture == nullptr || !texture->surface.mapped) return;
        // The bytes move, as a mapping's address may change from one Map to
        // the next; what the old one shows is then pad bytes, and a read of
        // it under AddressSanitizer is reported.
        Surface& surface = texture->surface;
        surface.mapped = false;
        // `spare` has the same size as `bytes`: Map made it so, and CopyResource leaves a mapped
        // texture alone.
        std::copy(surface.bytes.begin(), surface.bytes.end(), surface.spare.begin());
        surface.bytes.swap(surface.spare);
        std::fill(surface.spare.begin(), surface.spare.end(), kPadByte);
        Poison(surface.spare);
        // A context from before the last Reset must not lower the count, which by then belongs to
        // the new script.
        if (!stale && S().mapped > 0) --S().mapped;
    }

protected:
    void* Find(REFIID iid) override {
        if (iid == IID_IUnknown) return static_cast<ID3D11DeviceContext*>(this);
        return nullptr;
    }
};

// Records a call of one of the two functions, which have no object.
HRESULT BeginFunction(Call call) {
    // The counterpart of Object::Begin without label, stale test or use-after-release test. The op
    // is read first because the call is moved into the record.
    const Op op = call.op;
    S().calls.push_back(std::move(call));
    const HRESULT result = Injected(op);
    S().calls.back().result = result;
    return result;
}

HRESULT EndFunction(HRESULT result) {
    // Changes the newest record, so it has to follow BeginFunction with no other recorded call in
    // between.
    S().calls.back().result = result;
    return result;
}

}  // namespace

// The switch has no default, so that compilers which check enum switches can warn about an op
// added without a name.
const char* OpName(Op op) {
    switch (op) {
        case Op::CreateDXGIFactory1: return "CreateDXGIFactory1";
        case Op::EnumAdapters1: return "EnumAdapters1";
        case Op::GetDesc1: return "GetDesc1";
        case Op::EnumOutputs: return "EnumOutputs";
        case Op::OutputGetDesc: return "OutputGetDesc";
        case Op::D3D11CreateDevice: return "D3D11CreateDevice";
        case Op::DeviceQueryInterface: return "DeviceQueryInterface";
        case Op::GetParent: return "GetParent";
        case Op::OutputQueryInterface: return "OutputQueryInterface";
        case Op::DuplicateOutput: return "DuplicateOutput";
        case Op::DuplicationGetDesc: return "DuplicationGetDesc";
        case Op::AcquireNextFrame: return "AcquireNextFrame";
        case Op::ReleaseFrame: return "ReleaseFrame";
        case Op::ResourceQueryInterface: return "ResourceQueryInterface";
        case Op::TextureGetDesc: return "TextureGetDesc";
        case Op::CreateTexture2D: return "CreateTexture2D";
        case Op::CopyResource: return "CopyResource";
        case Op::Map: return "Map";
        case Op::Unmap: return "Unmap";
        case Op::GetFrameMoveRects: return "GetFrameMoveRects";
        case Op::GetFrameDirtyRects: return "GetFrameDirtyRects";
        case Op::GetFramePointerShape: return "GetFramePointerShape";
        case Op::QueryInterface: return "QueryInterface";
        case Op::AddRef: return "AddRef";
        case Op::Release: return "Release";
    }
    return "?";
}

bool OpFromName(const std::string& name, Op* op) {
    // Relies on the ops being numbered from 0 without gaps and on Release being the last one. An
    // op placed after Release would not be found.
    for (int i = 0; i <= static_cast<int>(Op::Release); ++i) {
        if (name == OpName(static_cast<Op>(i))) {
            *op = static_cast<Op>(i);
            return true;
        }
    }
    // `op` is left as it was when the name is unknown.
    return false;
}

// Puts a call on one line: op, object, the arguments that matter for the op, and the result. A
// successful read mapping gives "Map context texture sub=0 type=1 flags=0 -> 0x0". Tests that
// compare this text depend on the exact spacing.
std::string Describe(const Call& call) {
    std::string text = OpName(call.op);
    if (!call.object.empty()) text += " " + call.object;
    switch (call.op) {
        case Op::EnumAdapters1:
        case Op::EnumOutputs:
            text += " " + std::to_string(call.index);
            break;
        case Op::D3D11CreateDevice:
            text += " adapter=" + (call.adapter.empty() ? std::string("null") : call.adapter) +
                    " driver=" + std::to_string(call.driverType) + " levels=";
            for (D3D_FEATURE_LEVEL level : call.featureLevels) {
                char hex[16];
                // Each level is written in hexadecimal with a comma after it, the last one
                // included: level 11.0 gives "b000,".
                std::snprintf(hex, sizeof(hex), "%x,", static_cast<unsigned>(level));
                text += hex;
            }
            break;
        case Op::DuplicateOutput:
            text += " device=" + call.device;
            break;
        case Op::AcquireNextFrame:
            text += " timeout=" + std::to_string(call.timeoutMs);
            break;
        case Op::GetFrameMoveRects:
        case Op::GetFrameDirtyRects:
        case Op::GetFramePointerShape:
            text += " size=" + std::to_string(call.bufferSize);
            break;
        case Op::CreateTexture2D:
            text += " " + std::to_string(call.textureDesc.Width) + "x" + std::to_string(call.textureDesc.Height) +
                    " usage=" + std::to_string(call.textureDesc.Usage) +
                    " cpu=" + std::to_string(call.textureDesc.CPUAccessFlags);
            break;
        case Op::CopyResource:
            text += " " + call.resource + " <- " + call.source;
            break;
        case Op::Map:
            text += " " + call.resource + " sub=" + std::to_string(call.index) +
                    " type=" + std::to_string(call.mapType) + " flags=" + std::to_string(call.mapFlags);
            break;
        case Op::Unmap:
            text += " " + call.resource + " sub=" + std::to_string(call.index);
            break;
        case Op::AddRef:
        case Op::Release:
            // These two show the new count in place of a result, as in "Release image -> 0", and
            // so return before the result is appended.
            text += " -> " + std::to_string(call.refCount);
            return text;
        default:
            break;
    }
    char hr[16];
    // The cast keeps the sign of a failure code out of the text: a timeout is printed as 887a0027.
    std::snprintf(hr, sizeof(hr), "%x", static_cast<unsigned>(call.result));
    return text + " -> 0x" + hr;
}

// Starts a new script. Objects that are still referenced are marked stale and kept, since their
// holders may yet call Release on them; the others are destroyed with the old state.
void Reset() {
    State& s = S();
    for (auto& object : s.objects) {
        if (object->refs > 0) {
            object->stale = true;
            s.retained.push_back(std::move(object));
        }
    }
    // Moved out before the assignment, which would otherwise destroy the objects that must
    // survive. The list still contains those kept by earlier resets.
    std::vector<std::unique_ptr<Object>> retained = std::move(s.retained);
    s = State{};
    s.retained = std::move(retained);
    ResetSessionConditions();
    // Makes factories from before the reset report that they are no longer current.
    LayoutChanged();
}

void WaitOnAcquire(bool wait) { S().waitOnAcquire = wait; }

// Calls of AcquireNextFrame from now on stop on entry until ReleaseAcquire. A call that is already
// past that point is not held back.
void HoldAcquire() {
    std::lock_guard<std::mutex> lock(Hold().mutex);
    Hold().holding = true;
}

void ReleaseAcquire() {
    {
        std::lock_guard<std::mutex> lock(Hold().mutex);
        Hold().holding = false;
    }
    Hold().changed.notify_all();
}

// Returns true once a thread is stopped in AcquireNextFrame, and false after the timeout. Call
// HoldAcquire first: without a hold no thread stays blocked long enough to be seen.
bool WaitForHeldAcquire(int timeoutMs) {
    AcquireHold& hold = Hold();
    std::unique_lock<std::mutex> lock(hold.mutex);
    return hold.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return hold.blocked > 0; });
}

int AddAdapter(const std::wstring& description) {
    S().adapters.push_back(AdapterScript{description.substr(0, 127), {}});
    LayoutChanged();
    // The index that the other script functions take. Index 0 is also the adapter
    // D3D11CreateDevice picks when it is given none.
    return static_cast<int>(S().adapters.size()) - 1;
}

int AddOutput(int adapter, RECT desktop, UINT modeWidth, UINT modeHeight, UINT imageWidth, UINT imageHeight,
              UINT rowPitch) {
    OutputScript output{desktop, modeWidth, modeHeight, imageWidth, imageHeight, rowPitch, L"",
                        DXGI_MODE_ROTATION_IDENTITY};
    // A zero size or pitch stands for the usual value. The pitch comes last because it depends on
    // the final image width: a 1920x1080 mode with three zeros gives a 1920x1080 image with a
    // pitch of 7680.
    if (output.imageWidth == 0) output.imageWidth = modeWidth;
    if (output.imageHeight == 0) output.imageHeight = modeHeight;
    if (output.rowPitch == 0) output.rowPitch = output.imageWidth * 4;
    auto& outputs = S().adapters.at(adapter).outputs;
    outputs.push_back(output);
    LayoutChanged();
    return static_cast<int>(outputs.size()) - 1;
}

// Adds a rule and keeps the earlier ones. Call numbers run from the last Reset, not from this
// call, so a rule for call 1 that is set after the first call has no effect if `once` is set.
void FailAt(Op op, HRESULT result, int fromCall, bool once) {
    S().rules.push_back(FailRule{op, result, fromCall, once});
}

// The pixels are tightly packed rows in the size of the output's image. Their number is not tested
// here; AcquireNextFrame fills up what is missing with zeros.
void QueueFrame(const std::vector<uint8_t>& pixels, int64_t lastPresentTime) {
    QueuedFrame frame;
    frame.pixels = pixels;
    frame.lastPresentTime = lastPresentTime;
    S().frames.push_back(std::move(frame));
}

size_t QueuedFrames() { return S().frames.size(); }

// Replaces the whole stream, and an empty list ends it. Duplications keep their position, so after
// a change the next picture need not be the first one.
void StreamFrames(std::vector<std::vector<uint8_t>> pictures) { S().stream = std::move(pictures); }

void RefuseSecondDuplication(bool refuse) { S().refuseSecondDuplication = refuse; }

namespace {
// The setters below change the frame queued last. They need a QueueFrame before them and must run
// before that frame is acquired, as back() on an empty queue is undefined.
QueuedFrame& LastQueued() { return S().frames.back(); }
}  // namespace

void SetMoveRects(const std::vector<DXGI_OUTDUPL_MOVE_RECT>& moves) {
    LastQueued().metadata = true;
    LastQueued().moves = moves;
}

void SetDirtyRects(const std::vector<RECT>& dirty) {
    LastQueued().metadata = true;
    LastQueued().dirty = dirty;
}

void SetPointer(LONG x, LONG y, bool visible) {
    QueuedFrame& frame = LastQueued();
    // Without this flag FrameInfo reports no pointer update, and position and visibility stay
    // zero.
    frame.pointerUpdate = true;
    frame.pointerPosition = POINT{x, y};
    frame.pointerVisible = visible;
}

void SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE type, UINT width, UINT height, UINT pitch, POINT hotspot,
                     const std::vector<uint8_t>& bytes) {
    QueuedFrame& frame = LastQueued();
    // The shape is separate from the position: setting one does not announce the other. The bytes
    // are handed out as given, without comparing their number with height and pitch.
    frame.shape = true;
    frame.pointerShape.info = DXGI_OUTDUPL_POINTER_SHAPE_INFO{static_cast<UINT>(type), width, height, pitch, hotspot};
    frame.pointerShape.bytes = bytes;
}

void SetProtectedContentMasked(bool masked) { LastQueued().protectedContentMasked = masked; }

void AnnounceMetadataSize(UINT bytes) { LastQueued().announcedMetadata = bytes; }

void AnnouncePointerShapeSize(UINT bytes) { LastQueued().announcedShape = bytes; }

void SetDeviceName(int adapter, int output, const std::wstring& name) {
    S().adapters.at(adapter).outputs.at(output).deviceName = name.substr(0, 31);
    LayoutChanged();
}

void SetRotation(int adapter, int output, DXGI_MODE_ROTATION rotation) {
    S().adapters.at(adapter).outputs.at(output).rotation = rotation;
    LayoutChanged();
}

void SetDuplicatingAdapter(int adapter, int output, int duplicator) {
    // Does not change the layout serial, so existing factories stay current. DuplicateOutput reads
    // the value at each call.
    S().adapters.at(adapter).outputs.at(output).duplicator = duplicator;
}

void ThrowAt(Op op, int call) { S().throwAt[op] = call; }

// The next call is the number of calls so far plus one: after four calls, the fifth throws.
void ThrowAtNext(Op op) { ThrowAt(op, S().callCounts[op] + 1); }

std::vector<uint8_t> PatternPixels(UINT width, UINT height, uint32_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The value depends on position and seed and stays below 200. Byte 5 with seed 1 is (35 +
        // 13 + 101) % 200 = 149. The fourth byte of a pixel follows the same formula, so it is not
        // a constant alpha.
        pixels[i] = static_cast<uint8_t>((i * 7 + (i / 4) * 13 + seed * 101) % 200);
    }
    return pixels;
}

// Refers to the live record, which grows with each recorded call and is emptied by Reset. Copy
// what has to last; the overload below returns a copy.
const std::vector<Call>& Calls() { return S().calls; }

std::vector<Call> Calls(Op op) {
    std::vector<Call> selected;
    for (const Call& call : S().calls) {
        if (call.op == op) selected.push_back(call);
    }
    return selected;
}

std::vector<Op> Sequence() {
    std::vector<Op> ops;
    for (const Call& call : S().calls) {
        // Reference counting is left out, so the order of the real calls can be compared without
        // depending on how pointers are passed around.
        if (call.op != Op::AddRef && call.op != Op::Release) ops.push_back(call.op);
    }
    return ops;
}

std::map<std::string, int> LiveReferences() {
    std::map<std::string, int> live;
    for (const auto& object : S().objects) {
        // Covers the objects of the current script. Those kept over a Reset are not listed, so a
        // leak has to be looked for before Reset.
        if (object->refs > 0) live[object->label] = object->refs;
    }
    return live;
}

int References(const std::string& label) {
    for (const auto& object : S().objects) {
        if (object->label == label) return object->refs > 0 ? object->refs : 0;
    }
    // An unknown label gives 0 as well, the same answer as for a released object, so a misspelt
    // label looks like a release.
    return 0;
}

std::vector<std::string> OverReleases() { return S().overReleases; }
std::vector<std::string> UsesAfterRelease() { return S().usesAfterRelease; }
std::vector<std::string> ReleaseOrder() { return S().releaseOrder; }

// True when no object is referenced any more and the counting was in order on the way there. It is
// true as well when nothing was created.
bool AllReleased() {
    return LiveReferences().empty() && S().overReleases.empty() && S().usesAfterRelease.empty();
}

bool FrameHeld() { return S().framesHeld > 0; }
bool Mapped() { return S().mapped > 0; }

}  // namespace test_platform

// ---- The two functions -------------------------------------------------------

using test_platform::Call;
using test_platform::Op;

const char* PlatformProviderName() { return "test"; }

// The test platform has no portal: the restore token is only kept.
namespace {
std::string& KeptRestoreToken() {
    // Lives outside State, so a token set in one test survives Reset.
    static std::string token;
    return token;
}
}  // namespace

void SetPortalRestoreToken(const std::string& token) { KeptRestoreToken() = token; }
std::string PortalRestoreToken() { return KeptRestoreToken(); }

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory) {
    Call call;
    call.op = Op::CreateDXGIFactory1;
    call.iid = riid;
    // Recorded and counted before the arguments are looked at, so a call with a null pointer also
    // uses up a call number.
    HRESULT hr = test_platform::BeginFunction(call);
    if (ppFactory == nullptr) return test_platform::EndFunction(E_POINTER);
    *ppFactory = nullptr;
    if (FAILED(hr)) return hr;
    if (riid != IID_IDXGIFactory1) return test_platform::EndFunction(E_NOINTERFACE);
    *ppFactory = static_cast<IDXGIFactory1*>(test_platform::Make<test_platform::Factory>());
    return S_OK;
}

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT Flags,
                                 const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext) {
    Call call;
    call.op = Op::D3D11CreateDevice;
    call.adapter = test_platform::LabelOf(pAdapter);
    call.driverType = DriverType;
    call.software = Software != nullptr;
    call.flags = Flags;
    // Copied now, as the caller's array need not outlive the call.
    if (pFeatureLevels != nullptr) call.featureLevels.assign(pFeatureLevels, pFeatureLevels + FeatureLevels);
    call.sdkVersion = SDKVersion;
    HRESULT hr = test_platform::BeginFunction(call);
    // Both results are cleared before any failure can return, so a caller does not see old
    // pointers after an error.
    if (ppDevice != nullptr) *ppDevice = nullptr;
    if (ppImmediateContext != nullptr) *ppImmediateContext = nullptr;
    if (FAILED(hr)) return hr;

    int adapterIndex = -1;
    // Follows the Direct3D rule for the pair: no adapter goes with a hardware driver and means
    // scripted adapter 0, a given adapter goes with the unknown driver type. Other pairs get
    // E_INVALIDARG.
    if (pAdapter == nullptr && DriverType == D3D_DRIVER_TYPE_HARDWARE) {
        if (test_platform::S().adapters.empty()) return test_platform::EndFunction(DXGI_ERROR_UNSUPPORTED);
        adapterIndex = 0;
    } else if (pAdapter != nullptr && DriverType == D3D_DRIVER_TYPE_UNKNOWN) {
        auto* adapter = dynamic_cast<test_platform::Adapter*>(pAdapter);
        if (adapter == nullptr) return test_platform::EndFunction(E_INVALIDARG);
        adapterIndex = adapter->adapterIndex;
    } else {
        return test_platform::EndFunction(E_INVALIDARG);
    }
    if (SDKVersion != D3D11_SDK_VERSION || Software != nullptr) return test_platform::EndFunction(E_INVALIDARG);

    // Grants the first level asked for, or 11.0 when no list is given.
    if (pFeatureLevel != nullptr) {
        *pFeatureLevel = FeatureLevels > 0 && pFeatureLevels != nullptr ? pFeatureLevels[0] : D3D_FEATURE_LEVEL_11_0;
    }
    // Either result may be left out, and then that object is not created. Device and context are
    // counted apart, so each has to be released on its own.
    if (ppDevice != nullptr) *ppDevice = test_platform::Make<test_platform::Device>(adapterIndex);
    if (ppImmediateContext != nullptr) *ppImmediateContext = test_platform::Make<test_platform::Context>();
    return S_OK;
}

// The scripted outputs give no Monitor handle, so their scale is 1; handles
// of the Linux providers' kind are read as those providers read them.
HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpiX, UINT* dpiY) {
    return ProviderMonitorDpi(monitor, dpiX, dpiY);
}
