/*
 * Declares the chain of calls a screen capture goes through. A factory lists adapters, an adapter
 * lists its outputs, and an output creates a duplication whose AcquireNextFrame yields the desktop
 * image as an IDXGIResource. That resource is queried for its texture, copied by the device
 * context into a staging texture made by the device, and mapped there for reading. Each acquired
 * frame has to go back through ReleaseFrame before the next one is asked for. Failures travel as
 * negative HRESULT values.
 */
#pragma once

// The Direct3D 11 and DXGI 1.2 surface that src/capture is written against,
// with IDXGIFactory6's adapter order by GPU preference, DXGI 1.6's HDR
// output description and FP16 duplication, and the shell's
// GetDpiForMonitor.
//
// On Windows this is the SDK itself. Elsewhere it declares our own minimal
// versions of exactly the types, interfaces, IIDs, constants and the three
// functions that the capture code uses, with the SDK's names and call shapes,
// so that the capture code is one text on both. A provider (a static library)
// defines CreateDXGIFactory1, D3D11CreateDevice and GetDpiForMonitor and
// implements the interfaces (it may answer E_NOINTERFACE for IDXGIOutput5
// and IDXGIOutput6, as Windows before 10 does); which one a binary gets is
// decided when it is linked.
//
// Only source compatibility is intended: the vtables here are not the SDK's.

#ifdef _WIN32

#include <d3d11.h>
#include <dxgi1_2.h>
#include <dxgi1_6.h>
#include <shellscalingapi.h>

#else

#include <cstdint>
#include <cstring>

// ---- Base types -------------------------------------------------------------

typedef int32_t HRESULT;
typedef uint32_t UINT;
typedef int32_t INT;
// Not `long`, which has 64 bits on 64-bit Linux: a RECT has to stay 16 bytes, since dirty
// rectangle buffers are sized in bytes.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef float FLOAT;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
typedef uint8_t BYTE;
// wchar_t is usually 4 bytes on Linux and 2 on Windows, so text in these fields must not be taken
// for UTF-16 everywhere.
typedef wchar_t WCHAR;
typedef void* HMODULE;
typedef void* HMONITOR;

// Both members share the same 8 bytes. On a little-endian machine a QuadPart of 0x100000002 reads
// as LowPart 2 and HighPart 1.
union LARGE_INTEGER {
    struct {
        uint32_t LowPart;
        int32_t HighPart;
    } u;
    int64_t QuadPart;
};

// Right and bottom are exclusive: left 10 and right 30 make a width of 20.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct POINT {
    LONG x;
    LONG y;
};

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes without padding, which lets operator== compare
// whole objects with memcmp.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef const IID& REFIID;

inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

#define STDMETHODCALLTYPE
#define WINAPI

// Only the sign counts, so S_FALSE is a success too; code that needs S_OK itself has to compare
// with it.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// ---- Results ----------------------------------------------------------------

#define S_OK (static_cast<HRESULT>(0x00000000L))
#define S_FALSE (static_cast<HRESULT>(0x00000001L))
// The failure codes have the top bit set, so the cast to a 32-bit signed type makes them negative:
// 0x80004001 becomes -2147467263, which FAILED recognises.
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001UL))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002UL))
#define E_POINTER (static_cast<HRESULT>(0x80004003UL))
#define E_FAIL (static_cast<HRESULT>(0x80004005UL))
#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005UL))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000EUL))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057UL))

#define DXGI_ERROR_INVALID_CALL (static_cast<HRESULT>(0x887A0001UL))
// Also the normal end of an enumeration: the index asked for is past the last adapter or output.
#define DXGI_ERROR_NOT_FOUND (static_cast<HRESULT>(0x887A0002UL))
// The caller's buffer was too small; the size needed comes back through the call's "required"
// parameter.
#define DXGI_ERROR_MORE_DATA (static_cast<HRESULT>(0x887A0003UL))
#define DXGI_ERROR_UNSUPPORTED (static_cast<HRESULT>(0x887A0004UL))
#define DXGI_ERROR_DEVICE_REMOVED (static_cast<HRESULT>(0x887A0005UL))
// The duplication is finished, for instance after a mode change; it has to be released and a new
// one made from the output.
#define DXGI_ERROR_ACCESS_LOST (static_cast<HRESULT>(0x887A0026UL))
// No frame came in time. FAILED is true for it, yet the duplication remains usable, so test for it
// before treating a result as an error.
#define DXGI_ERROR_WAIT_TIMEOUT (static_cast<HRESULT>(0x887A0027UL))
#define DXGI_ERROR_NOT_CURRENTLY_AVAILABLE (static_cast<HRESULT>(0x887A0022UL))
#define DXGI_ERROR_SESSION_DISCONNECTED (static_cast<HRESULT>(0x887A0028UL))

