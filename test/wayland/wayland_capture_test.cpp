// The Wayland provider through the DXGI-shaped interface, on a headless
// sway painted by qm-wlpaint: what a frame says changed, what a copy reads,
// and that waits keep their bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/wayland/wayland_staging_texture.h"
#include "common/com_ref.h"
#include "sway_server.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A duplication of output 0 with a staging texture, as the capturer makes
// them, and the frame acquired last.
class Capture {
public:
    bool Open() {
        IDXGIFactory1* factory = nullptr;
        if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)))) return false;
        factory_ = ComRef<IDXGIFactory1>(factory);
        IDXGIAdapter1* adapter = nullptr;
        IDXGIOutput* output = nullptr;
        if (FAILED(factory->EnumAdapters1(0, &adapter))) return false;
        adapter_ = ComRef<IDXGIAdapter1>(adapter);
        if (FAILED(adapter->EnumOutputs(0, &output))) return false;
        ComRef<IDXGIOutput> outputRef(output);
        IDXGIOutput1* output1 = nullptr;
        if (FAILED(output->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(&output1)))) return false;
        ComRef<IDXGIOutput1> output1Ref(output1);
        ID3D11Device* device = nullptr;
        ID3D11DeviceContext* context = nullptr;
        if (FAILED(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                     nullptr, &context))) {
            return false;
        }
        device_ = ComRef<ID3D11Device>(device);
        context_ = ComRef<ID3D11DeviceContext>(context);
        IDXGIOutputDuplication* duplication = nullptr;
        if (FAILED(output1->DuplicateOutput(device, &duplication))) return false;
        duplication_ = ComRef<IDXGIOutputDuplication>(duplication);
        return true;
    }

    // Acquires a frame, copies it into the staging texture and maps it;
    // the result of the acquisition.
    HRESULT Next(UINT timeoutMs) {
        DXGI_OUTDUPL_FRAME_INFO info{};
        IDXGIResource* resource = nullptr;
        const HRESULT hr = duplication_->AcquireNextFrame(timeoutMs, &info, &resource);
        if (FAILED(hr)) return hr;
        ComRef<IDXGIResource> resourceRef(resource);
        ID3D11Texture2D* desktop = nullptr;
        EXPECT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&desktop)), S_OK);
        ComRef<ID3D11Texture2D> desktopRef(desktop);
        if (!staging_) {
            D3D11_TEXTURE2D_DESC desc{};
            desktop->GetDesc(&desc);
            desc.Usage = D3D11_USAGE_STAGING;
            desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            ID3D11Texture2D* staging = nullptr;
            EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &staging), S_OK);
            staging_ = ComRef<ID3D11Texture2D>(staging);
        }
        context_->CopyResource(staging_.get(), desktop);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        EXPECT_EQ(context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        context_->Unmap(staging_.get(), 0);
        dirty_.clear();
        if (info.TotalMetadataBufferSize > 0) {
            dirty_.resize(info.TotalMetadataBufferSize / sizeof(RECT));
            UINT used = 0;
            EXPECT_EQ(duplication_->GetFrameDirtyRects(info.TotalMetadataBufferSize, dirty_.data(), &used), S_OK);
        }
        EXPECT_EQ(duplication_->ReleaseFrame(), S_OK);
        return hr;
    }

    const std::vector<RECT>& dirty() const { return dirty_; }
    const WaylandStagingTexture& staging() const { return *dynamic_cast<WaylandStagingTexture*>(staging_.get()); }
    IDXGIOutputDuplication* duplication() const { return duplication_.get(); }

private:
    ComRef<IDXGIFactory1> factory_;
    ComRef<IDXGIAdapter1> adapter_;
    ComRef<ID3D11Device> device_;
    ComRef<ID3D11DeviceContext> context_;
    ComRef<IDXGIOutputDuplication> duplication_;
    ComRef<ID3D11Texture2D> staging_;
    std::vector<RECT> dirty_;
};

class WaylandCaptureTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::string error;
        SwayServer::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.transform = GetParam();
        sway_ = SwayServer::Start(options, &error);
        ASSERT_TRUE(sway_) << error;
        sway_->Export();
        painter_ = WaylandPainter::Start(sway_->socket(), 0, &error);
        ASSERT_TRUE(painter_) << error;
        ASSERT_TRUE(capture_.Open());
        ASSERT_EQ(capture_.Next(1000), S_OK);  // the first frame: the whole output
        ASSERT_TRUE(capture_.dirty().empty());
        // The window was just mapped: the compositor may still repaint it.
        while (capture_.Next(200) == S_OK) {
        }
    }

    std::unique_ptr<SwayServer> sway_;
    std::unique_ptr<WaylandPainter> painter_;
    Capture capture_;
};

bool Normal() { return std::string(::testing::UnitTest::GetInstance()->current_test_info()->value_param()) == "\"normal\""; }

TEST_P(WaylandCaptureTest, AFrameNamesWhatWasPaintedAndACopyReadsOnlyThat) {
    ASSERT_TRUE(painter_->Paint("rect 100 200 30 40 ff0000"));
    ASSERT_EQ(capture_.Next(1000), S_OK);
    ASSERT_EQ(capture_.dirty().size(), 1u);
    const RECT r = capture_.dirty()[0];
    if (Normal()) {
        EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({100, 200, 130, 240}));
        // XRGB8888 rows top first: read where the compositor wrote them.
        EXPECT_TRUE(capture_.staging().readsInPlace());
    } else {
        // The image lies a quarter turn from the window, so the 30-pixel
        // width of the paint is 30 rows of it: those are converted, no more.
        EXPECT_EQ(std::vector<LONG>({r.right - r.left, r.bottom - r.top}), std::vector<LONG>({40, 30}));
        EXPECT_FALSE(capture_.staging().readsInPlace());
        EXPECT_EQ(capture_.staging().rowsLastConverted(), 30);
    }
}

TEST_P(WaylandCaptureTest, AStillScreenTimesOutWithinTheWait) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(capture_.Next(50), DXGI_ERROR_WAIT_TIMEOUT);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LT(took.count(), 1000);
}

TEST_P(WaylandCaptureTest, AGoneCompositorLosesTheDuplication) {
    sway_.reset();
    HRESULT hr = S_OK;
    for (int i = 0; i < 10 && hr != DXGI_ERROR_ACCESS_LOST; ++i) hr = capture_.Next(50);
    EXPECT_EQ(hr, DXGI_ERROR_ACCESS_LOST);
}

// A scaled output lists its wl_output scale, and its logical rectangle.
TEST(WaylandScale, ListedDisplaysHaveTheOutputsScale) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        std::string error;
        SwayServer::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.scale = scale;
        std::unique_ptr<SwayServer> sway = SwayServer::Start(options, &error);
        ASSERT_TRUE(sway) << error;
        sway->Export();
        ComRef<IDXGIFactory1> factory;
        ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, factory.PutVoid()), S_OK);
        ComRef<IDXGIAdapter1> adapter;
        ASSERT_EQ(factory->EnumAdapters1(0, adapter.Put()), S_OK);
        ComRef<IDXGIOutput> output;
        ASSERT_EQ(adapter->EnumOutputs(0, output.Put()), S_OK);
        DXGI_OUTPUT_DESC desc{};
        ASSERT_EQ(output->GetDesc(&desc), S_OK);
        UINT dpiX = 0;
        UINT dpiY = 0;
        ASSERT_EQ(GetDpiForMonitor(desc.Monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY), S_OK);
        EXPECT_EQ(dpiX, 96u * scale);
        EXPECT_EQ(dpiY, 96u * scale);
        EXPECT_EQ(desc.DesktopCoordinates.right - desc.DesktopCoordinates.left, kWidth / scale);
    }
}

// flipped-90 mirrors the rows before its quarter turn (the image is
// converted); normal is read in place.
INSTANTIATE_TEST_SUITE_P(Transforms, WaylandCaptureTest, ::testing::Values("normal", "flipped-90"));

}  // namespace
