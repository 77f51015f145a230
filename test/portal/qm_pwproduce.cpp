// qm-pwproduce: a PipeWire video source of the portal suites, painted by
// command. It drives its own stream (no session manager runs in the
// tests), and, standing in for one, links itself to each video consumer
// that appears.
//
//   qm-pwproduce WIDTH HEIGHT [T [BUFFERS]]
//                                  prints "ready NODE WIDTH HEIGHT" once
//                                  streaming can begin; T: the transform
//                                  to start with (see transform); BUFFERS:
//                                  memfd (the default), or dmabuf or
//                                  dmabuf-tiled: only DMA-BUF offered, with
//                                  the linear or an X-tiled modifier, the
//                                  buffers memfds of the producer's own,
//                                  each plane 64 pages into its fd, its rows
//                                  padded
//   qm-pwproduce --link            no source of its own: only links each
//                                  video consumer to the video source that
//                                  appeared last (another program's, a
//                                  compositor's screen cast)
//
// Commands on stdin, one a line; each is answered "done NS" (the buffer's
// queue time, CLOCK_MONOTONIC ns) once its buffer is queued, or "ok":
//   rect X Y W H RRGGBB [DX DY DW DH]
//                              paints a rectangle, sends it with its damage
//                              (or with the damage given, true or not)
//   nodamage X Y W H RRGGBB    paints a rectangle, sends it without damage
//   pattern SEED               paints the suites' block pattern (32x32 blocks)
//                              over the whole picture, sent with its damage
//   same                       sends the picture again, damage empty
//   cursor X Y [SHAPE]         a buffer with only the cursor (chunk size 0);
//                              SHAPE (a number) sends a new 16x16 bitmap
//   transform T                later frames turned by SPA transform T (the
//                              picture painted stays upright; a quarter turn
//                              renegotiates the buffers' size), answered ok
//   size W H                   renegotiates the size; the picture is
//                              repainted black, answered ok
//   links                      answered "links N", the consumers linked
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/portal/portal_spa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCursorSide = 16;
// I915_FORMAT_MOD_X_TILED: a layout no mapping reads as rows.
constexpr int64_t kModifierXTiled = 0x0100000000000001;
// Where a DMA-BUF plane starts in its fd, and the bytes its rows have
// beyond the picture's, so that a reader that leaves out the chunk's offset
// or stride reads the picture misplaced.
constexpr uint32_t kPlaneOffset = 64 * 4096;
constexpr int kStridePadding = 256;

enum class Buffers { MemFd, DmaBuf, DmaBufTiled };

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Command {
    std::string verb;
    int x = 0, y = 0, w = 0, h = 0;
    uint32_t color = 0;
    int shape = -1;
    // The damage sent, when it is not the rectangle painted.
    bool damageGiven = false;
    int dx = 0, dy = 0, dw = 0, dh = 0;
};

struct Producer {
    pw_main_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_hook registryListener{};
    int width = 0;
    int height = 0;
    uint32_t transform = 0;
    Buffers buffers = Buffers::MemFd;
    // The upright picture, B, G, R, X.
    std::vector<uint32_t> canvas;
    std::deque<Command> queue;
    std::string input;
    bool announced = false;
    // --link: the video source that appeared last.
    bool linkOnly = false;
    uint32_t source = 0;
    int links = 0;
    std::vector<pw_proxy*> linkProxies;
};

