#pragma once

// A scriptable provider of the DXGI-shaped platform (src/platform/dxgi.h) for
// tests. Link qm_test_platform instead of a real provider and the capture code
// runs against the adapters, outputs, failures and frames a test scripts here.
//
// Typical use:
//
//   test_platform::Reset();
//   int a = test_platform::AddAdapter(L"Adapter A");
//   test_platform::AddOutput(a, {0, 0, 1920, 1080}, 1920, 1080);
//   test_platform::QueueFrame(pixels, 1234);
//   test_platform::SetDirtyRects({{0, 0, 8, 2}});             // optional, for that frame
//   test_platform::FailAt(test_platform::Op::Map, E_FAIL);   // optional
//   ... run the code under test, destroy it ...
//   EXPECT_TRUE(test_platform::AllReleased());
//
// What the platform does:
// - Objects. Every interface pointer handed out is an object of the platform
//   with a label and real COM reference counting. `QueryInterface` for an
//   interface the object implements hands out the same object with one more
//   reference (the device is also its IDXGIDevice, an output its IDXGIOutput1,
//   a desktop image its ID3D11Texture2D). Every other call that hands out an
//   interface creates a new object. Labels:
//     "factory"                 CreateDXGIFactory1
//     "adapter<a>"              EnumAdapters1(a), and GetParent on a device of adapter a
//     "output<a>.<o>"           EnumOutputs(o) on adapter a
//     "device", "context"       D3D11CreateDevice
//     "duplication<a>.<o>"      DuplicateOutput on output a.o
//     "image"                   the desktop image of each acquired frame
//     "texture"                 CreateTexture2D
//   A label that is already taken since the last Reset gets "#2", "#3", ...
//   appended, so every object has its own label ("texture#2" is the second
//   texture created).
// - Objects are never freed while referenced and stay alive after their last
//   release until Reset, so a release too many, or a call on a released object,
//   is recorded (OverReleases, UsesAfterRelease) instead of crashing.
// - Layout. D3D11CreateDevice with no adapter and D3D_DRIVER_TYPE_HARDWARE makes
//   a device on adapter 0; with an adapter it requires D3D_DRIVER_TYPE_UNKNOWN.
//   Other combinations give E_INVALIDARG; a default device with no adapter
//   scripted gives DXGI_ERROR_UNSUPPORTED. EnumAdapters1 and EnumOutputs past
//   the last scripted index give DXGI_ERROR_NOT_FOUND. DuplicateOutput requires
//   a device of this platform created on the output's adapter (else
//   E_INVALIDARG), unless SetDuplicatingAdapter says otherwise. GetDesc1
//   gives adapter a the LUID a + 1. The factory has no IDXGIFactory6
//   (E_NOINTERFACE), as an older Windows.
// - Frames. All duplications share one queue of frames. AcquireNextFrame takes
//   the next queued frame; with none queued it returns DXGI_ERROR_WAIT_TIMEOUT
//   at once, without waiting for the timeout (unless WaitOnAcquire). Each duplication holds its own
//   frame: acquiring while it holds one, or ReleaseFrame without one, gives DXGI_ERROR_INVALID_CALL. A frame's desktop
//   image has the image size and row pitch of the duplicated output, in the
//   output's unturned orientation (see SetRotation).
// - Frame metadata. A queued frame has none unless SetMoveRects or
//   SetDirtyRects gave it some: TotalMetadataBufferSize is then the bytes of
//   both lists, and GetFrameMoveRects / GetFrameDirtyRects hand them out
//   (DXGI_ERROR_MORE_DATA, with the size required, when the buffer is too
//   small; DXGI_ERROR_INVALID_CALL without a frame held). Without metadata
//   both give E_NOTIMPL. The pixels of a frame are its whole picture, moves
//   already applied, as DXGI delivers them; nothing checks that the rects
//   match the pixels, so a test can script rects that lie.
// - Pointer. A frame reports the pointer only when SetPointer gave it one
//   (LastMouseUpdateTime is then non-zero), and a shape only when
//   SetPointerShape did (PointerShapeBufferSize is then its size).
//   CopyResource copies the image's surface (bytes and pitch) into the
//   texture; Map hands out the texture's surface, allocated to exactly
//   RowPitch * Height bytes so that a read past it is caught by AddressSanitizer.
//   A texture is mapped once at a time (a second Map of it gives
//   DXGI_ERROR_INVALID_CALL), a copy into a mapped texture does nothing, and
//   Unmap moves the surface's bytes: what a mapping showed is then kPadByte,
//   and reading it after its Unmap is reported under AddressSanitizer.
// - Failures. FailAt makes an operation return a chosen HRESULT, and null in its
//   out pointer, instead of doing its work. ThrowAt makes one call throw
//   std::bad_alloc instead, as an allocation in the code under test could.
// - Everything is single-threaded and process-wide; call it from one thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/dxgi.h"

