// qm-wlpaint: a fullscreen Wayland window painted on command, for tests.
//
//   qm-wlpaint [SEED]
//
// Connects to the compositor WAYLAND_DISPLAY names and shows a fullscreen
// xdg-shell window filled with the known pattern of SEED (default 0), the
// same one qm-xpaint paints: for pixel (x, y), bx = x >> 5, by = y >> 5,
//   R = (bx * 40 + SEED) & 255, G = (by * 60 + SEED) & 255, B = ((bx + by) * 25 + SEED) & 255.
// Then reads commands, one a line, from standard input:
//   rect X Y W H RRGGBB   fill a rectangle with one colour (damage: exactly it)
//   pattern SEED          fill the window with the pattern (damage: all of it)
//   page TOP              fill the window with the view at row TOP of the
//                         text-like page of test/support/scrolled_page.h
//                         (damage: all of it)
//   quit
// Each paint is acknowledged once the compositor has shown it (the frame
// callback came), as `done COMMITTED SHOWN`: the times of the commit and of
// the frame callback on CLOCK_MONOTONIC, in nanoseconds; the first picture
// as `ready WIDTH HEIGHT COMMITTED`. Errors go
// to standard error, and end the program with a non-zero status.

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <wayland-client.h>

#include "test/support/scrolled_page.h"
#include "xdg-shell-client-protocol.h"

namespace {

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "qm-wlpaint: %s\n", message.c_str());
    std::exit(1);
}

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint32_t PatternPixel(int x, int y, int seed) {
    const int bx = x >> 5;
    const int by = y >> 5;
    const uint32_t r = (bx * 40 + seed) & 255;
    const uint32_t g = (by * 60 + seed) & 255;
    const uint32_t b = ((bx + by) * 25 + seed) & 255;
    return (r << 16) | (g << 8) | b;
}

// One paint: a rectangle of one colour, or the pattern or a view of the
// page over everything.
struct Paint {
    bool pattern = false;
    bool page = false;
    int seed = 0;  // the pattern's seed, or the page's top row
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t colour = 0;
};

// A wl_shm buffer of the window's size, and the paints made since it was
// last shown, replayed onto it before it is shown again.
struct Buffer {
    wl_buffer* buffer = nullptr;
    uint32_t* pixels = nullptr;
    size_t bytes = 0;
    bool busy = false;
    std::vector<Paint> behind;
};

class Painter {
public:
    void Run(int seed);

private:
    void Connect();
    void AwaitSize();
    void MakeBuffers();
    void Show(const Paint& paint, bool first);
    void Apply(Buffer& buffer, const Paint& paint) const;
    Buffer& FreeBuffer();
    void Dispatch();
    bool Command(const std::string& line);

    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void GlobalRemove(void*, wl_registry*, uint32_t) {}
    static void Ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
    static void SurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial);
    static void ToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*);
    static void ToplevelClose(void*, xdg_toplevel*) { std::exit(0); }
    static void Released(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
    static void Shown(void* data, wl_callback* callback, uint32_t);

    wl_display* display_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* shell_ = nullptr;
    wl_surface* surface_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    int32_t configuredWidth_ = 0;
    int32_t configuredHeight_ = 0;
    uint32_t pendingSerial_ = 0;
    bool configurePending_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    Buffer buffers_[2];
    bool shown_ = false;
};

void Painter::Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* self = static_cast<Painter*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        self->compositor_ = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min<uint32_t>(version, 4)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        self->shell_ = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    }
}

void Painter::SurfaceConfigure(void* data, xdg_surface*, uint32_t serial) {
    auto* self = static_cast<Painter*>(data);
    self->pendingSerial_ = serial;
    self->configurePending_ = true;
}

void Painter::ToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* self = static_cast<Painter*>(data);
    self->configuredWidth_ = width;
    self->configuredHeight_ = height;
}

