#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "common/monotonic_deadline.h"
#include "platform/dxgi.h"
#include "platform/portal/portal_dmabuf_mapping.h"

struct pw_buffer;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_thread_loop;
struct spa_buffer;
struct spa_pod;

class PortalStream;

// Where a frame's bytes lie: red and blue swapped (RGBx, RGBA) and, for a
// flipped transform, rows or columns running the other way. The capture
// reads B, G, R, X rows top first; a frame laid out so is read in place.
struct PortalFrameLayout {
    bool swapped = false;
    bool mirrored = false;
    bool bottomUp = false;

    bool Direct() const { return !swapped && !mirrored && !bottomUp; }
};

// What a buffer holds: the picture (the crop of the buffer, where the
// producer gave one), its first pixel and the bytes from one row to the
// next, and the SPA transform (wl_output's numbering) of the producer's
// output.
struct PortalPicture {
    const uint8_t* data = nullptr;
    int32_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t transform = 0;
    bool swapped = false;
};

// A frame's buffer, held out of the stream while the capture may read it,
// and given back to PipeWire when the last holder lets go.
class PortalBuffer {
public:
    PortalBuffer(std::shared_ptr<PortalStream> stream, pw_buffer* buffer, const PortalPicture& picture)
        : picture(picture), stream_(std::move(stream)), buffer_(buffer) {}
    ~PortalBuffer();
    PortalBuffer(const PortalBuffer&) = delete;
    PortalBuffer& operator=(const PortalBuffer&) = delete;

    const PortalPicture picture;

    PortalStream& stream() const { return *stream_; }
    pw_buffer* buffer() const { return buffer_; }

private:
    std::shared_ptr<PortalStream> stream_;
    pw_buffer* buffer_;
};

// A frame as the capture takes it: the newest buffer, with the damage of
// every frame since the one taken before (unknown when one of them had
// none).
struct PortalFrame {
    std::shared_ptr<PortalBuffer> buffer;
    std::vector<RECT> damage;
    bool damageKnown = false;
};

// The pointer as the stream's cursor metadata last told it: where its hot
// spot is on the stream's picture, whether it shows, and its picture
// (B, G, R, A rows), numbered by `shapeSerial`.
struct PortalCursor {
    bool known = false;
    bool visible = false;
    int32_t x = 0;
    int32_t y = 0;
    uint64_t shapeSerial = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotX = 0;
    int32_t hotY = 0;
    std::vector<uint8_t> bgra;
};

// The PipeWire stream of one portal node, read with libpipewire-0.3 on
// PipeWire's own thread (a pw_thread_loop).
//
// It asks for BGRx, BGRA, RGBx or RGBA in memfd or plain memory buffers,
// or, where the producer offers only DMA-BUF, linear DMA-BUF buffers it
// maps itself (a tiled modifier is refused), with damage, cursor, crop and transform metadata. Buffers are dequeued
// on PipeWire's thread as they come: the newest one with a picture waits
// for the capture (an older one still waiting goes back to the producer,
// its damage added to the newer one's), and buffers that carry only the
// cursor go back at once, their cursor kept. The capture thread takes the
// waiting frame as it is, with no copy, and hands the buffer back when it
// has read it.
//
// Broken() once the stream or PipeWire failed, ended, or the node went
// away; no buffer comes after.
class PortalStream : public std::enable_shared_from_this<PortalStream> {
public:
    // How long the stream may take to agree a format.
    static constexpr int64_t kFormatMs = 3000;

    // Connects over `fd` (taken over) to `node`, and waits for the format.
    static HRESULT Open(int fd, uint32_t node, std::shared_ptr<PortalStream>* stream);
    ~PortalStream();
    PortalStream(const PortalStream&) = delete;
    PortalStream& operator=(const PortalStream&) = delete;

    // Waits until a frame or a cursor change is there, the stream broke, or
    // `deadline` passed; true when something is there.
    bool Wait(MonotonicDeadline deadline);
    // The waiting frame, if one is.
    bool TakeFrame(PortalFrame* frame);
    // The cursor, when it changed since the last call; its picture is
    // copied only when `cursor` holds another.
    bool TakeCursor(PortalCursor* cursor);

    bool Broken();
    std::string BrokenReason();
    // The agreed format's size.
    void Size(int32_t* width, int32_t* height);

    // Holds PipeWire's thread off the stream's buffers, so that none is
    // taken away while its memory is read.
    void Lock();
    void Unlock();
    // Under Lock(): whether `buffer` is still one of the stream's.
    bool Holds(pw_buffer* buffer);
    // Under Lock(), around reading a held buffer's memory: a DMA-BUF
    // buffer's CPU-access sync.
    void BeginRead(pw_buffer* buffer);
    void EndRead(pw_buffer* buffer);
    // Gives a buffer back to the producer.
    void Give(pw_buffer* buffer);

private:
    PortalStream() = default;
    HRESULT Start(int fd, uint32_t node);
    void Break(std::string reason);
    void OnFormat(const spa_pod* param);
    void OnProcess();
    void Take(pw_buffer* buffer);
    bool ReadPicture(pw_buffer* buffer, PortalPicture* picture, std::vector<RECT>* damage, bool* damageKnown);
    void ReadCursor(spa_buffer* buffer);

    static const struct pw_stream_events kStreamEvents;
    static const struct pw_core_events kCoreEvents;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    struct Listeners;
    std::unique_ptr<Listeners> listeners_;
    // Only on PipeWire's thread (or under its lock): the stream's buffers,
    // each DMA-BUF one with its mapping.
    std::map<pw_buffer*, std::unique_ptr<PortalDmaBufMapping>> buffers_;
    bool swapped_ = false;
    bool dmaBuf_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    // ---- Under mutex_.
    bool formatKnown_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::string brokenReason_;
    pw_buffer* pending_ = nullptr;
    PortalPicture pendingPicture_;
    std::vector<RECT> pendingDamage_;
    bool pendingDamageKnown_ = false;
    PortalCursor cursor_;
    bool cursorChanged_ = false;
};