// The block pattern of test/js/support/addon.js (blockPattern).
void PaintPattern(Producer& p, int seed) {
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const int bx = x >> 5;
            const int by = y >> 5;
            const uint32_t b = static_cast<uint32_t>(((bx + by) * 25 + seed) & 255);
            const uint32_t g = static_cast<uint32_t>((by * 60 + seed) & 255);
            const uint32_t r = static_cast<uint32_t>((bx * 40 + seed) & 255);
            p.canvas[static_cast<size_t>(y) * p.width + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
}

void Paint(Producer& p, const Command& c) {
    if (c.verb == "pattern") {
        PaintPattern(p, c.x);
        return;
    }
    for (int y = std::max(c.y, 0); y < std::min(c.y + c.h, p.height); ++y) {
        for (int x = std::max(c.x, 0); x < std::min(c.x + c.w, p.width); ++x) {
            p.canvas[static_cast<size_t>(y) * p.width + x] = c.color | 0xFF000000u;
        }
    }
}

bool Sideways(uint32_t t) { return (t & 1) != 0; }

// The buffer's pixel (ix, iy) shows upright pixel (ux, uy): a flipped
// transform mirrors the buffer first (columns unturned, rows turned), then
// the quarter turns as DXGI's rotation undoes them.
void Upright(const Producer& p, int ix, int iy, int* ux, int* uy) {
    const int iw = Sideways(p.transform) ? p.height : p.width;
    const int ih = Sideways(p.transform) ? p.width : p.height;
    int jx = ix;
    int jy = iy;
    if ((p.transform & 4) != 0) {
        if (Sideways(p.transform)) jy = ih - 1 - iy;
        else jx = iw - 1 - ix;
    }
    switch (p.transform & 3) {
    case 1: *ux = ih - 1 - jy, *uy = jx; break;
    case 2: *ux = iw - 1 - jx, *uy = ih - 1 - jy; break;
    case 3: *ux = jy, *uy = iw - 1 - jx; break;
    default: *ux = jx, *uy = jy; break;
    }
}

void WriteCursor(spa_buffer* buffer, const Command* c) {
    auto* cursor = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (cursor == nullptr) return;
    if (c == nullptr) {
        cursor->id = 0;
        return;
    }
    cursor->id = 1;
    cursor->flags = 0;
    cursor->position.x = c->x;
    cursor->position.y = c->y;
    cursor->hotspot.x = 2;
    cursor->hotspot.y = 3;
    cursor->bitmap_offset = 0;
    if (c->shape < 0) return;
    spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
    const uint32_t needed = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kCursorSide * kCursorSide * 4;
    if (meta->size < needed) return;
    cursor->bitmap_offset = sizeof(spa_meta_cursor);
    auto* bitmap = static_cast<spa_meta_bitmap*>(SPA_PTROFF(cursor, cursor->bitmap_offset, void));
    bitmap->format = SPA_VIDEO_FORMAT_RGBA;
    bitmap->size.width = kCursorSide;
    bitmap->size.height = kCursorSide;
    bitmap->stride = kCursorSide * 4;
    bitmap->offset = sizeof(spa_meta_bitmap);
    auto* pixels = static_cast<uint8_t*>(SPA_PTROFF(bitmap, bitmap->offset, void));
    // R = shape, G = row, B = column, A opaque: RGBA bytes.
    for (int y = 0; y < kCursorSide; ++y) {
        for (int x = 0; x < kCursorSide; ++x) {
            uint8_t* px = pixels + (y * kCursorSide + x) * 4;
            px[0] = static_cast<uint8_t>(c->shape);
            px[1] = static_cast<uint8_t>(y * 16);
            px[2] = static_cast<uint8_t>(x * 16);
            px[3] = 0xFF;
        }
    }
}

void WriteDamage(spa_buffer* buffer, const Command& c, bool known) {
    spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
    if (meta == nullptr) return;
    auto* regions = static_cast<spa_meta_region*>(meta->data);
    const size_t count = meta->size / sizeof(spa_meta_region);
    std::memset(meta->data, 0, meta->size);
    if (!known || count == 0) return;
    if (c.verb == "same") {
        // A region outside the picture: damage known, nothing changed (an
        // empty list would read as no damage known).
        regions[0].region.position.x = -10;
        regions[0].region.position.y = -10;
        regions[0].region.size.width = 1;
        regions[0].region.size.height = 1;
        return;
    }
    regions[0].region.position.x = c.damageGiven ? c.dx : c.x;
    regions[0].region.position.y = c.damageGiven ? c.dy : c.y;
    regions[0].region.size.width = static_cast<uint32_t>(c.damageGiven ? c.dw : c.w);
    regions[0].region.size.height = static_cast<uint32_t>(c.damageGiven ? c.dh : c.h);
}

void Fill(Producer& p, spa_buffer* buffer) {
    spa_data& data = buffer->datas[0];
    const int iw = Sideways(p.transform) ? p.height : p.width;
    const int ih = Sideways(p.transform) ? p.width : p.height;
    const bool dmaBuf = data.type == SPA_DATA_DmaBuf;
    const int stride = iw * 4 + (dmaBuf ? kStridePadding : 0);
    const uint32_t offset = dmaBuf ? kPlaneOffset : 0;
    auto* out = static_cast<uint8_t*>(data.data);
    if (out == nullptr || data.maxsize < offset + static_cast<uint32_t>(stride * ih)) {
        std::fprintf(stderr, "qm-pwproduce: buffer of %u bytes for %dx%d\n", data.maxsize, iw, ih);
        data.chunk->size = 0;
        return;
    }
    out += offset;
    for (int iy = 0; iy < ih && p.transform == 0; ++iy) {
        std::memcpy(out + static_cast<size_t>(iy) * stride, p.canvas.data() + static_cast<size_t>(iy) * iw,
                    static_cast<size_t>(iw) * 4);
    }
    for (int iy = 0; iy < ih && p.transform != 0; ++iy) {
        auto* row = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(iy) * stride);
        for (int ix = 0; ix < iw; ++ix) {
            int ux = 0, uy = 0;
            Upright(p, ix, iy, &ux, &uy);
            row[ix] = p.canvas[static_cast<size_t>(uy) * p.width + ux];
        }
    }
    data.chunk->offset = offset;
    data.chunk->stride = stride;
    data.chunk->size = static_cast<uint32_t>(stride * ih);
    data.chunk->flags = 0;
}