void Painter::Shown(void* data, wl_callback* callback, uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

void Painter::Dispatch() {
    if (wl_display_dispatch(display_) < 0) Die("the compositor went away");
}

void Painter::Connect() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) Die("cannot connect to WAYLAND_DISPLAY");
    static const wl_registry_listener registryListener{Global, GlobalRemove};
    wl_registry_add_listener(wl_display_get_registry(display_), &registryListener, this);
    wl_display_roundtrip(display_);
    if (compositor_ == nullptr || shm_ == nullptr || shell_ == nullptr) Die("the compositor lacks xdg-shell");
    static const xdg_wm_base_listener shellListener{Ping};
    xdg_wm_base_add_listener(shell_, &shellListener, this);
    surface_ = wl_compositor_create_surface(compositor_);
    xdgSurface_ = xdg_wm_base_get_xdg_surface(shell_, surface_);
    static const xdg_surface_listener surfaceListener{SurfaceConfigure};
    xdg_surface_add_listener(xdgSurface_, &surfaceListener, this);
    toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
    // Later versions add events; the window is bound at version 1.
    static const xdg_toplevel_listener toplevelListener = [] {
        xdg_toplevel_listener listener{};
        listener.configure = ToplevelConfigure;
        listener.close = ToplevelClose;
        return listener;
    }();
    xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
    xdg_toplevel_set_title(toplevel_, "qm-wlpaint");
    xdg_toplevel_set_fullscreen(toplevel_, nullptr);
    wl_surface_commit(surface_);
}

// sway's first configure is 0x0 (the client may choose); it maps the
// window, and makes it fullscreen with the output's size, only once a
// buffer was committed. So a small black one is shown first.
void Painter::AwaitSize() {
    wl_buffer* placeholder = nullptr;
    while (configuredWidth_ <= 0 || configuredHeight_ <= 0) {
        configurePending_ = false;
        while (!configurePending_) Dispatch();
        xdg_surface_ack_configure(xdgSurface_, pendingSerial_);
        configurePending_ = false;
        if (configuredWidth_ > 0 && configuredHeight_ > 0) break;
        if (placeholder == nullptr) {
            constexpr int32_t kSide = 16;
            const int fd = memfd_create("qm-wlpaint-placeholder", MFD_CLOEXEC);
            if (fd < 0 || ftruncate(fd, kSide * kSide * 4) != 0) Die("no shared memory");
            wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, kSide * kSide * 4);
            placeholder = wl_shm_pool_create_buffer(pool, 0, kSide, kSide, kSide * 4, WL_SHM_FORMAT_XRGB8888);
            wl_shm_pool_destroy(pool);
            close(fd);
        }
        wl_surface_attach(surface_, placeholder, 0, 0);
        wl_surface_damage_buffer(surface_, 0, 0, INT32_MAX, INT32_MAX);
        wl_surface_commit(surface_);
    }
    width_ = configuredWidth_;
    height_ = configuredHeight_;
}

void Painter::MakeBuffers() {
    static const wl_buffer_listener bufferListener{Released};
    const int32_t stride = width_ * 4;
    const size_t bytes = static_cast<size_t>(stride) * height_;
    for (Buffer& b : buffers_) {
        const int fd = memfd_create("qm-wlpaint", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) Die("no shared memory");
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) Die("cannot map shared memory");
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(bytes));
        b.buffer = wl_shm_pool_create_buffer(pool, 0, width_, height_, stride, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        b.pixels = static_cast<uint32_t*>(mapped);
        b.bytes = bytes;
        wl_buffer_add_listener(b.buffer, &bufferListener, &b);
    }
}

