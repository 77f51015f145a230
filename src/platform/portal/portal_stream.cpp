/*
 * Receives a portal's screen picture from PipeWire and keeps the newest frame and cursor ready for
 * a capture thread. Open starts the loop thread, connects and waits until OnFormat has the size;
 * from then on PipeWire's callbacks go through OnProcess and Take, which leave a frame in pending_
 * and the pointer in cursor_. The capture side calls Wait, then TakeFrame or TakeCursor, and a
 * dropped PortalBuffer returns through Give. Two locks divide the state: mutex_ guards what both
 * threads exchange, PipeWire's loop lock guards the buffers themselves. A failure is recorded once
 * by Break and stays.
 */
#include "platform/portal/portal_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/portal/portal_failure.h"
#include "platform/portal/portal_spa.h"

namespace {

// Damage beyond this many rectangles arrives as their bounding box, which
// the producer writes into the last one.
constexpr int kDamageRegions = 16;
// Bounds both the bitmap space asked for in the cursor metadata and the shapes ReadCursor accepts.
// A larger shape is passed over and the one before it is kept.
constexpr int kMaxCursorSide = 256;

// Room for the two headers and a square bitmap of 4-byte pixels: a side of 256 adds 262144 bytes
// to the headers, a side of 1 adds 4.
constexpr int32_t CursorMetaSize(int32_t side) {
    return static_cast<int32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

// Streams may be opened from several threads; call_once lets one of them initialise the library
// while the others wait for it to finish.
void InitPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// True when red comes first in memory. The flag travels with each picture, because the capture
// reads blue first.
bool Swapped(uint32_t format) { return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA; }

// The offered formats and sizes: the four 4-byte layouts the capture reads
// (B, G, R first, the cheapest), any size, any rate. With `linear`, the
// same as DMA-BUF with the linear modifier only: the one layout a mapping
// of the buffer reads as rows. Tiled or compressed modifiers are not
// offered, so a producer with only those agrees no format.
const spa_pod* FormatParam(spa_pod_builder* builder, bool linear) {
    spa_rectangle size{1920, 1080};
    spa_rectangle least{1, 1};
    spa_rectangle most{16384, 16384};
    spa_fraction rate{60, 1};
    // PipeWire producers announce a variable frame rate as 0/1, so the range has to reach down to
    // it for them to match.
    spa_fraction slowest{0, 1};
    spa_fraction fastest{1000, 1};
    spa_pod_frame frame{};
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
                        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest), 0);
    if (linear) {
        // Mandatory means that a producer which does not state a modifier cannot match this
        // format. Without the flag it could be agreed by a producer that ignores the property, and
        // the linear layout would no longer be assured.
        spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_builder_long(builder, kPortalModifierLinear);
    }
    // The pod lies in the builder's storage, so that storage must outlive each use of the returned
    // pointer.
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

// The agreed format's modifier, when it has one (a DMA-BUF format).
bool FormatModifier(const spa_pod* format, int64_t* modifier) {
    // The presence of the property is what tells a DMA-BUF format from a memory format; OnFormat
    // chooses the buffer type by it.
    const spa_pod_prop* prop = spa_pod_find_prop(format, nullptr, SPA_FORMAT_VIDEO_modifier);
    if (prop == nullptr) return false;
    uint32_t count = 0;
    uint32_t choice = 0;
    const spa_pod* value = spa_pod_get_values(&prop->value, &count, &choice);
    *modifier = -1;
    // Where the value is a choice, its first entry is read. A value that is not a long leaves the
    // -1 set above.
    if (count >= 1) spa_pod_get_long(value, modifier);
    return true;
}

// Asks for one kind of metadata with `size` bytes preferred and at most, and `least` bytes
// accepted. A producer that can give only one damage rectangle or a small cursor can therefore
// still agree.
const spa_pod* MetaParam(spa_pod_builder* builder, uint32_t type, int32_t size, int32_t least) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(type),
        SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(size, least, size)));
}