void SendOne(Producer& p) {
    if (p.queue.empty()) return;
    pw_buffer* b = pw_stream_dequeue_buffer(p.stream);
    if (b == nullptr) return;  // all buffers out: the next process call sends it
    const Command c = p.queue.front();
    p.queue.pop_front();
    spa_buffer* buffer = b->buffer;
    if (auto* t = static_cast<PortalMetaVideoTransform*>(
            spa_buffer_find_meta_data(buffer, kPortalMetaVideoTransform, sizeof(PortalMetaVideoTransform)))) {
        t->transform = p.transform;
    }
    if (c.verb == "cursor") {
        WriteCursor(buffer, &c);
        WriteDamage(buffer, c, false);
        buffer->datas[0].chunk->size = 0;
    } else {
        WriteCursor(buffer, nullptr);
        if (c.verb != "same") Paint(p, c);
        // Damage in upright coordinates only when the picture is unturned;
        // a turned one is sent without.
        WriteDamage(buffer, c, c.verb != "nodamage" && p.transform == 0);
        Fill(p, buffer);
    }
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = NowNs();
        header->flags = 0;
    }
    const int64_t queued = NowNs();
    pw_stream_queue_buffer(p.stream, b);
    std::printf("done %lld\n", static_cast<long long>(queued));
    std::fflush(stdout);
}

const spa_pod* FormatParam(spa_pod_builder* builder, int width, int height, Buffers buffers) {
    spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    spa_fraction rate{0, 1};
    spa_pod_frame frame{};
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&rate), 0);
    if (buffers != Buffers::MemFd) {
        spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_builder_long(builder, buffers == Buffers::DmaBuf ? kPortalModifierLinear : kModifierXTiled);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

uint32_t BufferBytes(int width, int height) {
    const int side = std::max(width, height);
    return static_cast<uint32_t>(side * (side * 4 + kStridePadding));
}

// DMA-BUF buffers are the producer's own to make: a memfd each, which maps
// as a linear dma-buf would (and has no CPU-access sync).
void OnAddBuffer(void* data, pw_buffer* buffer) {
    auto& p = *static_cast<Producer*>(data);
    if (p.buffers == Buffers::MemFd) return;
    spa_data& d = buffer->buffer->datas[0];
    const uint32_t size = kPlaneOffset + BufferBytes(p.width, p.height);
    const int fd = memfd_create("qm-pwproduce", MFD_CLOEXEC);
    void* mapped = MAP_FAILED;
    if (fd >= 0 && ftruncate(fd, size) == 0) mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "qm-pwproduce: cannot make a buffer: %s\n", std::strerror(errno));
        if (fd >= 0) close(fd);
        return;
    }
    d.type = SPA_DATA_DmaBuf;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = fd;
    d.mapoffset = 0;
    d.maxsize = size;
    d.data = mapped;
}

void OnRemoveBuffer(void* data, pw_buffer* buffer) {
    auto& p = *static_cast<Producer*>(data);
    if (p.buffers == Buffers::MemFd) return;
    spa_data& d = buffer->buffer->datas[0];
    if (d.data != nullptr) munmap(d.data, d.maxsize);
    if (d.fd >= 0) close(static_cast<int>(d.fd));
    d.data = nullptr;
    d.fd = -1;
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto& p = *static_cast<Producer*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[5];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(6, 3, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(static_cast<int>(BufferBytes(static_cast<int>(info.size.width), static_cast<int>(info.size.height)))),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(0), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << (p.buffers == Buffers::MemFd ? SPA_DATA_MemFd : SPA_DATA_DmaBuf))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region), sizeof(spa_meta_region) * 16)));
    const int cursorSize = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kCursorSide * kCursorSide * 4;
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(cursorSize, sizeof(spa_meta_cursor), 1 << 20)));
    params[4] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(kPortalMetaVideoTransform), SPA_PARAM_META_size, SPA_POD_Int(sizeof(PortalMetaVideoTransform))));
    pw_stream_update_params(p.stream, params, 5);
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& p = *static_cast<Producer*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        std::fprintf(stderr, "qm-pwproduce: stream error: %s\n", error != nullptr ? error : "");
        pw_main_loop_quit(p.loop);
        return;
    }
    if (!p.announced && (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)) {
        p.announced = true;
        std::printf("ready %u %d %d\n", pw_stream_get_node_id(p.stream), p.width, p.height);
        std::fflush(stdout);
    }
}

