#include "encoder/jpeg_compressor.h"

#include <algorithm>

#include <turbojpeg.h>

void JpegCompressor::Destroy::operator()(void* h) const {
    tjDestroy(h);
}

void JpegCompressor::Free::operator()(unsigned char* buffer) const {
    tjFree(buffer);
}

JpegCompressor::JpegCompressor() : handle(tjInitCompress()) {}

unsigned char* JpegCompressor::OutputOf(unsigned long bytes) {
    if (bytes > outputBytes || !output) {
        output.reset();
        outputBytes = 0;
        output.reset(tjAlloc(static_cast<int>(bytes)));
        if (output) {
            outputBytes = bytes;
        }
    }
    return output.get();
}

unsigned long JpegCompressor::WorstCase(int32_t width, int32_t height, int subsampling) {
    const unsigned long fullColour = tjBufSize(width, height, TJSAMP_444);
    const unsigned long asked = tjBufSize(width, height, subsampling);
    const unsigned long worst = std::max(fullColour, asked);
    if (fullColour == static_cast<unsigned long>(-1) || asked == static_cast<unsigned long>(-1) ||
        worst > 0x7FFFFFFFul) {
        return 0;
    }
    return worst;
}

bool JpegCompressor::ReserveOutput(int32_t width, int32_t height) {
    const unsigned long worst = std::max(WorstCase(width, height, TJSAMP_420), WorstCase(width, height, TJSAMP_444));
    return worst != 0 && OutputOf(worst) != nullptr;
}

bool JpegCompressor::Compress(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                              const JpegSettings& settings, std::vector<uint8_t>& out) {
    if (!handle) {
        return false;
    }
    // With TJFLAG_NOREALLOC TurboJPEG writes into the buffer as it is and
    // never replaces it, so it must hold the worst case of this size. That
    // of full colour is the largest but for slivers a few pixels wide (4:2:0
    // pads to 16 pixels, 4:4:4 to 8): a buffer made for it serves every
    // subsampling of the tiles that follow, none larger than a whole one.
    const unsigned long worst = WorstCase(width, height, settings.subsampling);
    if (worst == 0) {
        return false;
    }
    unsigned char* const buffer = OutputOf(worst);
    if (buffer == nullptr) {
        return false;
    }
    unsigned char* jpegBuffer = buffer;
    unsigned long jpegSize = outputBytes;
    // The tile is read in place, in the frame's own pixel order: TurboJPEG
    // converts B, G, R, X to its colour space on the way in, as it would
    // R, G, B, with the same result, so no copy and no conversion pass.
    const int result = tjCompress2(handle.get(), pixels, width, pitch, height, TJPF_BGRX, &jpegBuffer,
                                   &jpegSize, settings.subsampling, settings.quality,
                                   settings.flags | TJFLAG_NOREALLOC);
    // A buffer other than the one handed over is not the compressor's to
    // keep: released, also when the compression failed.
    std::unique_ptr<unsigned char, Free> foreign(jpegBuffer != buffer ? jpegBuffer : nullptr);
    if (result != 0 || foreign) {
        return false;
    }
    out.assign(buffer, buffer + jpegSize);
    return true;
}

std::string JpegCompressor::FailureReason() const {
    // tjGetErrorStr2 takes a non-const handle in TurboJPEG 2.x's declaration.
    const char* text = tjGetErrorStr2(handle.get());
    return std::string("reason: ") + (text != nullptr ? text : "unknown") + ", code " +
           std::to_string(tjGetErrorCode(handle.get()));
}
