#include "turbojpeg_faults.h"

#include <turbojpeg.h>

TurboJpegFaults& TurboJpegFaults::Get() {
    static TurboJpegFaults faults;
    return faults;
}

extern "C" {

tjhandle __real_tjInitCompress(void);
int __real_tjCompress2(tjhandle handle, const unsigned char* srcBuf, int width, int pitch, int height,
                       int pixelFormat, unsigned char** jpegBuf, unsigned long* jpegSize,
                       int jpegSubsamp, int jpegQual, int flags);

tjhandle __wrap_tjInitCompress(void) {
    if (TurboJpegFaults::Get().failInit) {
        return nullptr;
    }
    return __real_tjInitCompress();
}

int __wrap_tjCompress2(tjhandle handle, const unsigned char* srcBuf, int width, int pitch, int height,
                       int pixelFormat, unsigned char** jpegBuf, unsigned long* jpegSize,
                       int jpegSubsamp, int jpegQual, int flags) {
    TurboJpegFaults& faults = TurboJpegFaults::Get();
    CompressCall call;
    call.width = width;
    call.pitch = pitch;
    call.height = height;
    call.pixelFormat = pixelFormat;
    call.subsampling = jpegSubsamp;
    call.quality = jpegQual;
    call.flags = flags;
    call.outputBufferWasNull = *jpegBuf == nullptr;
    call.outputSizeWasZero = *jpegSize == 0;
    call.firstSourceBytes.assign(srcBuf, srcBuf + 3);
    const int index = static_cast<int>(faults.calls.size());
    faults.calls.push_back(call);

    if (faults.failAll || faults.failingCompressions.count(index) != 0) {
        // TurboJPEG may have allocated the output before failing; the caller
        // must release it (a leak shows in the sanitizer run).
        if (faults.allocateBeforeFailing) {
            *jpegBuf = tjAlloc(64);
        }
        return -1;
    }
    return __real_tjCompress2(handle, srcBuf, width, pitch, height, pixelFormat, jpegBuf, jpegSize,
                              jpegSubsamp, jpegQual, flags);
}

}  // extern "C"
