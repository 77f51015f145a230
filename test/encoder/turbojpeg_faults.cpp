/*
 * Stands in for tjInitCompress and tjCompress2 at link time. The wrappers count or record each
 * call in the one shared TurboJpegFaults, read from it what the call should do, then either go on
 * to TurboJPEG, fail or throw. The mutex covers only that bookkeeping and is released before the
 * library compresses, so several threads still compress at once. Fail produces the errors for both
 * the wrapper and FailureReason, so the text a test expects comes from the same refused call.
 */
#include "turbojpeg_faults.h"

#include <mutex>
#include <new>

#include <turbojpeg.h>

extern "C" {
// With --wrap the linker binds these names to the library's own functions; a plain tjCompress2
// here would come back into the wrapper.
tjhandle __real_tjInitCompress(void);
int __real_tjCompress2(tjhandle handle, const unsigned char* srcBuf, int width, int pitch, int height,
                       int pixelFormat, unsigned char** jpegBuf, unsigned long* jpegSize,
                       int jpegSubsamp, int jpegQual, int flags);
}

namespace {

std::mutex& FaultsMutex() {
    static std::mutex mutex;
    return mutex;
}

// A row wider than JPEG allows: the library refuses it when compression
// starts, before a pixel is read, with TurboJPEG's output already allocated.
constexpr int kTooWide = 70000;

int Fail(tjhandle handle, Failure failure, unsigned char** jpegBuf, unsigned long* jpegSize,
         bool allocate) {
    if (failure == Failure::ImageTooLarge) {
        // 280000 zero bytes, built once on first use and only read afterwards, so threads failing
        // together can share them.
        static const std::vector<unsigned char> row(size_t(kTooWide) * 4);
        return __real_tjCompress2(handle, row.data(), kTooWide, 0, 1, TJPF_BGRX, jpegBuf, jpegSize,
                                  TJSAMP_444, 70, 0);
    }
    // The null source and the quality of -1 are both refused as arguments, so the handle carries a
    // real error.
    const int result = __real_tjCompress2(handle, nullptr, 1, 0, 1, TJPF_BGRX, jpegBuf, jpegSize,
                                          TJSAMP_444, -1, 0);
    // TurboJPEG may have allocated the output before failing; the caller
    // must release it (a leak shows in the sanitizer run).
    if (allocate) {
        *jpegBuf = tjAlloc(64);
    }
    return result;
}

}  // namespace

TurboJpegFaults& TurboJpegFaults::Get() {
    static TurboJpegFaults faults;
    return faults;
}

std::string FailureReason(Failure failure) {
    tjhandle handle = __real_tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Fail(handle, failure, &buffer, &size, false);
    // The text belongs to the handle, so it is copied into the string before tjDestroy.
    const std::string reason = std::string("reason: ") + tjGetErrorStr2(handle) + ", code " +
                               std::to_string(tjGetErrorCode(handle));
    tjFree(buffer);
    tjDestroy(handle);
    return reason;
}

extern "C" {

tjhandle __wrap_tjInitCompress(void) {
    {
        std::lock_guard<std::mutex> lock(FaultsMutex());
        TurboJpegFaults& faults = TurboJpegFaults::Get();
        // The number is taken under the lock, so no two threads share one. With openableHandles at
        // 2, calls 0 and 1 go through and call 2 gets null; refused calls count too.
        const int index = faults.initCalls++;
        if (faults.failInit || (faults.openableHandles >= 0 && index >= faults.openableHandles)) {
            return nullptr;
        }
    }
    return __real_tjInitCompress();
}

int __wrap_tjCompress2(tjhandle handle, const unsigned char* srcBuf, int width, int pitch, int height,
                       int pixelFormat, unsigned char** jpegBuf, unsigned long* jpegSize,
                       int jpegSubsamp, int jpegQual, int flags) {
    CompressCall call;
    call.width = width;
    call.pitch = pitch;
    call.height = height;
    call.pixelFormat = pixelFormat;
    call.subsampling = jpegSubsamp;
    call.quality = jpegQual;
    call.flags = flags;
    // Noted before the call, because the library may replace the buffer and the size.
    call.outputBufferWasNull = *jpegBuf == nullptr;
    call.outputSizeWasZero = *jpegSize == 0;
    call.outputBuffer = *jpegBuf;
    call.source = srcBuf;
    // Read before any fault is decided, so even a call that will fail needs three readable bytes
    // at its source.
    call.firstSourceBytes.assign(srcBuf, srcBuf + 3);

    bool failing = false;
    bool throwing = false;
    Failure failure = Failure::InvalidArgument;
    bool allocate = true;
    {
        std::lock_guard<std::mutex> lock(FaultsMutex());
        TurboJpegFaults& faults = TurboJpegFaults::Get();
        faults.calls.push_back(call);
        throwing = faults.throwingSources.count(srcBuf) != 0;
        const auto source = faults.failingSources.find(srcBuf);
        failing = faults.failAll || source != faults.failingSources.end();
        // A source's own entry wins over failAll: with both set, an ImageTooLarge entry still
        // fails that way.
        if (source != faults.failingSources.end()) failure = source->second;
        allocate = faults.allocateBeforeFailing;
    }
    if (throwing) {
        throw std::bad_alloc();
    }
    if (failing) {
        return Fail(handle, failure, jpegBuf, jpegSize, allocate);
    }
    return __real_tjCompress2(handle, srcBuf, width, pitch, height, pixelFormat, jpegBuf, jpegSize,
                              jpegSubsamp, jpegQual, flags);
}

}  // extern "C"