// A cursor bitmap's pixel as B, G, R, A.
bool CursorPixels(const spa_meta_bitmap& bitmap, std::vector<uint8_t>* bgra) {
    // out[c] is taken from in[order[c]]. An RGBA pixel with bytes 10 20 30 40 uses order 2, 1, 0,
    // 3 and comes out as 30 20 10 40.
    int order[4];  // where B, G, R, A lie in the bitmap's pixel
    switch (bitmap.format) {
    case SPA_VIDEO_FORMAT_BGRA: order[0] = 0, order[1] = 1, order[2] = 2, order[3] = 3; break;
    case SPA_VIDEO_FORMAT_RGBA: order[0] = 2, order[1] = 1, order[2] = 0, order[3] = 3; break;
    case SPA_VIDEO_FORMAT_ARGB: order[0] = 3, order[1] = 2, order[2] = 1, order[3] = 0; break;
    case SPA_VIDEO_FORMAT_ABGR: order[0] = 1, order[1] = 2, order[2] = 3, order[3] = 0; break;
    // Refused before `bgra` is touched, so the caller's earlier shape stays whole.
    default: return false;
    }
    const int32_t width = static_cast<int32_t>(bitmap.size.width);
    const int32_t height = static_cast<int32_t>(bitmap.size.height);
    // A stride of zero or less is taken as tightly packed rows, 4 bytes to the pixel.
    const int32_t stride = bitmap.stride > 0 ? bitmap.stride : width * 4;
    const auto* pixels = static_cast<const uint8_t*>(SPA_PTROFF(&bitmap, bitmap.offset, const void));
    bgra->resize(static_cast<size_t>(width) * height * 4);
    uint8_t* out = bgra->data();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x, in += 4, out += 4) {
            for (int c = 0; c < 4; ++c) out[c] = in[order[c]];
        }
    }
    return true;
}

}  // namespace

// PipeWire links these hooks into its own listener lists, so they must stay at one address for as
// long as the stream and core exist.
struct PortalStream::Listeners {
    spa_hook stream{};
    spa_hook core{};
};

// The body runs before stream_ is released, so the stream is still alive while it takes the buffer
// back, even when this is its last holder.
PortalBuffer::~PortalBuffer() { stream_->Give(buffer_); }

// The callbacks PipeWire makes for the stream, with `data` being the PortalStream given to
// pw_stream_add_listener. They run on the loop's thread with its lock held, which is why they may
// use buffers_ without mutex_.
const pw_stream_events PortalStream::kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<PortalStream*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            self->Break(std::string("the PipeWire stream failed: ") + (error != nullptr ? error : "no reason given"));
        } else if (state == PW_STREAM_STATE_UNCONNECTED) {
            self->Break("the PipeWire stream ended");
        }
    };
    events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        // A null param means the format was cleared; the last size then stays until another format
        // is agreed.
        if (id == SPA_PARAM_Format && param != nullptr) static_cast<PortalStream*>(data)->OnFormat(param);
    };
    events.add_buffer = [](void* data, pw_buffer* buffer) {
        // A DMA-BUF buffer is mapped once, for as long as the stream has it.
        std::unique_ptr<PortalDmaBufMapping> mapping;
        // The mapping stays null for a buffer without data blocks. The entry is made all the same,
        // because Holds goes by the key alone.
        if (buffer->buffer->n_datas >= 1) mapping = PortalDmaBufMapping::Map(buffer->buffer->datas[0]);
        static_cast<PortalStream*>(data)->buffers_[buffer] = std::move(mapping);
    };
    events.remove_buffer = [](void* data, pw_buffer* buffer) {
        auto* self = static_cast<PortalStream*>(data);
        // A reader that holds Lock() keeps this callback waiting, so the mapping is not removed
        // while it is being read.
        self->buffers_.erase(buffer);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // A waiting frame goes with its buffer; otherwise TakeFrame would hand out a pointer
        // PipeWire no longer backs.
        if (self->pending_ == buffer) self->pending_ = nullptr;
    };
    // The stream is connected without PW_STREAM_FLAG_RT_PROCESS, so this too runs on the loop's
    // thread and not on a realtime one. OnProcess may therefore take mutex_ and allocate.
    events.process = [](void* data) { static_cast<PortalStream*>(data)->OnProcess(); };
    return events;
}();