// ---- Enumerations and constants --------------------------------------------

enum D3D_DRIVER_TYPE {
    // Direct3D wants this value when D3D11CreateDevice is given an explicit adapter; another type
    // together with an adapter is an invalid argument.
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5,
};

enum D3D_FEATURE_LEVEL {
    // The values grow with capability, so levels can be compared with < and >.
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
};

#define D3D11_SDK_VERSION (7)

enum DXGI_FORMAT {
    DXGI_FORMAT_UNKNOWN = 0,
    // Takes 8 bytes a pixel against 4 for B8G8R8A8: a packed row of 1920 pixels is 15360 bytes
    // instead of 7680.
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
};

enum DXGI_COLOR_SPACE_TYPE {
    // The usual SDR desktop, with sRGB-like gamma and BT.709 primaries.
    DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 = 0,
    // Linear light with BT.709 primaries, the space of FP16 desktop images; values above 1.0 are
    // brighter than SDR white at its reference level.
    DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 = 1,
    // HDR10: the PQ curve of SMPTE ST 2084 with BT.2020 primaries.
    DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 = 12,
};

enum MONITOR_DPI_TYPE {
    MDT_EFFECTIVE_DPI = 0,
    MDT_ANGULAR_DPI = 1,
    MDT_RAW_DPI = 2,
    MDT_DEFAULT = MDT_EFFECTIVE_DPI,
};

enum DXGI_MODE_ROTATION {
    // On Windows a duplicated image keeps the panel's own orientation. With ROTATE90 or ROTATE270
    // a desktop area of 1080 x 1920 therefore arrives as 1920 x 1080, and the reader has to turn
    // it.
    DXGI_MODE_ROTATION_UNSPECIFIED = 0,
    DXGI_MODE_ROTATION_IDENTITY = 1,
    DXGI_MODE_ROTATION_ROTATE90 = 2,
    DXGI_MODE_ROTATION_ROTATE180 = 3,
    DXGI_MODE_ROTATION_ROTATE270 = 4,
};

enum DXGI_OUTDUPL_POINTER_SHAPE_TYPE {
    // One bit a pixel, in two masks stacked vertically: the AND mask first, then the XOR mask.
    DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME = 0x1,
    DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR = 0x2,
    // 32-bit colour whose alpha byte is a mask: 0 replaces the screen pixel, 0xFF XORs the colour
    // with it.
    DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR = 0x4,
};

enum D3D11_USAGE {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
};

enum D3D11_CPU_ACCESS_FLAG {
    // These are bits to be combined in CPUAccessFlags, unlike the D3D11_USAGE values, of which a
    // texture has exactly one.
    D3D11_CPU_ACCESS_WRITE = 0x10000L,
    D3D11_CPU_ACCESS_READ = 0x20000L,
};

