// Cost of turning one whole HDR frame (scRGB half floats) into the 8-bit
// sRGB frame the tiles are made of, at 1080p and 4K, beside the SDR path's
// work on the same frame measured in the same run: the copy of the mapped
// 8-bit desktop image into the frame (Orientation::CopyRows, unturned).
//
// Prints, per size, the milliseconds per frame of the SDR copy, of the
// tone map on its SSE2 path and on its plain path, and each tone map's
// ratio to the SDR copy (1.0: HDR costs nothing beyond SDR).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "capture/hdr_tone_map.h"
#include "capture/orientation.h"

namespace {

struct Size {
    const char* name;
    int width;
    int height;
};

const Size kSizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};

// The median of `runs` timings of `work`, in milliseconds.
double MedianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A desktop of gradients from black to four times SDR white, so that every
// branch of the operator is taken.
std::vector<uint16_t> HdrPicture(int width, int height) {
    std::vector<uint16_t> picture(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint16_t* pixel = &picture[(static_cast<size_t>(y) * width + x) * 4];
            pixel[0] = HdrToneMap::FloatToHalf(10.0f * x / width);
            pixel[1] = HdrToneMap::FloatToHalf(10.0f * y / height);
            pixel[2] = HdrToneMap::FloatToHalf(5.0f * ((x + y) % 256) / 255.0f);
            pixel[3] = HdrToneMap::FloatToHalf(1.0f);
        }
    }
    return picture;
}

}  // namespace

int main() {
    const HdrToneMap toneMap(203.0f);
    std::printf("%-6s %12s %14s %14s %10s %10s\n", "size", "SDR copy ms", "tone map ms", "plain path ms",
                "SSE2/SDR", "plain/SDR");
    for (const Size& size : kSizes) {
        const size_t pixels = static_cast<size_t>(size.width) * size.height;
        const std::vector<uint16_t> hdr = HdrPicture(size.width, size.height);
        const std::vector<uint8_t> sdr(pixels * 4, 0x80);
        std::vector<uint8_t> frame(pixels * 4);
        const Orientation upright(size.width, size.height, 0);
        const RowSpan all{0, size.height};
        const int runs = 15;
        const double copyMs = MedianMs(runs, [&] { upright.CopyRows(sdr.data(), size.width * 4, all, frame.data()); });
        const auto convert = [&](bool plain) {
            for (int y = 0; y < size.height; ++y) {
                const uint16_t* row = hdr.data() + static_cast<size_t>(y) * size.width * 4;
                uint8_t* target = frame.data() + static_cast<size_t>(y) * size.width * 4;
                plain ? toneMap.ConvertRowScalar(row, target, size.width) : toneMap.ConvertRow(row, target, size.width);
            }
        };
        const double fastMs = MedianMs(runs, [&] { convert(false); });
        const double plainMs = MedianMs(runs, [&] { convert(true); });
        std::printf("%-6s %12.2f %14.2f %14.2f %10.1f %10.1f\n", size.name, copyMs, fastMs, plainMs, fastMs / copyMs,
                    plainMs / copyMs);
    }
    std::printf("tone map path: %s\n", HdrToneMap::UsesSse2() ? "SSE2" : "plain");
    return 0;
}