const pw_core_events PortalStream::kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = [](void* data, uint32_t id, int, int res, const char* message) {
        // Errors that belong to other objects do not end the stream here; its own failure arrives
        // through state_changed.
        if (id != PW_ID_CORE) return;
        auto* self = static_cast<PortalStream*>(data);
        self->Break(res == -EPIPE ? std::string("PipeWire went away")
                                  : std::string("PipeWire failed: ") + (message != nullptr ? message : ""));
    };
    return events;
}();

HRESULT PortalStream::Open(int fd, uint32_t node, std::shared_ptr<PortalStream>* stream) {
    // The object must be owned by a shared_ptr from the start, since TakeFrame calls
    // shared_from_this.
    std::shared_ptr<PortalStream> opened(new PortalStream());
    const HRESULT hr = opened->Start(fd, node);
    if (FAILED(hr)) return hr;
    std::unique_lock<std::mutex> lock(opened->mutex_);
    // The condition is tested before sleeping, so a format or failure that came between Start and
    // this wait is not missed.
    const bool agreed = opened->wake_.wait_for(lock, std::chrono::milliseconds(kFormatMs), [&] {
        return opened->formatKnown_ || !opened->brokenReason_.empty();
    });
    // Failure is looked at first: a stream that agreed a format and then broke is refused as well,
    // with the recorded reason.
    if (!opened->brokenReason_.empty()) return PortalFail(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, opened->brokenReason_);
    if (!agreed) {
        return PortalFail(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE,
                          "the PipeWire stream agreed no format within " + std::to_string(kFormatMs) +
                              " ms (BGRx, BGRA, RGBx or RGBA, in memory or linear DMA-BUF buffers)");
    }
    lock.unlock();
    *stream = std::move(opened);
    return S_OK;
}

// Builds loop, context, core and stream in that order. Any failure returns at once and leaves the
// parts made so far to the destructor. Success means only that the connection was requested; Open
// waits for the format.
HRESULT PortalStream::Start(int fd, uint32_t node) {
    InitPipeWire();
    listeners_ = std::make_unique<Listeners>();
    loop_ = pw_thread_loop_new("quillmere-portal", nullptr);
    if (loop_ == nullptr) {
        // Until pw_context_connect_fd is called, the descriptor is closed by hand on each early
        // return. From that call on PipeWire owns it, also when connecting fails.
        close(fd);
        return PortalFail(E_OUTOFMEMORY, "cannot make PipeWire's thread");
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr) {
        close(fd);
        return PortalFail(E_OUTOFMEMORY, "cannot make a PipeWire context");
    }
    if (pw_thread_loop_start(loop_) < 0) {
        close(fd);
        return PortalFail(E_OUTOFMEMORY, "cannot start PipeWire's thread");
    }
    // The thread is already running, so the core and stream are set up under its lock. No callback
    // can run before the listeners are in place.
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
    if (core_ == nullptr) {
        pw_thread_loop_unlock(loop_);
        return PortalFail(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE,
                          std::string("cannot reach PipeWire through the portal: ") + std::strerror(errno));
    }
    pw_core_add_listener(core_, &listeners_->core, &kCoreEvents, this);
    stream_ = pw_stream_new(core_, "quillmere",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // Stands as the result when pw_stream_new returns null, so that case shares the failure path
    // below.
    int r = -ENOMEM;
    if (stream_ != nullptr) {
        pw_stream_add_listener(stream_, &listeners_->stream, &kStreamEvents, this);
        // Both format pods are built into this buffer, so it has to last until pw_stream_connect
        // has read them.
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        // Memory buffers first: read as they are, with no sync.
        const spa_pod* params[] = {FormatParam(&builder, false), FormatParam(&builder, true)};
        // MAP_BUFFERS has PipeWire map memory buffers, which gives ReadPicture its data pointer.
        r = pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                              static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                              params, 2);
    }
    pw_thread_loop_unlock(loop_);
    if (r < 0) {
        return PortalFail(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE,
                          "cannot connect to PipeWire node " + std::to_string(node) + ": " + std::strerror(-r));
    }
    return S_OK;
}

