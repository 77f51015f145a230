// Frames per second of DXGICapturer::CaptureFrame over the X11 provider on
// Xvfb, beside the floor measured in the same run on the same server: a
// bare MIT-SHM GetImage of the same rectangle into an attached segment,
// then one memcpy of the frame into a packed buffer, and nothing else.
// While both run, a second connection keeps repainting a small square, so
// that damage is always there and the capturer never waits for it.
//
// Prints, per screen size, both figures and their ratio (capture / floor
// in frames per second; 1.0 means the capture costs nothing beyond the
// floor).

#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/dxgi_capturer.h"
#include "x_painter.h"
#include "xvfb_server.h"

namespace {

struct Size {
    int width;
    int height;
};

const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// One Xvfb of the given size with a painter thread that keeps damaging it.
class DamagedServer {
public:
    explicit DamagedServer(Size size) {
        XvfbServer::Options options;
        options.width = size.width;
        options.height = size.height;
        std::string error;
        server_ = XvfbServer::Start(options, &error);
        if (!server_) {
            std::fprintf(stderr, "cannot start Xvfb: %s\n", error.c_str());
            return;
        }
        std::unique_ptr<XPainter> background = XPainter::Connect(server_->display(), &error);
        if (background) {
            background->FillPattern(0);
            background->Sync(&error);
        }
        painter_ = std::thread([this] { Paint(); });
    }

    ~DamagedServer() {
        stop_ = true;
        if (painter_.joinable()) painter_.join();
    }

    bool ok() const { return server_ != nullptr; }
    const std::string& display() const { return server_->display(); }

private:
    // A 32x32 square stepping across the screen. A few steps are kept in
    // flight, so that the server always has a paint queued behind each
    // image request and the capturer never waits on this thread's turn
    // on a busy machine.
    void Paint() {
        std::string error;
        std::unique_ptr<XPainter> painter = XPainter::Connect(server_->display(), &error);
        if (!painter) return;
        for (int step = 0; !stop_; ++step) {
            const int x = (step * 13) % (painter->width() - 32);
            const int y = (step * 7) % (painter->height() - 32);
            painter->FillRect(x, y, 32, 32, XPainter::Rgb{static_cast<uint8_t>(step), 200, 100});
            if (step % 4 == 3 && !painter->Sync(&error)) return;
        }
    }

    std::unique_ptr<XvfbServer> server_;
    std::thread painter_;
    std::atomic<bool> stop_{false};
};

std::string Name(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

using Clock = std::chrono::steady_clock;

// The floor: a connection of its own with a segment attached once.
class ShmFloor {
public:
    ShmFloor(const std::string& display, Size size)
        : size_(size), bytes_(static_cast<size_t>(size.width) * size.height * 4), packed_(bytes_) {
        c_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const int shmId = shmget(IPC_PRIVATE, bytes_, IPC_CREAT | 0600);
        memory_ = shmat(shmId, nullptr, 0);
        segment_ = xcb_generate_id(c_);
        xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, segment_, shmId, 0));
        shmctl(shmId, IPC_RMID, nullptr);
        ok_ = error == nullptr && memory_ != reinterpret_cast<void*>(-1);
        std::free(error);
    }
    ~ShmFloor() {
        xcb_shm_detach(c_, segment_);
        xcb_disconnect(c_);
        if (memory_ != reinterpret_cast<void*>(-1)) shmdt(memory_);
    }
    bool ok() const { return ok_; }

    bool Frame() {
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
            c_,
            xcb_shm_get_image(c_, root_, 0, 0, static_cast<uint16_t>(size_.width),
                              static_cast<uint16_t>(size_.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
            nullptr);
        if (reply == nullptr) return false;
        std::free(reply);
        std::memcpy(packed_.data(), memory_, bytes_);
        benchmark::DoNotOptimize(packed_.data());
        return true;
    }

private:
    Size size_;
    size_t bytes_;
    std::vector<uint8_t> packed_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    void* memory_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
    bool ok_ = false;
};

struct Figures {
    double floorMs = 0, captureMs = 0, freshMs = 0;
};
std::map<std::string, Figures> g_figures;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The median rather than the mean: a loaded machine now and then takes a
// thread off the processor for milliseconds, which says nothing about
// either side.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Floor and capture frames alternate within one loop, so that whatever
// else the machine does weighs on all alike. Each iteration: one floor
// frame, one CaptureFrame into a FrameData kept across frames, and one
// into a new FrameData (as the module's getFrame passes).
void CaptureAgainstFloor(benchmark::State& state, const DamagedServer* server, Size size) {
    ShmFloor floor(server->display(), size);
    if (!floor.ok()) {
        state.SkipWithError("MIT-SHM attach failed");
        return;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    DXGICapturer capturer;
    if (!capturer.Initialize(0)) {
        state.SkipWithError("set-up failed");
        return;
    }
    FrameData kept;
    std::vector<double> times[3];  // ms per frame: floor, capture, capture into a new FrameData
    int64_t missed = 0;
    bool failed = false;
    auto measure = [&](int which) {
        const auto start = Clock::now();
        if (which == 0) {
            failed = failed || !floor.Frame();
        } else if (which == 1) {
            missed += capturer.CaptureFrame(kept, 1000) ? 0 : 1;
        } else {
            FrameData fresh;
            missed += capturer.CaptureFrame(fresh, 1000) ? 0 : 1;
            benchmark::DoNotOptimize(fresh.pixels.data());
        }
        times[which].push_back(Ms(Clock::now() - start));
    };
    // The three take turns at going first, so that none always reads the
    // picture just after another has pulled it through the caches.
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) measure((turn + k) % 3);
        turn = (turn + 1) % 3;
        if (failed) {
            state.SkipWithError("ShmGetImage failed");
            break;
        }
    }
    Figures& f = g_figures[Name(size)];
    f = Figures{Median(times[0]), Median(times[1]), Median(times[2])};
    state.counters["floor_ms"] = f.floorMs;
    state.counters["capture_ms"] = f.captureMs;
    state.counters["new_framedata_ms"] = f.freshMs;
    state.counters["ratio"] = f.floorMs / f.captureMs;
    if (missed > 0) state.counters["missed"] = static_cast<double>(missed);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::unique_ptr<DamagedServer>> servers;
    for (const Size& size : kSizes) {
        servers.push_back(std::make_unique<DamagedServer>(size));
        if (!servers.back()->ok()) return 1;
        benchmark::RegisterBenchmark(("CaptureAgainstFloor/" + Name(size)).c_str(), CaptureAgainstFloor,
                                     servers.back().get(), size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nCaptureFrame against the floor (ShmGetImage + one memcpy), frames alternating on one server, median frame times:\n");
    for (const Size& size : kSizes) {
        const auto it = g_figures.find(Name(size));
        if (it == g_figures.end() || it->second.captureMs <= 0) continue;
        const Figures& f = it->second;
        std::printf("  %-9s CaptureFrame %7.1f fps (%.3f ms)  floor %7.1f fps (%.3f ms)  ratio %.2f\n",
                    Name(size).c_str(), 1e3 / f.captureMs, f.captureMs, 1e3 / f.floorMs, f.floorMs,
                    f.floorMs / f.captureMs);
        std::printf("  %-9s  with a new FrameData each call (as getFrame does): %7.1f fps (%.3f ms)  ratio %.2f\n",
                    "", 1e3 / f.freshMs, f.freshMs, f.floorMs / f.freshMs);
    }
    return 0;
}
