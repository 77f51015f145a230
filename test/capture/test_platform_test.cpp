// The accounting of the test platform itself: the capture tests rely on it
// to see leaks, double releases and late calls.

#include <gtest/gtest.h>

#include <initializer_list>

#include "test/support/test_platform.h"

namespace {

namespace tp = test_platform;

// Goes on calling the factory after its last reference is gone, which relies on the platform
// recording such calls instead of freeing the object.
TEST(TestPlatform, RecordsReleasesTooManyAndCallsAfterTheLastRelease) {
    tp::Reset();
    IDXGIFactory1* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(tp::LiveReferences(), (std::map<std::string, int>{{"factory", 1}}));
    EXPECT_FALSE(tp::AllReleased());

    factory->Release();
    EXPECT_TRUE(tp::AllReleased());
    IDXGIAdapter1* adapter = nullptr;
    // No adapter was added since Reset, so this result alone would not show the late call; the
    // UsesAfterRelease check below does.
    EXPECT_EQ(factory->EnumAdapters1(0, &adapter), DXGI_ERROR_NOT_FOUND);  // a use after release
    factory->Release();                                                    // one too many
    EXPECT_EQ(tp::OverReleases(), std::vector<std::string>{"factory"});
    EXPECT_EQ(tp::UsesAfterRelease(), std::vector<std::string>{"factory"});
    // The factory is listed once for two Release calls: the entry marks the count reaching zero,
    // and the surplus call shows up in OverReleases instead.
    EXPECT_EQ(tp::ReleaseOrder(), std::vector<std::string>{"factory"});
    // This was true after the first Release. Having no reference left is not enough: the faults
    // recorded since then count against it.
    EXPECT_FALSE(tp::AllReleased());
}

TEST(TestPlatform, FailuresApplyOnceOrFromTheirCallOn) {
    tp::Reset();
    // The third argument is the number of the failing call, counted from 1, and true limits the
    // failure to that call. So call 2 fails, 3 succeeds, and 4 and 5 both fail under the second
    // script.
    tp::FailAt(tp::Op::CreateDXGIFactory1, E_FAIL, 2, true);
    tp::FailAt(tp::Op::CreateDXGIFactory1, E_OUTOFMEMORY, 4);
    const HRESULT expected[] = {S_OK, E_FAIL, S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY};
    for (HRESULT hr : expected) {
        IDXGIFactory1* factory = nullptr;
        EXPECT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)), hr);
        if (SUCCEEDED(hr)) {
            factory->Release();
        } else {
            EXPECT_EQ(factory, nullptr);
        }
    }
    EXPECT_TRUE(tp::AllReleased());
}

TEST(TestPlatform, ResetKeepsObjectsStillReferencedOutOfTheNewRecord) {
    tp::Reset();
    IDXGIFactory1* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)), S_OK);
    tp::Reset();
    factory->Release();  // safe, and not counted against the new script
    EXPECT_TRUE(tp::Calls().empty());
    EXPECT_TRUE(tp::AllReleased());
}

}  // namespace

namespace {

// Acquires the next queued frame of a fresh 4 x 4 output's duplication.
struct HeldFrame {
    IDXGIOutputDuplication* duplication = nullptr;
    DXGI_OUTDUPL_FRAME_INFO info{};

    // Walks from factory to adapter to output to duplication without checking any result, so an
    // adapter with an output must be scripted before a HeldFrame is made.
    HeldFrame() {
        IDXGIFactory1* factory = nullptr;
        CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
        ID3D11Device* device = nullptr;
        ID3D11DeviceContext* context = nullptr;
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                          nullptr, &context);
        IDXGIAdapter1* adapter = nullptr;
        factory->EnumAdapters1(0, &adapter);
        IDXGIOutput* output = nullptr;
        adapter->EnumOutputs(0, &output);
        IDXGIOutput1* output1 = nullptr;
        output->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(&output1));
        output1->DuplicateOutput(device, &duplication);
        // Only the duplication outlives the constructor. QueryInterface adds a reference of its
        // own, so output and output1 are both released.
        for (IUnknown* done : std::initializer_list<IUnknown*>{output1, output, adapter, context, device, factory}) {
            done->Release();
        }
    }
    // Drops the image reference at once but leaves the frame acquired; the caller ends it with
    // ReleaseFrame before acquiring the next.
    HRESULT Acquire() {
        IDXGIResource* image = nullptr;
        const HRESULT hr = duplication->AcquireNextFrame(0, &info, &image);
        if (image != nullptr) image->Release();
        return hr;
    }
    ~HeldFrame() { duplication->Release(); }
};

TEST(TestPlatform, FrameMetadataIsHandedOutLikeDxgis) {
    tp::Reset();
    const int a = tp::AddAdapter(L"A");
    tp::AddOutput(a, RECT{0, 0, 4, 4}, 4, 4);
    tp::QueueFrame({}, 1);  // no metadata
    tp::QueueFrame({}, 2);
    // The rectangles go to the frame queued last, so the first frame stays without metadata.
    tp::SetMoveRects({DXGI_OUTDUPL_MOVE_RECT{POINT{0, 0}, RECT{1, 1, 2, 2}}});
    tp::SetDirtyRects({RECT{0, 0, 1, 1}, RECT{2, 2, 4, 4}});
    {
        HeldFrame held;
        RECT dirty[2] = {};
        UINT required = 99;
        // With no frame held the error differs from that of a held frame without metadata, which
        // is E_NOTIMPL below.
        EXPECT_EQ(held.duplication->GetFrameDirtyRects(sizeof(dirty), dirty, &required), DXGI_ERROR_INVALID_CALL);

        ASSERT_EQ(held.Acquire(), S_OK);
        EXPECT_EQ(held.info.TotalMetadataBufferSize, 0u);
        EXPECT_EQ(held.duplication->GetFrameDirtyRects(sizeof(dirty), dirty, &required), E_NOTIMPL);
        held.duplication->ReleaseFrame();

        ASSERT_EQ(held.Acquire(), S_OK);
        EXPECT_EQ(held.info.TotalMetadataBufferSize, sizeof(DXGI_OUTDUPL_MOVE_RECT) + 2 * sizeof(RECT));
        // Room for one rectangle when there are two: the call fails but still reports the full
        // size, so a caller can grow its buffer and ask again.
        EXPECT_EQ(held.duplication->GetFrameDirtyRects(sizeof(RECT), dirty, &required), DXGI_ERROR_MORE_DATA);
        EXPECT_EQ(required, 2 * sizeof(RECT));
        EXPECT_EQ(held.duplication->GetFrameDirtyRects(sizeof(dirty), dirty, &required), S_OK);
        EXPECT_EQ(dirty[1].right, 4);
        DXGI_OUTDUPL_MOVE_RECT move{};
        EXPECT_EQ(held.duplication->GetFrameMoveRects(sizeof(move), &move, &required), S_OK);
        EXPECT_EQ(required, sizeof(move));
        EXPECT_EQ(move.DestinationRect.left, 1);
        held.duplication->ReleaseFrame();
    }
    EXPECT_TRUE(tp::AllReleased());
}

}  // namespace