enum D3D11_MAP {
    // A mode, not a set of bits: READ_WRITE happens to equal READ | WRITE, but 5 does not mean
    // READ combined with WRITE_DISCARD.
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

enum DXGI_GPU_PREFERENCE {
    DXGI_GPU_PREFERENCE_UNSPECIFIED = 0,
    DXGI_GPU_PREFERENCE_MINIMUM_POWER = 1,
    DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE = 2,
};

// ---- Structures -------------------------------------------------------------

struct LUID {
    uint32_t LowPart;
    LONG HighPart;
};

struct DXGI_ADAPTER_DESC1 {
    WCHAR Description[128];
    // Tells adapters apart: the same adapter enumerated twice has the same.
    LUID AdapterLuid;
};

struct DXGI_OUTPUT_DESC {
    WCHAR DeviceName[32];
    // Position in the virtual desktop, where coordinates can be negative: a 1920-wide monitor left
    // of the primary one has left -1920 and right 0.
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop;
    DXGI_MODE_ROTATION Rotation;
    HMONITOR Monitor;
};

// Starts with the fields of DXGI_OUTPUT_DESC but is a separate type, filled by
// IDXGIOutput6::GetDesc1 and not by GetDesc.
struct DXGI_OUTPUT_DESC1 {
    WCHAR DeviceName[32];
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop;
    DXGI_MODE_ROTATION Rotation;
    HMONITOR Monitor;
    UINT BitsPerColor;
    DXGI_COLOR_SPACE_TYPE ColorSpace;
    // Primaries and white point are CIE 1931 x and y coordinates, in that order.
    FLOAT RedPrimary[2];
    FLOAT GreenPrimary[2];
    FLOAT BluePrimary[2];
    FLOAT WhitePoint[2];
    // The luminances are in nits (cd/m²).
    FLOAT MinLuminance;
    FLOAT MaxLuminance;
    FLOAT MaxFullFrameLuminance;
};

struct DXGI_MODE_DESC {
    UINT Width;
    UINT Height;
    DXGI_FORMAT Format;
};

struct DXGI_OUTDUPL_DESC {
    DXGI_MODE_DESC ModeDesc;
    DXGI_MODE_ROTATION Rotation;
    BOOL DesktopImageInSystemMemory;
};

struct DXGI_OUTDUPL_POINTER_POSITION {
    // Means something only while Visible is true. It is the top left corner of the shape, with the
    // hot spot already taken off, so HotSpot must not be subtracted again when drawing.
    POINT Position;
    BOOL Visible;
};

struct DXGI_OUTDUPL_FRAME_INFO {
    // In Windows' duplication, zero means that the desktop image did not change and the frame
    // brings only pointer news.
    LARGE_INTEGER LastPresentTime;
    LARGE_INTEGER LastMouseUpdateTime;
    UINT AccumulatedFrames;
    BOOL RectsCoalesced;
    BOOL ProtectedContentMaskedOut;
    DXGI_OUTDUPL_POINTER_POSITION PointerPosition;
    // In bytes, not in rectangles, and covering move and dirty rectangles together.
    UINT TotalMetadataBufferSize;
    // Zero when the pointer's shape is unchanged; the reader then keeps the shape it fetched
    // before.
    UINT PointerShapeBufferSize;
};

// The area of DestinationRect's size at SourcePoint moved there. SourcePoint (0, 100) with
// destination (0, 0)-(800, 500) is a scroll up by 100 rows. Moves have to be applied before dirty
// rectangles, whose pixels belong to the finished image.
struct DXGI_OUTDUPL_MOVE_RECT {
    POINT SourcePoint;
    RECT DestinationRect;
};

struct DXGI_OUTDUPL_POINTER_SHAPE_INFO {
    UINT Type;
    UINT Width;
    // Counts both masks of a monochrome shape: a 32 x 32 pointer reports 64.
    UINT Height;
    UINT Pitch;
    POINT HotSpot;
};

struct DXGI_SAMPLE_DESC {
    // Count 1 with Quality 0 means no multisampling; a Count of 0 is not valid.
    UINT Count;
    UINT Quality;
};

struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    // In Direct3D 0 asks for the full mip chain, so a single level has to be written as 1.
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    // Can be larger than the pixels of a row need, so row y starts at pData + y * RowPitch and not
    // at y * Width * 4.
    UINT RowPitch;
    UINT DepthPitch;
};

// ---- Interfaces -------------------------------------------------------------

struct IUnknown {
    // A successful query adds a reference that the caller has to release, also when it returns the
    // same object under another interface.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;  // objects die through Release, never through delete
};

struct IDXGIObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) = 0;

protected:
    ~IDXGIObject() = default;
};

struct IDXGIDeviceSubObject : IDXGIObject {
protected:
    ~IDXGIDeviceSubObject() = default;
};

struct IDXGIResource : IDXGIDeviceSubObject {
protected:
    ~IDXGIResource() = default;
};

struct IDXGIDevice : IDXGIObject {
protected:
    ~IDXGIDevice() = default;
};