namespace test_platform {

// Every operation of the platform. Those marked (*) return an HRESULT and can
// be made to fail with FailAt; the others are only recorded.
enum class Op {
    CreateDXGIFactory1,      // (*)
    EnumAdapters1,           // (*) index
    GetDesc1,                // (*) adapter description
    EnumOutputs,             // (*) index
    OutputGetDesc,           // (*) output DesktopCoordinates
    D3D11CreateDevice,       // (*) adapter, driverType, flags, featureLevels, sdkVersion
    DeviceQueryInterface,    // (*) QueryInterface on the device (for IDXGIDevice)
    GetParent,               // (*) GetParent on the device's IDXGIDevice
    OutputQueryInterface,    // (*) QueryInterface on an output (for IDXGIOutput1)
    DuplicateOutput,         // (*) device
    DuplicationGetDesc,      //     mode size
    AcquireNextFrame,        // (*) timeoutMs
    ReleaseFrame,            // (*)
    ResourceQueryInterface,  // (*) QueryInterface on a desktop image (for ID3D11Texture2D)
    TextureGetDesc,          //     GetDesc on a desktop image or texture
    CreateTexture2D,         // (*) textureDesc, initialData
    CopyResource,            //     resource (destination), source
    Map,                     // (*) resource, index (subresource), mapType, mapFlags
    Unmap,                   //     resource, index (subresource)
    GetFrameMoveRects,       // (*) bufferSize
    GetFrameDirtyRects,      // (*) bufferSize
    GetFramePointerShape,    // (*) bufferSize
    QueryInterface,          // (*) QueryInterface on any other object
    AddRef,                  //     refCount after the call
    Release,                 //     refCount after the call (negative: one too many)
};

// "EnumAdapters1", "Map", ... ; and back. OpFromName returns false for an
// unknown name.
const char* OpName(Op op);
bool OpFromName(const std::string& name, Op* op);

// One recorded call. Only the members that the operation has are set; the
// others keep their defaults.
struct Call {
    Op op{};
    std::string object;  // label of the object called on; "" for the two functions
    HRESULT result = S_OK;
    IID iid{};           // CreateDXGIFactory1, GetParent, the QueryInterfaces
    UINT index = 0;      // EnumAdapters1, EnumOutputs; subresource of Map, Unmap
    std::string adapter;   // D3D11CreateDevice: label of the adapter passed, "" for null
    D3D_DRIVER_TYPE driverType = D3D_DRIVER_TYPE_UNKNOWN;
    bool software = false;  // D3D11CreateDevice: a software module was passed
    UINT flags = 0;
    std::vector<D3D_FEATURE_LEVEL> featureLevels;  // D3D11CreateDevice, as passed
    UINT sdkVersion = 0;
    std::string device;    // DuplicateOutput: label of the device passed, "" if not ours
    UINT timeoutMs = 0;    // AcquireNextFrame
    UINT bufferSize = 0;   // GetFrameMoveRects, GetFrameDirtyRects, GetFramePointerShape: the size passed
    D3D11_TEXTURE2D_DESC textureDesc{};  // CreateTexture2D: the description passed
    bool initialData = false;            // CreateTexture2D: initial data was passed
    std::string resource;  // CopyResource destination; Map, Unmap resource
    std::string source;    // CopyResource source
    D3D11_MAP mapType{};
    UINT mapFlags = 0;
    int refCount = 0;      // AddRef, Release: the count after the call
};

// A readable one-line form of a call, e.g. "Map texture sub=0 type=1 flags=0 -> 0x0".
std::string Describe(const Call& call);

// ---- Scripting ---------------------------------------------------------------

// Forgets the script, the queue, the record and all objects. Objects that are
// still referenced are kept (not freed) so that a late Release stays safe, but
// they no longer count in the accounting below.
void Reset();

// Adds an adapter; returns its index (0, 1, ...). The description is cut to
// 127 characters plus the NUL.
int AddAdapter(const std::wstring& description);

// Adds an output to an adapter; returns its index on that adapter.
// `desktop` is its DesktopCoordinates; modeWidth x modeHeight the mode size
// that a duplication of it reports; imageWidth x imageHeight and rowPitch the
// size and row pitch of its desktop images. 0 for the image size means the
// mode size, 0 for the pitch means imageWidth * 4. A pitch below
// imageWidth * 4 is allowed (to script a faulty surface); each row of the
// image then keeps only the bytes that fit.
int AddOutput(int adapter, RECT desktop, UINT modeWidth, UINT modeHeight, UINT imageWidth = 0,
              UINT imageHeight = 0, UINT rowPitch = 0);

// Makes operation `op` return `result` instead of working, from its
// `fromCall`-th call since Reset (1 = the first) on; with `once`, only that
// call. Later rules for the same call win over earlier ones. `result` should
// be a failure code (DXGI_ERROR_WAIT_TIMEOUT and DXGI_ERROR_ACCESS_LOST are);
// calls are counted per operation over all objects.
void FailAt(Op op, HRESULT result, int fromCall = 1, bool once = false);

// Queues a frame. `pixels` are packed rows (imageWidth * 4 bytes each, B, G, R,
// A) of the duplicated output's image size; missing bytes are 0, extra bytes
// are ignored. Pitch padding of the surface is filled with kPadByte.
void QueueFrame(const std::vector<uint8_t>& pixels, int64_t lastPresentTime);
inline constexpr uint8_t kPadByte = 0xEE;

// Frames still queued.
size_t QueuedFrames();

// While the queue is empty, each duplication hands out `pictures` in turn,
// one for each AcquireNextFrame, without metadata and with a present time
// that grows by one a frame: a screen that changes wholly, as fast as it is
// read, for benchmarks. None (the default, and after Reset) ends it.
void StreamFrames(std::vector<std::vector<uint8_t>> pictures);

// The following describe the frame queued last (QueueFrame first).
// Its move rectangles, in desktop image coordinates.
void SetMoveRects(const std::vector<DXGI_OUTDUPL_MOVE_RECT>& moves);
// Its dirty rectangles, in desktop image coordinates.
void SetDirtyRects(const std::vector<RECT>& dirty);
// A pointer update: position (as DXGI reports it, relative to the output's
// top-left corner as the user sees it) and visibility.
void SetPointer(LONG x, LONG y, bool visible);
// A new pointer shape: type, size and pitch as DXGI_OUTDUPL_POINTER_SHAPE_INFO
// gives them (a monochrome shape's height counts both masks), hotspot, and
// the shape buffer of pitch * height bytes.
void SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE type, UINT width, UINT height, UINT pitch, POINT hotspot,
                     const std::vector<uint8_t>& bytes);
