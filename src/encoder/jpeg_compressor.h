#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a tile is compressed with: quality 1..100, a TJSAMP_* subsampling
// and TJFLAG_* flags.
struct JpegSettings {
    int32_t quality;
    int subsampling;
    int flags;
};

// One TurboJPEG compressor handle. A handle keeps state between calls (its
// error text among it), so each thread that compresses owns one.
class JpegCompressor {
public:
    // Opens the handle; Opened() tells whether that worked.
    JpegCompressor();

    bool Opened() const { return handle != nullptr; }

    // Compresses `height` rows of `width` B, G, R, X pixels, each row
    // starting `pitch` bytes after the one before, into `out` (empty on
    // entry). Returns false, leaving `out` untouched, when compression
    // failed; FailureReason() then says why. TurboJPEG writes into an
    // output buffer the compressor keeps and reuses, sized for the worst
    // case, so that a tile costs only `out`'s allocation beyond
    // TurboJPEG's own work.
    bool Compress(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                  const JpegSettings& settings, std::vector<uint8_t>& out);

    // Makes the output buffer hold the worst case of a `width` x `height`
    // tile, so that tiles up to that size, in any order, share one buffer.
    // False when it could not be had; Compress then tries again.
    bool ReserveOutput(int32_t width, int32_t height);

    // TurboJPEG's own account of the last failure:
    // "reason: <its text>, code <its code>".
    std::string FailureReason() const;

private:
    struct Destroy {
        void operator()(void* h) const;
    };
    struct Free {
        void operator()(unsigned char* buffer) const;
    };
    // An output buffer of at least `bytes`; null when none could be had.
    unsigned char* OutputOf(unsigned long bytes);
    // The buffer a tile of this size needs at the most, whatever its
    // subsampling; 0 when TurboJPEG refuses the size.
    static unsigned long WorstCase(int32_t width, int32_t height, int subsampling);

    std::unique_ptr<void, Destroy> handle;
    std::unique_ptr<unsigned char, Free> output;  // from tjAlloc
    unsigned long outputBytes = 0;
};