struct IDXGIOutputDuplication : IDXGIObject {
    virtual void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* pDesc) = 0;
    // A frame obtained here stays held until ReleaseFrame, and acquiring again before that fails
    // with DXGI_ERROR_INVALID_CALL. A timeout of 0 returns at once.
    virtual HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT TimeoutInMilliseconds,
                                                       DXGI_OUTDUPL_FRAME_INFO* pFrameInfo,
                                                       IDXGIResource** ppDesktopResource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT DirtyRectsBufferSize, RECT* pDirtyRectsBuffer,
                                                         UINT* pDirtyRectsBufferSizeRequired) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT MoveRectsBufferSize,
                                                        DXGI_OUTDUPL_MOVE_RECT* pMoveRectBuffer,
                                                        UINT* pMoveRectsBufferSizeRequired) = 0;
    // Uses the same size protocol as the rectangle calls, and is worth calling only when the frame
    // info gave a PointerShapeBufferSize above zero.
    virtual HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT PointerShapeBufferSize,
                                                           void* pPointerShapeBuffer,
                                                           UINT* pPointerShapeBufferSizeRequired,
                                                           DXGI_OUTDUPL_POINTER_SHAPE_INFO* pPointerShapeInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseFrame() = 0;

protected:
    ~IDXGIOutputDuplication() = default;
};

struct IDXGIOutput : IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* pDesc) = 0;

protected:
    ~IDXGIOutput() = default;
};

struct IDXGIOutput1 : IDXGIOutput {
    // `pDevice` is the Direct3D device that will use the images; it should belong to the adapter
    // this output hangs on.
    virtual HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* pDevice,
                                                      IDXGIOutputDuplication** ppOutputDuplication) = 0;

protected:
    ~IDXGIOutput1() = default;
};

// This and the next two add no methods. They keep the chain of derivation, so that an IDXGIOutput5
// or IDXGIOutput6 still converts to IDXGIOutput1.
struct IDXGIOutput2 : IDXGIOutput1 {
protected:
    ~IDXGIOutput2() = default;
};

struct IDXGIOutput3 : IDXGIOutput2 {
protected:
    ~IDXGIOutput3() = default;
};

struct IDXGIOutput4 : IDXGIOutput3 {
protected:
    ~IDXGIOutput4() = default;
};

struct IDXGIOutput5 : IDXGIOutput4 {
    // Unlike DuplicateOutput, takes the formats the caller can read, which is how an HDR desktop
    // can arrive as FP16 instead of being converted to 8 bits.
    virtual HRESULT STDMETHODCALLTYPE DuplicateOutput1(IUnknown* pDevice, UINT Flags, UINT SupportedFormatsCount,
                                                       const DXGI_FORMAT* pSupportedFormats,
                                                       IDXGIOutputDuplication** ppOutputDuplication) = 0;

protected:
    ~IDXGIOutput5() = default;
};

struct IDXGIOutput6 : IDXGIOutput5 {
    virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_OUTPUT_DESC1* pDesc) = 0;

protected:
    ~IDXGIOutput6() = default;
};

struct IDXGIAdapter : IDXGIObject {
    // Indices start at 0 and run without gaps; a caller counts up until DXGI_ERROR_NOT_FOUND.
    virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) = 0;

protected:
    ~IDXGIAdapter() = default;
};

struct IDXGIAdapter1 : IDXGIAdapter {
    virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) = 0;

protected:
    ~IDXGIAdapter1() = default;
};

struct IDXGIFactory : IDXGIObject {
protected:
    ~IDXGIFactory() = default;
};

struct IDXGIFactory1 : IDXGIFactory {
    virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
    // FALSE once the adapters or outputs changed since the factory was made.
    // Unlike the other calls, safe to make while another thread is inside
    // the platform.
    virtual BOOL STDMETHODCALLTYPE IsCurrent() = 0;

protected:
    ~IDXGIFactory1() = default;
};

// The SDK's IDXGIFactory6 derives from IDXGIFactory5; the capture code calls
// only this method and those of IDXGIFactory1. A provider without it answers
// E_NOINTERFACE, and the capture code then enumerates with EnumAdapters1.
struct IDXGIFactory6 : IDXGIFactory1 {
    // `riid` chooses the interface written to `ppvAdapter`, so it must match the type of the
    // pointer passed in.
    virtual HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT Adapter, DXGI_GPU_PREFERENCE GpuPreference,
                                                                 REFIID riid, void** ppvAdapter) = 0;