PortalStream::~PortalStream() {
    // The thread stops first, so no callback runs during the teardown. Stopping joins the thread,
    // so the last reference must not be dropped on PipeWire's own thread or under its lock.
    if (loop_ != nullptr) pw_thread_loop_stop(loop_);
    // Taken down in the reverse of Start's order, the loop last because the context runs on it.
    // Callbacks made while the stream is destroyed still find the members, which go after this
    // body. The null tests serve a Start that failed halfway.
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    if (core_ != nullptr) pw_core_disconnect(core_);
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

void PortalStream::Break(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first reason is kept, since later ones are often its consequences: losing PipeWire also
    // ends the stream. The text doubles as the broken flag, so a reason must not be empty.
    if (brokenReason_.empty()) brokenReason_ = std::move(reason);
    wake_.notify_all();
}

bool PortalStream::Broken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !brokenReason_.empty();
}

std::string PortalStream::BrokenReason() {
    std::lock_guard<std::mutex> lock(mutex_);
    return brokenReason_;
}

// The size of the whole buffer as agreed, which can change when the format is renegotiated. A
// frame's own size is in its PortalPicture and may be smaller because of a crop.
void PortalStream::Size(int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> lock(mutex_);
    *width = width_;
    *height = height_;
}

// On PipeWire's thread: the format is agreed (or changed); the buffers and
// metadata wanted follow from it.
void PortalStream::OnFormat(const spa_pod* param) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    // Holds when the format names no modifier, as with memory buffers.
    int64_t modifier = kPortalModifierLinear;
    dmaBuf_ = FormatModifier(param, &modifier);
    if (dmaBuf_ && modifier != kPortalModifierLinear) {
        char hex[32];
        std::snprintf(hex, sizeof(hex), "%#llx", static_cast<unsigned long long>(modifier));
        Break(std::string("the PipeWire stream offers DMA-BUF only with modifier ") + hex +
              ", which is not linear and cannot be read mapped");
        return;
    }
    // Needs no mutex_: it is written here and read in ReadPicture, both on PipeWire's thread.
    swapped_ = Swapped(info.format);
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[6];
    // Prefers 4 buffers and accepts 3 to 16. With one waiting in pending_ and one held by the
    // capture, three still leave the producer one to fill. One block is asked for because
    // ReadPicture looks at the first alone.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 3, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(dmaBuf_ ? (1 << SPA_DATA_DmaBuf) : (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = MetaParam(&builder, SPA_META_Header, sizeof(spa_meta_header), sizeof(spa_meta_header));
    params[2] = MetaParam(&builder, SPA_META_VideoDamage, sizeof(spa_meta_region) * kDamageRegions,
                          sizeof(spa_meta_region));
    params[3] = MetaParam(&builder, SPA_META_Cursor, CursorMetaSize(kMaxCursorSide), CursorMetaSize(1));
    params[4] = MetaParam(&builder, SPA_META_VideoCrop, sizeof(spa_meta_region), sizeof(spa_meta_region));
    params[5] = MetaParam(&builder, kPortalMetaVideoTransform, sizeof(PortalMetaVideoTransform),
                          sizeof(PortalMetaVideoTransform));
    // Answers the format with the wanted buffers and metadata.
    pw_stream_update_params(stream_, params, 6);
    std::lock_guard<std::mutex> lock(mutex_);
    width_ = static_cast<int32_t>(info.size.width);
    height_ = static_cast<int32_t>(info.size.height);
    // Releases Open, which waits for this flag. The size is stored before it under the same lock,
    // so both are seen together.
    formatKnown_ = true;
    wake_.notify_all();
}