void OnProcess(void* data) { SendOne(*static_cast<Producer*>(data)); }

void OnRetry(void* data, uint64_t) {
    auto& p = *static_cast<Producer*>(data);
    if (!p.queue.empty()) pw_stream_trigger_process(p.stream);
}

// Standing in for the session manager: each video consumer that appears is
// linked to this source, in place of the one before.
void OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto& p = *static_cast<Producer*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || props == nullptr) return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (mediaClass == nullptr) return;
    if (p.linkOnly && (std::strcmp(mediaClass, "Stream/Output/Video") == 0 || std::strcmp(mediaClass, "Video/Source") == 0)) {
        p.source = id;
        return;
    }
    if (std::strcmp(mediaClass, "Stream/Input/Video") != 0) return;
    if (p.linkOnly && p.source == 0) return;
    // One consumer at a time: a capture set up again replaces the one
    // before, whose link (and the buffers it may still hold) goes.
    for (pw_proxy* proxy : p.linkProxies) pw_proxy_destroy(proxy);
    p.linkProxies.clear();
    const std::string output = std::to_string(p.stream != nullptr ? pw_stream_get_node_id(p.stream) : p.source);
    const std::string input = std::to_string(id);
    pw_properties* link = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, output.c_str(), PW_KEY_LINK_INPUT_NODE,
                                            input.c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(p.core, "link-factory", PW_TYPE_INTERFACE_Link,
                                                              PW_VERSION_LINK, &link->dict, 0));
    pw_properties_free(link);
    if (proxy != nullptr) {
        p.linkProxies.push_back(proxy);
        ++p.links;
    }
}

// The buffers' size: the picture's, turned.
void Announce(Producer& p) {
    const int w = Sideways(p.transform) ? p.height : p.width;
    const int h = Sideways(p.transform) ? p.width : p.height;
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[] = {FormatParam(&builder, w, h, p.buffers)};
    pw_stream_update_params(p.stream, params, 1);
}

void Resize(Producer& p, int width, int height) {
    p.width = width;
    p.height = height;
    p.canvas.assign(static_cast<size_t>(width) * height, 0xFF000000u);
    Announce(p);
}

void Run(Producer& p, const std::string& line) {
    std::istringstream in(line);
    Command c;
    in >> c.verb;
    if (c.verb == "rect" || c.verb == "nodamage") {
        std::string color;
        in >> c.x >> c.y >> c.w >> c.h >> color;
        c.color = static_cast<uint32_t>(std::strtoul(color.c_str(), nullptr, 16));
        c.damageGiven = static_cast<bool>(in >> c.dx >> c.dy >> c.dw >> c.dh);
    } else if (c.verb == "pattern") {
        in >> c.x;
        c.y = 0, c.w = p.width, c.h = p.height;
    } else if (c.verb == "cursor") {
        in >> c.x >> c.y;
        if (!(in >> c.shape)) c.shape = -1;
    } else if (c.verb == "transform") {
        const bool wasSideways = Sideways(p.transform);
        in >> p.transform;
        if (Sideways(p.transform) != wasSideways) Announce(p);
        std::puts("ok");
        std::fflush(stdout);
        return;
    } else if (c.verb == "size") {
        int w = 0, h = 0;
        in >> w >> h;
        Resize(p, w, h);
        std::puts("ok");
        std::fflush(stdout);
        return;
    } else if (c.verb == "links") {
        std::printf("links %d\n", p.links);
        std::fflush(stdout);
        return;
    } else if (c.verb != "same") {
        std::fprintf(stderr, "qm-pwproduce: unknown command %s\n", line.c_str());
        return;
    }
    // Buffers are filled in the graph's cycle, which a driver starts.
    p.queue.push_back(c);
    pw_stream_trigger_process(p.stream);
}

