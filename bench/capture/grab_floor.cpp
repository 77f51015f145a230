// The floor of a frame's work, measured outside the module: a bare MIT-SHM
// GetImage of the screen (or of a band of its rows) into an attached
// segment, then tjCompress2 of 128-pixel tiles of it straight from the
// segment, spread over `threads` threads, each with its own handle, the
// tiles handed out one at a time as the module's pool hands them out.
//
//   qm_grab_floor <display> <frames> <threads> whole
//   qm_grab_floor <display> <frames> <threads> band <top> <rows>
//
// `whole` compresses every tile of the screen; `band` grabs the rows
// [top, top + rows) across the screen and compresses the one tile there.
// Prints one line: {"cpuMs": per frame, all threads, "wallMs": per frame,
// "jpegBytes": per frame}; the bytes show that the picture compressed is
// the screen's, not an empty segment.
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTile = 128;

struct Rect {
    int x, y, w, h;
};

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Workers that compress the tiles of one frame between two calls of Run.
class Compressors {
public:
    explicit Compressors(int threads) {
        for (int i = 0; i < threads; ++i) handles.push_back(tjInitCompress());
        for (int i = 1; i < threads; ++i) workers.emplace_back([this, i] { Loop(handles[size_t(i)]); });
    }
    ~Compressors() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& worker : workers) worker.join();
        for (tjhandle handle : handles) tjDestroy(handle);
    }

    void Run(const uint8_t* image, int pitch, const std::vector<Rect>& frameTiles) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pixels = image;
            stride = pitch;
            tiles = &frameTiles;
            next = 0;
            done = 0;
            ++batch;
        }
        wake.notify_all();
        Take(handles[0]);
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done == tiles->size(); });
    }

    // JPEG bytes made so far.
    uint64_t Bytes() const { return bytes.load(); }

private:
    void Loop(tjhandle handle) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || batch != seen; });
                if (stopping) return;
                seen = batch;
            }
            Take(handle);
        }
    }
    void Take(tjhandle handle) {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= tiles->size()) return;
            const Rect& t = (*tiles)[i];
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            tjCompress2(handle, pixels + size_t(t.y) * size_t(stride) + size_t(t.x) * 4, t.w, stride, t.h, TJPF_BGRX,
                        &jpeg, &size, TJSAMP_420, 70, TJFLAG_FASTDCT);
            tjFree(jpeg);
            bytes += size;
            std::lock_guard<std::mutex> lock(mutex);
            if (++done == tiles->size()) finished.notify_one();
        }
    }

    std::vector<tjhandle> handles;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, finished;
    const uint8_t* pixels = nullptr;
    int stride = 0;
    const std::vector<Rect>* tiles = nullptr;
    std::atomic<size_t> next{0};
    size_t done = 0;
    uint64_t batch = 0;
    std::atomic<uint64_t> bytes{0};
    bool stopping = false;
};

int Fail(const char* what) {
    std::fprintf(stderr, "qm_grab_floor: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Fail("usage: qm_grab_floor <display> <frames> <threads> whole|band <top> <rows>");
    const int frames = std::max(1, std::atoi(argv[2]));
    const int threads = std::max(1, std::atoi(argv[3]));
    const bool whole = std::strcmp(argv[4], "whole") == 0;
    xcb_connection_t* c = xcb_connect(argv[1], nullptr);
    if (xcb_connection_has_error(c)) return Fail("no X connection");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    const int top = whole ? 0 : std::clamp(argc > 5 ? std::atoi(argv[5]) : 0, 0, height - 1);
    const int rows = whole ? height : std::clamp(argc > 6 ? std::atoi(argv[6]) : 16, 1, height - top);

    const size_t bytes = size_t(width) * size_t(height) * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return Fail("shmget");
    auto* segment = static_cast<uint8_t*>(shmat(id, nullptr, 0));
    // Writable by the server, which puts the image there; removed only once
    // the server holds it.
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_generic_error_t* attachError = xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0));
    shmctl(id, IPC_RMID, nullptr);
    if (attachError != nullptr) {
        free(attachError);
        return Fail("the server refused the segment");
    }

    std::vector<Rect> tiles;
    if (whole) {
        for (int y = 0; y < height; y += kTile)
            for (int x = 0; x < width; x += kTile) tiles.push_back({x, y, std::min(kTile, width - x), std::min(kTile, height - y)});
    } else {
        // The tile the band lies in, as the module compresses it; its rows
        // beyond the band are what the last whole grab left there.
        const int tileTop = std::min(top / kTile * kTile, height - 1);
        tiles.push_back({0, tileTop, std::min(kTile, width), std::min(kTile, height - tileTop)});
    }
    Compressors compressors(threads);
    // A grab the server refused leaves the segment as it was: the figure
    // would then be that of compressing a stale or black picture.
    bool grabbed = true;
    auto grab = [&] {
        auto cookie = xcb_shm_get_image(c, screen->root, 0, int16_t(top), uint16_t(width), uint16_t(rows), ~0u,
                                        XCB_IMAGE_FORMAT_Z_PIXMAP, seg, uint32_t(size_t(top) * width * 4));
        xcb_generic_error_t* error = nullptr;
        free(xcb_shm_get_image_reply(c, cookie, &error));
        grabbed = grabbed && error == nullptr;
        free(error);
    };
    grab();  // warm: the first request attaches the segment
    const double cpu = CpuMs();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        grab();
        compressors.Run(segment, width * 4, tiles);
    }
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!grabbed) return Fail("a grab failed");
    std::printf("{\"cpuMs\": %.4f, \"wallMs\": %.4f, \"jpegBytes\": %.0f}\n", (CpuMs() - cpu) / frames, wall / frames,
                double(compressors.Bytes()) / frames);
    xcb_shm_detach(c, seg);
    xcb_disconnect(c);
    shmdt(segment);
    return 0;
}
