#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Control of the test binary's wrapped tjInitCompress and tjCompress2 (linked
// with --wrap): by default both pass straight through to TurboJPEG. The
// wrappers may be called from several compression threads at once; a test
// sets the fields before encoding and reads them after.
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
    const unsigned char* outputBuffer = nullptr;  // as handed over
    const unsigned char* source = nullptr;
    std::vector<uint8_t> firstSourceBytes;  // up to 3 bytes of the source image
};

// Ways of making a compression fail. Both are real failures of TurboJPEG,
// made by handing it something it refuses, so that the handle's error text
// and code are its own.
enum class Failure {
    InvalidArgument,  // refused before any output is allocated
    ImageTooLarge,    // refused by the library after TurboJPEG allocated the output
};

struct TurboJpegFaults {
    bool failInit = false;
    int openableHandles = -1;  // tjInitCompress calls that succeed before the rest fail; -1: all
    bool failAll = false;      // every compression fails with Failure::InvalidArgument
    // Compressions of these source pointers fail, whichever thread makes them:
    // the tiles of a frame, since the encoder compresses in place.
    std::map<const unsigned char*, Failure> failingSources;
    // Compressions of these source pointers throw std::bad_alloc, as running
    // out of memory anywhere in a tile's work would.
    std::set<const unsigned char*> throwingSources;
    bool allocateBeforeFailing = true;  // InvalidArgument hands back an output buffer too
    std::vector<CompressCall> calls;
    int initCalls = 0;

    static TurboJpegFaults& Get();
    void Reset() { *this = TurboJpegFaults(); }
};

// The reason a compression failing in this way reports, as the encoder's
// failure line carries it: "reason: <text>, code <n>".
std::string FailureReason(Failure failure);

// Resets the faults when a test starts and when it ends.
class ScopedTurboJpegFaults {
public:
    ScopedTurboJpegFaults() { TurboJpegFaults::Get().Reset(); }
    ~ScopedTurboJpegFaults() { TurboJpegFaults::Get().Reset(); }
    TurboJpegFaults* operator->() { return &TurboJpegFaults::Get(); }
};