void Painter::Apply(Buffer& buffer, const Paint& paint) const {
    if (paint.page) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                uint8_t bgra[4];
                PagePixel(x, y + paint.seed, bgra);
                buffer.pixels[y * width_ + x] = (uint32_t{bgra[2]} << 16) | (uint32_t{bgra[1]} << 8) | bgra[0];
            }
        }
        return;
    }
    if (paint.pattern) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) buffer.pixels[y * width_ + x] = PatternPixel(x, y, paint.seed);
        }
        return;
    }
    const int right = std::min(width_, paint.x + paint.width);
    const int bottom = std::min(height_, paint.y + paint.height);
    for (int y = std::max(0, paint.y); y < bottom; ++y) {
        for (int x = std::max(0, paint.x); x < right; ++x) buffer.pixels[y * width_ + x] = paint.colour;
    }
}

Buffer& Painter::FreeBuffer() {
    while (true) {
        for (Buffer& b : buffers_) {
            if (!b.busy) return b;
        }
        Dispatch();
    }
}

// Paints into a free buffer (bringing it up to date first), commits it
// with the paint's damage, and waits until the compositor has shown it.
void Painter::Show(const Paint& paint, bool first) {
    Buffer& target = FreeBuffer();
    for (const Paint& missed : target.behind) Apply(target, missed);
    target.behind.clear();
    Apply(target, paint);
    for (Buffer& other : buffers_) {
        if (&other != &target) other.behind.push_back(paint);
    }
    if (first) {
        for (Buffer& other : buffers_) {
            if (&other == &target) continue;
            other.behind.clear();
            std::memcpy(other.pixels, target.pixels, target.bytes);
        }
    }
    if (configurePending_) {
        xdg_surface_ack_configure(xdgSurface_, pendingSerial_);
        configurePending_ = false;
    }
    wl_surface_attach(surface_, target.buffer, 0, 0);
    if (paint.pattern || paint.page) {
        wl_surface_damage_buffer(surface_, 0, 0, width_, height_);
    } else {
        wl_surface_damage_buffer(surface_, paint.x, paint.y, paint.width, paint.height);
    }
    bool shown = false;
    static const wl_callback_listener shownListener{Shown};
    wl_callback_add_listener(wl_surface_frame(surface_), &shownListener, &shown);
    target.busy = true;
    const int64_t committed = NowNs();
    wl_surface_commit(surface_);
    while (!shown) Dispatch();
    const int64_t onScreen = NowNs();
    if (first) {
        std::cout << "ready " << width_ << " " << height_ << " " << committed << std::endl;
    } else {
        std::cout << "done " << committed << " " << onScreen << std::endl;
    }
}

bool Painter::Command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    Paint paint;
    if (verb == "quit") return false;
    if (verb == "pattern") {
        paint.pattern = true;
        if (!(words >> paint.seed)) Die("pattern needs SEED");
    } else if (verb == "page") {
        paint.page = true;
        if (!(words >> paint.seed)) Die("page needs TOP");
    } else if (verb == "rect") {
        std::string colour;
        if (!(words >> paint.x >> paint.y >> paint.width >> paint.height >> colour) || colour.size() != 6) {
            Die("rect needs X Y W H RRGGBB");
        }
        paint.colour = static_cast<uint32_t>(std::strtoul(colour.c_str(), nullptr, 16));
    } else if (verb.empty()) {
        return true;
    } else {
        Die("unknown command " + verb);
    }
    Show(paint, false);
    return true;
}

void Painter::Run(int seed) {
    Connect();
    AwaitSize();
    MakeBuffers();
    Paint first;
    first.pattern = true;
    first.seed = seed;
    Show(first, true);
    // Commands from standard input, with the compositor's events (pings,
    // releases, configures) handled meanwhile.
    std::string pending;
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display_), POLLIN, 0}};
    while (true) {
        wl_display_flush(display_);
        if (poll(watched, 2, -1) < 0) continue;
        if (watched[1].revents != 0 && wl_display_dispatch(display_) < 0) Die("the compositor went away");
        if (watched[0].revents == 0) continue;
        char chunk[4096];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got <= 0) return;
        pending.append(chunk, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!Command(line)) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Painter painter;
    painter.Run(argc > 1 ? std::atoi(argv[1]) : 0);
    return 0;
}