void OnInput(void* data, int fd, uint32_t mask) {
    auto& p = *static_cast<Producer*>(data);
    char chunk[4096];
    const ssize_t got = (mask & SPA_IO_IN) != 0 ? read(fd, chunk, sizeof(chunk)) : 0;
    if (got <= 0) {
        pw_main_loop_quit(p.loop);
        return;
    }
    p.input.append(chunk, static_cast<size_t>(got));
    size_t end;
    while ((end = p.input.find('\n')) != std::string::npos) {
        const std::string line = p.input.substr(0, end);
        p.input.erase(0, end + 1);
        if (!line.empty()) Run(p, line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc < 3 && std::strcmp(argv[1], "--link") != 0)) {
        std::fprintf(stderr, "usage: qm-pwproduce WIDTH HEIGHT [TRANSFORM [BUFFERS]] | --link\n");
        return 2;
    }
    pw_init(&argc, &argv);
    Producer p;
    const bool linkOnly = std::strcmp(argv[1], "--link") == 0;
    p.linkOnly = linkOnly;
    p.width = linkOnly ? 0 : std::atoi(argv[1]);
    p.height = linkOnly ? 0 : std::atoi(argv[2]);
    p.transform = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 0;
    const std::string buffers = argc > 4 ? argv[4] : "memfd";
    if (buffers == "dmabuf") p.buffers = Buffers::DmaBuf;
    else if (buffers == "dmabuf-tiled") p.buffers = Buffers::DmaBufTiled;
    else if (buffers != "memfd") {
        std::fprintf(stderr, "qm-pwproduce: buffers are memfd, dmabuf or dmabuf-tiled, not %s\n", buffers.c_str());
        return 2;
    }
    p.canvas.assign(static_cast<size_t>(p.width) * p.height, 0xFF000000u);
    p.loop = pw_main_loop_new(nullptr);
    p.context = pw_context_new(pw_main_loop_get_loop(p.loop), nullptr, 0);
    p.core = pw_context_connect(p.context, nullptr, 0);
    if (p.core == nullptr) {
        std::fprintf(stderr, "qm-pwproduce: no PipeWire daemon: %s\n", std::strerror(errno));
        return 1;
    }
    static pw_registry_events registryEvents{};
    registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    registryEvents.global = OnGlobal;
    if (linkOnly) {
        p.registry = pw_core_get_registry(p.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(p.registry, &p.registryListener, &registryEvents, &p);
        pw_loop_add_io(pw_main_loop_get_loop(p.loop), 0, SPA_IO_IN | SPA_IO_HUP, false, OnInput, &p);
        std::puts("ready");
        std::fflush(stdout);
        pw_main_loop_run(p.loop);
        for (pw_proxy* proxy : p.linkProxies) pw_proxy_destroy(proxy);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(p.registry));
        pw_core_disconnect(p.core);
        pw_context_destroy(p.context);
        pw_main_loop_destroy(p.loop);
        pw_deinit();
        return 0;
    }
    static pw_stream_events streamEvents{};
    streamEvents.version = PW_VERSION_STREAM_EVENTS;
    streamEvents.state_changed = OnStateChanged;
    streamEvents.param_changed = OnParamChanged;
    streamEvents.process = OnProcess;
    streamEvents.add_buffer = OnAddBuffer;
    streamEvents.remove_buffer = OnRemoveBuffer;
    p.stream = pw_stream_new(p.core, "qm-pwproduce",
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Screen",
                                               nullptr));
    pw_stream_add_listener(p.stream, &p.streamListener, &streamEvents, &p);
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[] = {FormatParam(&builder, Sideways(p.transform) ? p.height : p.width,
                                           Sideways(p.transform) ? p.width : p.height, p.buffers)};
    const uint32_t allocate = p.buffers == Buffers::MemFd ? 0 : PW_STREAM_FLAG_ALLOC_BUFFERS;
    pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS | allocate),
                      params, 1);
    p.registry = pw_core_get_registry(p.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(p.registry, &p.registryListener, &registryEvents, &p);
    pw_loop_add_io(pw_main_loop_get_loop(p.loop), 0, SPA_IO_IN | SPA_IO_HUP, false, OnInput, &p);
    // A frame asked for while no buffer was free (all held, or the buffers
    // being made again for a new size) goes out as soon as one is.
    spa_source* retry = pw_loop_add_timer(pw_main_loop_get_loop(p.loop), OnRetry, &p);
    timespec every{0, 5 * 1000 * 1000};
    pw_loop_update_timer(pw_main_loop_get_loop(p.loop), retry, &every, &every, false);
    pw_main_loop_run(p.loop);
    for (pw_proxy* proxy : p.linkProxies) pw_proxy_destroy(proxy);
    pw_stream_destroy(p.stream);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(p.registry));
    pw_core_disconnect(p.core);
    pw_context_destroy(p.context);
    pw_main_loop_destroy(p.loop);
    pw_deinit();
    return 0;
}
