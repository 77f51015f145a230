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
    // failed; FailureReason() then says why.
    bool Compress(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                  const JpegSettings& settings, std::vector<uint8_t>& out);

    // TurboJPEG's own account of the last failure:
    // "reason: <its text>, code <its code>".
    std::string FailureReason() const;

private:
    struct Destroy {
        void operator()(void* h) const;
    };
    std::unique_ptr<void, Destroy> handle;
};
