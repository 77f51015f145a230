#include "encoder/jpeg_compressor.h"

#include <turbojpeg.h>

namespace {

struct TjFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

void JpegCompressor::Destroy::operator()(void* h) const {
    tjDestroy(h);
}

JpegCompressor::JpegCompressor() : handle(tjInitCompress()) {}

bool JpegCompressor::Compress(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                              const JpegSettings& settings, std::vector<uint8_t>& out) {
    if (!handle) {
        return false;
    }
    unsigned char* jpegBuffer = nullptr;
    unsigned long jpegSize = 0;
    // The tile is read in place, in the frame's own pixel order: TurboJPEG
    // converts B, G, R, X to its colour space on the way in, as it would
    // R, G, B, with the same result, so no copy and no conversion pass.
    const int result = tjCompress2(handle.get(), pixels, width, pitch, height, TJPF_BGRX, &jpegBuffer,
                                   &jpegSize, settings.subsampling, settings.quality, settings.flags);
    // Owns whatever TurboJPEG allocated, also when the compression failed
    // or copying into `out` throws.
    std::unique_ptr<unsigned char, TjFree> jpeg(jpegBuffer);
    if (result != 0) {
        return false;
    }
    out.assign(jpeg.get(), jpeg.get() + jpegSize);
    return true;
}

std::string JpegCompressor::FailureReason() const {
    // tjGetErrorStr2 takes a non-const handle in TurboJPEG 2.x's declaration.
    const char* text = tjGetErrorStr2(handle.get());
    return std::string("reason: ") + (text != nullptr ? text : "unknown") + ", code " +
           std::to_string(tjGetErrorCode(handle.get()));
}
