#pragma once

#include <cstdint>
#include <set>
#include <vector>

// Control of the test binary's wrapped tjInitCompress and tjCompress2 (linked
// with --wrap): by default both pass straight through to TurboJPEG.
struct CompressCall {
    int width = 0;
    int pitch = 0;
    int height = 0;
    int pixelFormat = 0;
    int subsampling = 0;
    int quality = 0;
    int flags = 0;
    bool outputBufferWasNull = false;
    bool outputSizeWasZero = false;
    std::vector<uint8_t> firstSourceBytes;  // up to 3 bytes of the source image
};

struct TurboJpegFaults {
    bool failInit = false;
    std::set<int> failingCompressions;  // 0-based call indices since Reset
    bool failAll = false;
    bool allocateBeforeFailing = true;  // hand back an output buffer with the failure
    std::vector<CompressCall> calls;

    static TurboJpegFaults& Get();
    void Reset() { *this = TurboJpegFaults(); }
};

// Resets the faults when a test starts and when it ends.
class ScopedTurboJpegFaults {
public:
    ScopedTurboJpegFaults() { TurboJpegFaults::Get().Reset(); }
    ~ScopedTurboJpegFaults() { TurboJpegFaults::Get().Reset(); }
    TurboJpegFaults* operator->() { return &TurboJpegFaults::Get(); }
};