// Empties the queue on each call, so the newest picture is the one left waiting. Each dequeued
// buffer is either queued again by Take or kept in pending_.
void PortalStream::OnProcess() {
    pw_buffer* buffer = nullptr;
    while ((buffer = pw_stream_dequeue_buffer(stream_)) != nullptr) Take(buffer);
}

// On PipeWire's thread: the buffer's cursor is kept; its picture, if it
// has one, waits for the capture in place of the one waiting before.
void PortalStream::Take(pw_buffer* buffer) {
    // Read before anything else, because a buffer without a picture goes back to the producer just
    // below and may then be overwritten.
    ReadCursor(buffer->buffer);
    PortalPicture picture;
    std::vector<RECT> damage;
    bool damageKnown = false;
    if (!ReadPicture(buffer, &picture, &damage, &damageKnown)) {
        pw_stream_queue_buffer(stream_, buffer);
        return;
    }
    pw_buffer* older = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        older = pending_;
        // With two rectangles waiting and one in the new frame, the capture gets three. If either
        // frame's damage is unknown, joining them would be pointless, as the result is marked
        // unknown.
        if (older != nullptr && pendingDamageKnown_ && damageKnown) {
            damage.insert(damage.end(), pendingDamage_.begin(), pendingDamage_.end());
        }
        // A frame passed over leaves its damage to the next; one without
        // any leaves the whole picture to read.
        pendingDamageKnown_ = damageKnown && (older == nullptr || pendingDamageKnown_);
        pendingDamage_ = std::move(damage);
        pending_ = buffer;
        pendingPicture_ = picture;
        wake_.notify_all();
    }
    // Once replaced in pending_, the older buffer can no longer be reached by TakeFrame, so it can
    // be queued after mutex_ is released.
    if (older != nullptr) pw_stream_queue_buffer(stream_, older);
}

