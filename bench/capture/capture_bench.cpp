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
//
// Then, through the provider's own interfaces, with the painter kept
// connected and each paint finished before the timed part:
// - a frame of one small change (a 40x16 rectangle): acquisition, the copy
//   of only its damaged rows, map and release, beside one whole-screen
//   MIT-SHM image request on the same server (ratio whole / damaged);
// - the pointer: a frame of a pointer move alone (made as a device makes
//   one, through XTEST), beside a bare QueryPointer round trip, and the
//   processor time that waiting on a still screen with a still pointer
//   costs this process per second (the pointer's heartbeat and the waits).
//
// And two 1080p RandR monitors side by side on one Xvfb, the whole screen
// or a band of rows across both changed before each round: a CaptureFrame
// of each monitor (the two sharing one grab of the changed rows), the same
// with each reading its own rows, and one CaptureFrame of the whole screen
// alone, on the same server (ratios shared / own, two monitors / whole).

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

#include <time.h>

#include "capture/dxgi_capturer.h"
#include "platform/x11/x11_screen_capture.h"
#include "manual_capture.h"
#include "x_painter.h"
#include "xvfb_server.h"

namespace {

struct Size {
    int width;
    int height;
};

const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// One Xvfb of the given size with a painter thread that keeps damaging it
// while painting is on.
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
    // Off while other benchmarks run, which want a quiet machine.
    void Painting(bool on) { painting_ = on; }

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
            if (!painting_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const int x = (step * 13) % (painter->width() - 32);
            const int y = (step * 7) % (painter->height() - 32);
            painter->FillRect(x, y, 32, 32, XPainter::Rgb{static_cast<uint8_t>(step), 200, 100});
            if (step % 4 == 3 && !painter->Sync(&error)) return;
        }
    }

    std::unique_ptr<XvfbServer> server_;
    std::thread painter_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> painting_{false};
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
        if (!ImageRequest()) return false;
        std::memcpy(packed_.data(), memory_, bytes_);
        benchmark::DoNotOptimize(packed_.data());
        return true;
    }

    // The whole-screen image request alone, without the copy out.
    bool ImageRequest() {
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
            c_,
            xcb_shm_get_image(c_, root_, 0, 0, static_cast<uint16_t>(size_.width),
                              static_cast<uint16_t>(size_.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
            nullptr);
        if (reply == nullptr) return false;
        std::free(reply);
        return true;
    }

    bool QueryPointer() {
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
        std::free(reply);
        return reply != nullptr;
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

// Per size: a small change's frame and the whole-screen image request.
struct RowFigures {
    double damagedMs = 0, wholeMs = 0;
    int64_t rowsRead = 0;
};
std::map<std::string, RowFigures> g_rows;

struct PointerFigures {
    double pointerFrameMs = 0, queryMs = 0, idleCpuMsPerS = 0;
};
PointerFigures g_pointer;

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
// into a new FrameData (as getFrame did before the session kept one).
void CaptureAgainstFloor(benchmark::State& state, DamagedServer* server, Size size) {
    server->Painting(true);
    struct Quiet {
        DamagedServer* server;
        ~Quiet() { server->Painting(false); }
    } quiet{server};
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

// Acquisition, copy, map, unmap and release of one frame, in ms; the held
// frame's rows read in `*rows`.
double ProviderFrame(ManualCapture& capture, int64_t* rows, bool* ok) {
    const auto start = Clock::now();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    *ok = capture.Acquire(1000) == S_OK && capture.CopyAndMap(&mapped) == S_OK;
    if (*ok) capture.Unmap();
    capture.ReleaseFrame();
    const double ms = Ms(Clock::now() - start);
    *rows = capture.staging()->rowsLastRead();
    return ms;
}

struct ProviderBench {
    ProviderBench(const DamagedServer& server, Size size, benchmark::State& state)
        : floor(server.display(), size) {
        std::string error;
        painter = XPainter::Connect(server.display(), &error);
        setenv("DISPLAY", server.display().c_str(), 1);
        bool ok = false;
        int64_t rows = 0;
        if (!floor.ok() || !painter || capture.SetUp() != S_OK) {
            state.SkipWithError("set-up failed");
        } else {
            ProviderFrame(capture, &rows, &ok);  // the first frame reads everything
            ready = ok;
        }
    }
    ShmFloor floor;
    std::unique_ptr<XPainter> painter;
    ManualCapture capture;
    bool ready = false;
};

void DamagedRowsAgainstWholeImage(benchmark::State& state, const DamagedServer* server, Size size) {
    ProviderBench bench(*server, size, state);
    if (!bench.ready) return;
    std::vector<double> damaged, whole;
    int64_t rows = 0;
    std::string error;
    static int step = 0;  // across runs, so that each paint changes pixels
    for (auto _ : state) {
        ++step;
        bench.painter->FillRect((step * 37) % (size.width - 40), (step * 23) % (size.height - 16), 40, 16,
                                XPainter::Rgb{static_cast<uint8_t>(step), 90, 180});
        bench.painter->Sync(&error);
        bool ok = false;
        damaged.push_back(ProviderFrame(bench.capture, &rows, &ok));
        const auto start = Clock::now();
        ok = bench.floor.ImageRequest() && ok;
        whole.push_back(Ms(Clock::now() - start));
        if (!ok) {
            state.SkipWithError("a frame failed");
            break;
        }
    }
    RowFigures& f = g_rows[Name(size)];
    f = RowFigures{Median(damaged), Median(whole), rows};
    state.counters["damaged_ms"] = f.damagedMs;
    state.counters["whole_image_ms"] = f.wholeMs;
    state.counters["ratio"] = f.wholeMs / f.damagedMs;
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void PointerPerAcquisition(benchmark::State& state, const DamagedServer* server, Size size) {
    ProviderBench bench(*server, size, state);
    if (!bench.ready) return;
    std::vector<double> frames, queries;
    std::string error;
    // Counted across the runs the library makes of this function, so that
    // no move goes to where the pointer already is.
    static int step = 0;
    for (auto _ : state) {
        ++step;
        bench.painter->MovePointerAsDevice(100 + step % 500, 100 + step % 300);
        bench.painter->Sync(&error);
        auto start = Clock::now();
        const bool ok = bench.capture.Acquire(1000) == S_OK;
        bench.capture.ReleaseFrame();
        frames.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        if (!bench.floor.QueryPointer() || !ok) {
            state.SkipWithError("a pointer frame failed");
            break;
        }
        queries.push_back(Ms(Clock::now() - start));
    }
    // Waiting on a still screen with a still pointer.
    const double cpuBefore = ThreadCpuMs();
    const auto waitStart = Clock::now();
    while (Clock::now() - waitStart < std::chrono::milliseconds(500)) bench.capture.Acquire(100);
    const double idle = (ThreadCpuMs() - cpuBefore) / (Ms(Clock::now() - waitStart) / 1e3);
    g_pointer = PointerFigures{Median(frames), Median(queries), idle};
    state.counters["pointer_frame_ms"] = g_pointer.pointerFrameMs;
    state.counters["query_pointer_ms"] = g_pointer.queryMs;
    state.counters["idle_cpu_ms_per_s"] = idle;
}

struct MonitorFigures {
    double sharedMs = 0, ownMs = 0, wholeMs = 0, grabsPerPair = 0;
};
// By what changes before each round: the whole screen, or a band of 32
// rows across both monitors.
std::map<std::string, MonitorFigures> g_monitors;

// The rectangle a round repaints: full height, or 32 rows stepping down.
struct Change {
    const char* name;
    int rows;
};
const Change kChanges[] = {{"the whole screen", 1080}, {"32 rows across both", 32}};

bool Repaint(XPainter& painter, const Change& change, int step, XPainter::Rgb colour) {
    std::string error;
    const int y = change.rows >= 1080 ? 0 : (step * 97) % (1080 - change.rows);
    painter.FillRect(0, y, 3840, change.rows, colour);
    return painter.Sync(&error);
}

constexpr int kWarmUpRounds = 3;

// Frames of the two monitors' captures, each after the screen was
// repainted (untimed): ms per pair, and the shared image's grabs.
bool TimeMonitorPairs(XPainter& painter, const Change& change, int rounds, std::vector<double>* times,
                      int64_t* grabs) {
    static int step = 0;
    DXGICapturer left, right;
    FrameData leftFrame, rightFrame;
    if (!left.Initialize(0) || !right.Initialize(1) || !left.CaptureFrame(leftFrame, 1000) ||
        !right.CaptureFrame(rightFrame, 1000)) {
        return false;
    }
    // The first rounds, untimed, set the shared image up.
    for (int i = -kWarmUpRounds; i < rounds; ++i) {
        ++step;
        if (!Repaint(painter, change, step, XPainter::Rgb{static_cast<uint8_t>(step), 120, 60})) return false;
        const int64_t grabsBefore = X11ScreenCapture::Grabs();
        const auto start = Clock::now();
        if (!left.CaptureFrame(leftFrame, 1000) || !right.CaptureFrame(rightFrame, 1000)) return false;
        if (i < 0) continue;
        times->push_back(Ms(Clock::now() - start));
        *grabs += X11ScreenCapture::Grabs() - grabsBefore;
    }
    return true;
}

bool TimeWholeScreen(XPainter& painter, const Change& change, int rounds, std::vector<double>* times) {
    static int step = 0;
    DXGICapturer whole;
    FrameData frame;
    if (!whole.Initialize(2) || !whole.CaptureFrame(frame, 1000)) return false;
    for (int i = -kWarmUpRounds; i < rounds; ++i) {
        ++step;
        if (!Repaint(painter, change, step, XPainter::Rgb{60, static_cast<uint8_t>(step), 120})) return false;
        const auto start = Clock::now();
        if (!whole.CaptureFrame(frame, 1000)) return false;
        if (i >= 0) times->push_back(Ms(Clock::now() - start));
    }
    return true;
}

// Rounds of the two monitors' captures sharing the grab, the same two
// reading their own rows (the floor of sharing) and one capture of the
// whole screen, taking turns; only one side is open at a time, so that the
// whole screen's capture reads alone, as it would.
void TwoMonitorsAgainstWholeScreen(benchmark::State& state, Change change) {
    XvfbServer::Options options;
    options.width = 3840;
    options.height = 1080;
    std::string error;
    std::unique_ptr<XvfbServer> server = XvfbServer::Start(options, &error);
    std::unique_ptr<XPainter> painter = server ? XPainter::Connect(server->display(), &error) : nullptr;
    if (!painter || !RunOnDisplay(server->display(), "xrandr --setmonitor left 1920/508x1080/286+0+0 none") ||
        !RunOnDisplay(server->display(), "xrandr --setmonitor right 1920/508x1080/286+1920+0 none")) {
        state.SkipWithError("set-up failed");
        return;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    const int kRounds = change.rows >= 1080 ? 10 : 40;
    std::vector<double> shared, own, whole;
    int64_t grabs = 0, ownGrabs = 0;
    for (auto _ : state) {
        X11ScreenCapture::Share(false);
        const bool ownOk = TimeMonitorPairs(*painter, change, kRounds, &own, &ownGrabs);
        X11ScreenCapture::Share(true);
        if (!ownOk || !TimeMonitorPairs(*painter, change, kRounds, &shared, &grabs) ||
            !TimeWholeScreen(*painter, change, kRounds, &whole)) {
            state.SkipWithError("a frame failed");
            return;
        }
    }
    MonitorFigures& f = g_monitors[change.name];
    f = MonitorFigures{Median(shared), Median(own), Median(whole),
                       shared.empty() ? 0 : static_cast<double>(grabs) / shared.size()};
    state.counters["two_monitors_ms"] = f.sharedMs;
    state.counters["two_monitors_own_grabs_ms"] = f.ownMs;
    state.counters["whole_screen_ms"] = f.wholeMs;
    state.counters["ratio"] = f.sharedMs / f.wholeMs;
    state.counters["grabs_per_pair"] = f.grabsPerPair;
}

void PrintProviderFigures() {
    std::printf("\nOne small change (40x16) through the provider: acquire + copy of its damaged rows + map, "
                "against one whole-screen ShmGetImage, median times:\n");
    for (const Size& size : kSizes) {
        const auto it = g_rows.find(Name(size));
        if (it == g_rows.end() || it->second.damagedMs <= 0) continue;
        const RowFigures& f = it->second;
        std::printf("  %-9s damaged rows %.3f ms (%lld rows read)  whole-screen image %.3f ms  ratio %.2f\n",
                    Name(size).c_str(), f.damagedMs, static_cast<long long>(f.rowsRead), f.wholeMs,
                    f.wholeMs / f.damagedMs);
    }
    if (g_pointer.pointerFrameMs > 0) {
        std::printf("\nThe pointer: a frame of a pointer move alone %.3f ms, a bare QueryPointer round trip %.3f ms, "
                    "ratio %.2f; waiting on a still screen with a still pointer costs %.2f ms of processor time a second "
                    "(target <= 0.5)\n",
                    g_pointer.pointerFrameMs, g_pointer.queryMs, g_pointer.pointerFrameMs / g_pointer.queryMs,
                    g_pointer.idleCpuMsPerS);
    }
    for (const Change& change : kChanges) {
        const auto it = g_monitors.find(change.name);
        if (it == g_monitors.end() || it->second.wholeMs <= 0) continue;
        const MonitorFigures& m = it->second;
        std::printf("\nTwo 1080p RandR monitors side by side, %s changed before each round, median times:\n"
                    "  a CaptureFrame of each, sharing the grab (%.2f grabs a round)  %.3f ms\n"
                    "  the same, each reading its own rows                      %.3f ms  (shared / own %.2f)\n"
                    "  one CaptureFrame of the whole 3840x1080 screen alone       %.3f ms  (two monitors / whole %.2f)\n",
                    change.name, m.grabsPerPair, m.sharedMs, m.ownMs, m.sharedMs / m.ownMs, m.wholeMs,
                    m.sharedMs / m.wholeMs);
    }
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
        benchmark::RegisterBenchmark(("DamagedRowsAgainstWholeImage/" + Name(size)).c_str(),
                                     DamagedRowsAgainstWholeImage, servers.back().get(), size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("PointerPerAcquisition/1920x1080", PointerPerAcquisition, servers.front().get(),
                                 kSizes[0])
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
    for (const Change& change : kChanges) {
        benchmark::RegisterBenchmark(("TwoMonitorsAgainstWholeScreen/" + std::to_string(change.rows) + "rows").c_str(),
                                     TwoMonitorsAgainstWholeScreen, change)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(change.rows >= 1080 ? 5 : 20);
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
        std::printf("  %-9s  with a new FrameData each call (as getFrame did before it kept one): %7.1f fps (%.3f ms)  ratio %.2f\n",
                    "", 1e3 / f.freshMs, f.freshMs, f.floorMs / f.freshMs);
    }
    PrintProviderFigures();
    return 0;
}