// The frame information says protected content was masked out of it.
void SetProtectedContentMasked(bool masked);
// A platform that lies: the frame information announces `bytes` as its
// TotalMetadataBufferSize, or its PointerShapeBufferSize, whatever the
// frame's lists and shape hold (which the calls still hand out as they are).
void AnnounceMetadataSize(UINT bytes);
void AnnouncePointerShapeSize(UINT bytes);

// ---- Outputs -----------------------------------------------------------------

// The output's DeviceName (cut to 31 characters plus the NUL); "" by default.
void SetDeviceName(int adapter, int output, const std::wstring& name);
// How the output is turned: reported by its GetDesc and by its duplication's
// GetDesc. The mode size and the desktop images stay in the unturned
// orientation (a portrait output turned by 90 degrees has a 1920 x 1080 mode
// and images); the desktop rectangle is as the user sees it. Identity by default.
void SetRotation(int adapter, int output, DXGI_MODE_ROTATION rotation);

// A hybrid-graphics output: only devices of adapter `duplicator` (-1 or any
// index without an adapter: none) duplicate it, and every other device gets
// DXGI_ERROR_UNSUPPORTED, as when the output is listed by one GPU and
// scanned out by the other. kListingAdapter gives back the default.
inline constexpr int kListingAdapter = -2;
void SetDuplicatingAdapter(int adapter, int output, int duplicator);