// A buffer without a picture (chunk size 0) carries only the cursor.
bool PortalStream::ReadPicture(pw_buffer* held, PortalPicture* picture, std::vector<RECT>* damage,
                               bool* damageKnown) {
    spa_buffer* buffer = held->buffer;
    if (buffer->n_datas < 1) return false;
    const spa_data& data = buffer->datas[0];
    const uint8_t* bytes = static_cast<const uint8_t*>(data.data);
    uint64_t maxsize = data.maxsize;
    if (data.type == SPA_DATA_DmaBuf) {
        // Read through the stream's own mapping, not the one PipeWire may
        // have made.
        const auto mapped = buffers_.find(held);
        // A DMA-BUF buffer that has no mapping gets null bytes here and is turned away by the test
        // below.
        const PortalDmaBufMapping* mapping = mapped != buffers_.end() ? mapped->second.get() : nullptr;
        bytes = mapping != nullptr ? mapping->data() : nullptr;
        maxsize = mapping != nullptr ? mapping->size() : 0;
    }
    if (bytes == nullptr || data.chunk == nullptr || data.chunk->size == 0 ||
        (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
        return false;
    }
    int32_t width = 0;
    int32_t height = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        width = width_;
        height = height_;
    }
    const int32_t stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
    // The offset is taken modulo the block's size, as SPA defines it; max keeps an empty block
    // from dividing by zero.
    const uint64_t offset = data.chunk->offset % std::max<uint64_t>(maxsize, 1);
    // Whole rows must fit behind the offset, the last one's padding included. 1920x1080 with a
    // stride of 7680 needs 8294400 bytes.
    if (offset + static_cast<uint64_t>(stride) * height > maxsize ||
        stride < width * 4) {
        return false;
    }
    RECT crop{0, 0, width, height};
    if (auto* region = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        region != nullptr && spa_meta_region_is_valid(region)) {
        // Each edge is kept inside the buffer and not before its opposite. On a 1920 wide buffer,
        // a crop at x 1900 of width 100 gives left 1900 and right 1920, so 20 columns.
        crop.left = std::clamp<int32_t>(region->region.position.x, 0, width);
        crop.top = std::clamp<int32_t>(region->region.position.y, 0, height);
        crop.right = std::clamp<int32_t>(crop.left + static_cast<int32_t>(region->region.size.width), crop.left, width);
        crop.bottom =
            std::clamp<int32_t>(crop.top + static_cast<int32_t>(region->region.size.height), crop.top, height);
        // A crop that lies wholly outside clamps to nothing, and the whole buffer is used instead.
        if (crop.left == crop.right || crop.top == crop.bottom) crop = RECT{0, 0, width, height};
    }
    const uint8_t* base = bytes + offset;
    // Points at the crop's first pixel. With a stride of 7680, a crop at (100, 50) starts 50 *
    // 7680 + 100 * 4 = 384400 bytes in. The stride stays the buffer's, so rows still step
    // correctly.
    picture->data = base + static_cast<size_t>(crop.top) * stride + static_cast<size_t>(crop.left) * 4;
    picture->stride = stride;
    picture->width = crop.right - crop.left;
    picture->height = crop.bottom - crop.top;
    picture->swapped = swapped_;
    if (auto* transform = static_cast<PortalMetaVideoTransform*>(
            spa_buffer_find_meta_data(buffer, kPortalMetaVideoTransform, sizeof(PortalMetaVideoTransform)))) {
        picture->transform = transform->transform;
    }
    // Damage in the picture's coordinates; none given (or an empty list)
    // leaves it unknown.
    if (spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
        spa_meta_region* region = nullptr;
        spa_meta_for_each(region, meta) {
            // The first invalid region ends the list; entries after it are not read.
            if (!spa_meta_region_is_valid(region)) break;
            RECT r{std::max<LONG>(region->region.position.x, crop.left),
                   std::max<LONG>(region->region.position.y, crop.top),
                   std::min<LONG>(region->region.position.x + static_cast<LONG>(region->region.size.width),
                                  crop.right),
                   std::min<LONG>(region->region.position.y + static_cast<LONG>(region->region.size.height),
                                  crop.bottom)};
            *damageKnown = true;
            // Damage outside the crop adds no rectangle but still counts as known, so the frame
            // can report that nothing visible changed.
            if (r.left >= r.right || r.top >= r.bottom) continue;
            // With a crop at (100, 50), a 30x30 region at (90, 40) is cut to (100, 50)-(120, 70)
            // and stored as (0, 0)-(20, 20).
            damage->push_back(RECT{r.left - crop.left, r.top - crop.top, r.right - crop.left, r.bottom - crop.top});
        }
    }
    return true;
}