protected:
    ~IDXGIFactory6() = default;
};

struct ID3D11DeviceChild : IUnknown {
protected:
    ~ID3D11DeviceChild() = default;
};

struct ID3D11Resource : ID3D11DeviceChild {
protected:
    ~ID3D11Resource() = default;
};

struct ID3D11Texture2D : ID3D11Resource {
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) = 0;

protected:
    ~ID3D11Texture2D() = default;
};

struct ID3D11DeviceContext : ID3D11DeviceChild {
    // Returns nothing, so a copy that was refused shows only in the destination keeping its old
    // contents.
    virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource,
                                                ID3D11Resource* pSrcResource) = 0;
    // The mapped pointer is valid until the matching Unmap; read or copy out the rows before that
    // call.
    virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource,
                                          D3D11_MAP MapType, UINT MapFlags,
                                          D3D11_MAPPED_SUBRESOURCE* pMappedResource) = 0;
    virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) = 0;

protected:
    ~ID3D11DeviceContext() = default;
};

struct ID3D11Device : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                                      const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                      ID3D11Texture2D** ppTexture2D) = 0;

protected:
    ~ID3D11Device() = default;
};

// ---- Interface identifiers --------------------------------------------------

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// `inline` lets many source files include this header and still share one definition of each
// identifier.
inline constexpr IID IID_IDXGIFactory1 = {0x770AAE78, 0xF26F, 0x4DBA, {0xA8, 0x29, 0x25, 0x3C, 0x83, 0xD1, 0xB3, 0x87}};
inline constexpr IID IID_IDXGIFactory6 = {0xC1B6694F, 0xFF09, 0x44A9, {0xB0, 0x3C, 0x77, 0x90, 0x0A, 0x0A, 0x1D, 0x17}};
inline constexpr IID IID_IDXGIAdapter1 = {0x29038F61, 0x3839, 0x4626, {0x91, 0xFD, 0x08, 0x68, 0x79, 0x01, 0x1A, 0x05}};
inline constexpr IID IID_IDXGIDevice = {0x54EC77FA, 0x1377, 0x44E6, {0x8C, 0x32, 0x88, 0xFD, 0x5F, 0x44, 0xC8, 0x4C}};
inline constexpr IID IID_IDXGIAdapter = {0x2411E7E1, 0x12AC, 0x4CCF, {0xBD, 0x14, 0x97, 0x98, 0xE8, 0x53, 0x4D, 0xC0}};
inline constexpr IID IID_IDXGIOutput1 = {0x00CDDEA8, 0x939B, 0x4B83, {0xA3, 0x40, 0xA6, 0x85, 0x22, 0x66, 0x66, 0xCC}};
inline constexpr IID IID_IDXGIOutput5 = {0x80A07424, 0xAB52, 0x42EB, {0x83, 0x3C, 0x0C, 0x42, 0xFD, 0x28, 0x2D, 0x98}};
inline constexpr IID IID_IDXGIOutput6 = {0x068346E8, 0xAAEC, 0x4B84, {0xAD, 0xD7, 0x13, 0x7F, 0x51, 0x3F, 0x77, 0xA1}};
inline constexpr IID IID_ID3D11Texture2D = {0x6F15AAF2, 0xD208, 0x4E89, {0x9A, 0xB4, 0x48, 0x95, 0x35, 0xD3, 0x4F, 0x9C}};

// ---- Functions (defined by the provider the binary is linked with) ---------

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);

// The feature levels are tried in the order given, so the preferred one goes first, and
// `pFeatureLevel` receives the one chosen.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software,
                                 UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                                 UINT SDKVersion, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext);

// The monitor's DPI (96 at 100 %), as shellscalingapi.h has it; `hmonitor`
// is the Monitor of the output's description.
HRESULT WINAPI GetDpiForMonitor(HMONITOR hmonitor, MONITOR_DPI_TYPE dpiType, UINT* dpiX, UINT* dpiY);

#endif  // _WIN32