// Makes the `call`-th call of `op` since Reset (1 = the first) throw
// std::bad_alloc once its call is recorded, before it does any work. Meant
// for calls the code under test makes in the middle of its work; not for
// Release, Unmap or ReleaseFrame, which it makes while cleaning up.
void ThrowAt(Op op, int call);
// The same for the next call of `op`. DXGICapturer reads the staging
// texture's description while it is mapped, so after the first frame
// ThrowAtNext(Op::TextureGetDesc) throws between Map and ReleaseFrame.
void ThrowAtNext(Op op);

// Deterministic test pixels: width * height * 4 bytes, different for each seed,
// never equal to kPadByte.
std::vector<uint8_t> PatternPixels(UINT width, UINT height, uint32_t seed);

// A factory's IsCurrent answers FALSE once Reset, AddAdapter, AddOutput,
// SetDeviceName or SetRotation ran after the factory was made. It is not
// recorded as a call, and may be called from any thread.

// Makes DuplicateOutput of an output that a duplication still referenced
// duplicates give E_INVALIDARG, as DXGI does within one process. Off after
// Reset.
void RefuseSecondDuplication(bool refuse);

// Makes AcquireNextFrame with nothing queued wait out its timeout, as the
// real platforms do, instead of answering at once. Off after Reset.
void WaitOnAcquire(bool wait);

// ---- Holding a capture ---------------------------------------------------------

// From now on, AcquireNextFrame blocks on entry, before it records the call,
// until ReleaseAcquire. Unlike the rest of the platform, these three may be
// called from any thread.
void HoldAcquire();
void ReleaseAcquire();
// Waits up to `timeoutMs` for a call to block in AcquireNextFrame; true once
// one does.
bool WaitForHeldAcquire(int timeoutMs);

// ---- Record ------------------------------------------------------------------

// Every call since Reset, in order (AddRef and Release included).
const std::vector<Call>& Calls();
// Only the calls of one operation, in order.
std::vector<Call> Calls(Op op);
// The operations of all calls in order, leaving out AddRef and Release.
std::vector<Op> Sequence();

// ---- Reference accounting ------------------------------------------------------

// Label -> references still held by the code under test, for every object that
// has any. Empty when everything handed out has been released.
std::map<std::string, int> LiveReferences();
// References currently held on one object (0 for an unknown label).
int References(const std::string& label);
// Labels of objects released once more than they were referenced, once per
// extra release.
std::vector<std::string> OverReleases();
// Labels of objects that were called after their last reference was released.
std::vector<std::string> UsesAfterRelease();
// Labels in the order in which their last reference was released.
std::vector<std::string> ReleaseOrder();
// No live reference, no over-release, no use after release.
bool AllReleased();
// True while a frame is acquired and not yet released; true while a texture
// is mapped.
bool FrameHeld();
bool Mapped();

}  // namespace test_platform