// Folds a buffer's cursor metadata into cursor_. The position is taken each time; the shape is
// replaced only when a usable bitmap comes with it.
void PortalStream::ReadCursor(spa_buffer* buffer) {
    auto* cursor =
        static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    // Id 0: no news of the cursor in this buffer.
    if (cursor == nullptr || !spa_meta_cursor_is_valid(cursor)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    cursor_.known = true;
    cursor_.x = cursor->position.x;
    cursor_.y = cursor->position.y;
    // An offset smaller than the header means that no bitmap was sent, only a position.
    if (cursor->bitmap_offset >= sizeof(spa_meta_cursor)) {
        const auto* bitmap = static_cast<const spa_meta_bitmap*>(SPA_PTROFF(cursor, cursor->bitmap_offset, void));
        if (bitmap->size.width == 0 || bitmap->size.height == 0) {
            // An empty bitmap: the pointer is hidden.
            cursor_.visible = false;
        } else if (bitmap->size.width <= kMaxCursorSide && bitmap->size.height <= kMaxCursorSide &&
                   CursorPixels(*bitmap, &cursor_.bgra)) {
            cursor_.visible = true;
            cursor_.width = static_cast<int32_t>(bitmap->size.width);
            cursor_.height = static_cast<int32_t>(bitmap->size.height);
            cursor_.hotX = cursor->hotspot.x;
            cursor_.hotY = cursor->hotspot.y;
            // Raised only once new pixels are stored, so TakeCursor can tell by the number alone
            // whether to copy them.
            ++cursor_.shapeSerial;
        }
    } else if (cursor_.shapeSerial > 0) {
        // A position without a bitmap shows the last shape. Before any shape has come there is
        // nothing to draw, so the cursor stays hidden.
        cursor_.visible = true;
    }
    cursorChanged_ = true;
    wake_.notify_all();
}

bool PortalStream::Wait(MonotonicDeadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing is consumed here: until the frame or cursor is taken, the next call returns at once.
    // A broken stream gives false even when a frame is waiting.
    return wake_.wait_for(lock, std::chrono::milliseconds(deadline.LeftMs()),
                          [&] { return pending_ != nullptr || cursorChanged_ || !brokenReason_.empty(); }) &&
           brokenReason_.empty();
}

bool PortalStream::TakeFrame(PortalFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ == nullptr) return false;
    frame->buffer = std::make_shared<PortalBuffer>(shared_from_this(), pending_, pendingPicture_);
    frame->damage = std::move(pendingDamage_);
    frame->damageKnown = pendingDamageKnown_;
    // The buffer now belongs to the PortalBuffer. Left in pending_, it would be queued by the next
    // Take while the capture still reads it.
    pending_ = nullptr;
    // A moved-from vector has unspecified contents, so it is cleared before it is used again.
    pendingDamage_.clear();
    pendingDamageKnown_ = false;
    return true;
}

// The caller should pass the same PortalCursor each time, since the serial it holds decides
// whether the pixels are copied. A fresh one has serial 0 and gets the pixels as soon as a shape
// exists.
bool PortalStream::TakeCursor(PortalCursor* cursor) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cursorChanged_) return false;
    cursorChanged_ = false;
    // The picture only when it is new to the caller.
    if (cursor->shapeSerial != cursor_.shapeSerial) cursor->bgra = cursor_.bgra;
    cursor->known = cursor_.known;
    cursor->visible = cursor_.visible;
    cursor->x = cursor_.x;
    cursor->y = cursor_.y;
    cursor->shapeSerial = cursor_.shapeSerial;
    cursor->width = cursor_.width;
    cursor->height = cursor_.height;
    cursor->hotX = cursor_.hotX;
    cursor->hotY = cursor_.hotY;
    return true;
}

// While held, PipeWire's thread runs no callbacks, so no buffer is added, removed or dequeued; a
// long hold delays new frames.
void PortalStream::Lock() { pw_thread_loop_lock(loop_); }
void PortalStream::Unlock() { pw_thread_loop_unlock(loop_); }
// A renegotiation can remove a buffer while a PortalBuffer still names it, so a holder asks this
// before touching the memory.
bool PortalStream::Holds(pw_buffer* buffer) { return buffers_.count(buffer) != 0; }

// Does nothing for a buffer without a mapping, such as one in plain memory. Each call is paired
// with EndRead under the same hold of Lock(), so the mapping cannot go in between.
void PortalStream::BeginRead(pw_buffer* buffer) {
    if (auto held = buffers_.find(buffer); held != buffers_.end() && held->second) held->second->BeginRead();
}

void PortalStream::EndRead(pw_buffer* buffer) {
    if (auto held = buffers_.find(buffer); held != buffers_.end() && held->second) held->second->EndRead();
}

// Called from the last holder's thread, so it takes the loop lock itself.
void PortalStream::Give(pw_buffer* buffer) {
    pw_thread_loop_lock(loop_);
    // A buffer removed while it was held is simply forgotten; queueing it would pass PipeWire a
    // pointer it has already given up.
    if (Holds(buffer) && stream_ != nullptr) pw_stream_queue_buffer(stream_, buffer);
    pw_thread_loop_unlock(loop_);
}
