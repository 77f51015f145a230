// Pointer shapes: descriptions of any size, pitch and hotspot over buffers
// of any length. A shape is taken exactly when its description fits its
// buffer and the bounds, reading only the buffer (which is allocated to
// its exact length, so AddressSanitizer sees a byte past it), and a
// refused one leaves the shape before untouched.

#include <algorithm>
#include <string>
#include <vector>

#include "capture/pointer_shape_conversion.h"
#include "fuzz_report.h"

namespace {

// The largest buffer a random case allocates (a shape of 1024 x 16).
constexpr size_t kMaxCaseBytes = size_t{64} << 10;

struct ShapeCase {
    DXGI_OUTDUPL_POINTER_SHAPE_INFO info{};
    size_t size = 0;
};

bool KnownType(UINT type) {
    return type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR || type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR ||
           type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
}

bool Monochrome(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info) {
    return info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
}

// The bytes a row of the shape needs.
uint64_t RowBytes(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info) {
    return Monochrome(info) ? (uint64_t{info.Width} + 7) / 8 : uint64_t{info.Width} * 4;
}

// The rule, in 64-bit arithmetic.
bool Acceptable(const ShapeCase& c) {
    const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info = c.info;
    if (!KnownType(info.Type) || info.Width == 0 || info.Width > kMaxPointerSide) return false;
    const uint64_t rows = Monochrome(info) ? info.Height / 2 : info.Height;
    if (rows == 0 || rows > kMaxPointerSide || (Monochrome(info) && info.Height < 2)) return false;
    return info.Pitch >= RowBytes(info) && uint64_t{info.Pitch} * info.Height <= c.size;
}

ShapeCase RandomCase(FuzzRandom& random) {
    ShapeCase c;
    const UINT types[] = {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR,
                          DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 0, 3, 8};
    c.info.Type = types[random.OneIn(10) ? random.Between(3, 5) : random.Between(0, 2)];
    c.info.Width = random.OneIn(30) ? random.Uint32Near(kMaxPointerSide - 1, kMaxPointerSide + 1)
                                    : random.Uint32Near(1, 48);
    const uint32_t rows = random.Uint32Near(1, 48);
    c.info.Height = Monochrome(c.info) && !random.OneIn(8) ? rows * 2 : rows;
    const uint64_t rowBytes = RowBytes(c.info);
    c.info.Pitch = random.OneIn(6) ? random.Uint32Near(0, static_cast<uint32_t>(std::min<uint64_t>(rowBytes, 1 << 20)))
                                   : static_cast<UINT>(std::min<uint64_t>(rowBytes + random.Between(0, 12), UINT32_MAX));
    c.info.HotSpot = POINT{random.Int32Near(0, static_cast<int32_t>(std::min<UINT>(c.info.Width, 4096))),
                           random.Int32Near(0, static_cast<int32_t>(std::min<UINT>(c.info.Height, 4096)))};
    const uint64_t needed = uint64_t{c.info.Pitch} * c.info.Height;
    uint64_t size = needed;
    if (random.OneIn(4)) size = random.Between(0, static_cast<int64_t>(std::min<uint64_t>(needed + 16, kMaxCaseBytes)));
    c.size = static_cast<size_t>(std::min<uint64_t>(size, kMaxCaseBytes));
    return c;
}

std::vector<ShapeCase> HostileCases() {
    std::vector<ShapeCase> cases;
    const UINT big = kMaxPointerSide + 1;
    struct Seed {
        UINT type, width, height, pitch;
        POINT hotspot;
        size_t size;
    };
    const Seed seeds[] = {
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 2, 4, {0, 0}, 16},                    // pitch below width * 4
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 2, 8, {0, 0}, 15},                    // one byte short
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 2, 8, {0, 0}, 0},                     // no buffer at all
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 0, 2, 8, {0, 0}, 16},                    // no width
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 0, 8, {0, 0}, 16},                    // no height
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, big, 1, big * 4, {0, 0}, big * 4},       // wider than any pointer
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, big, 4, {0, 0}, big * 4},             // higher than any pointer
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 0x40000000, 1, 0, {0, 0}, 16},           // width * 4 wraps to 0
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, 0x10001, 0x10000, {0, 0}, 16},        // pitch * height past 32 bits
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, 0xFFFFFFFF, 0xFFFFFFFF, {0, 0}, 16},  // both at the limit
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 0x80000000, 2, 0x10000000, {0, 0}, 16},  // width past 31 bits
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 8, 1, 1, {0, 0}, 1},                // one mask only
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 8, 3, 1, {0, 0}, 3},                // an odd mask height
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 9, 4, 1, {0, 0}, 4},                // pitch below the bits
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 8, 2 * big, 1, {0, 0}, 2 * big},    // higher than any pointer
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 3, 3, 12, {INT32_MIN, INT32_MAX}, 36},  // hotspot far out
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 3, 3, 12, {-1, 3}, 36},
        {8, 1, 1, 4, {0, 0}, 4},                                                         // an unknown type
    };
    for (const Seed& s : seeds) {
        ShapeCase c;
        c.info.Type = s.type;
        c.info.Width = s.width;
        c.info.Height = s.height;
        c.info.Pitch = s.pitch;
        c.info.HotSpot = s.hotspot;
        c.size = s.size;
        cases.push_back(c);
    }
    return cases;
}

std::string Describe(const ShapeCase& c) {
    return "type " + std::to_string(c.info.Type) + ", " + std::to_string(c.info.Width) + "x" +
           std::to_string(c.info.Height) + " pitch " + std::to_string(c.info.Pitch) + ", hotspot " +
           std::to_string(c.info.HotSpot.x) + "," + std::to_string(c.info.HotSpot.y) + ", " +
           std::to_string(c.size) + " bytes";
}

void RunCase(FuzzRandom& random, const ShapeCase& c, FuzzReport& report) {
    report.NextCase();
    std::vector<uint8_t> buffer(c.size);
    // Random enough for pixels, and quick for a megabyte.
    uint32_t state = static_cast<uint32_t>(random.Between(1, UINT32_MAX));
    for (uint8_t& byte : buffer) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    // A buffer of no bytes is still a buffer: the platform handed one over.
    uint8_t none = 0;
    const uint8_t* bytes = buffer.empty() ? &none : buffer.data();
    PointerShape shape;
    shape.width = -7;
    shape.rgba = {1, 2, 3};
    const bool taken = ConvertPointerShape(c.info, bytes, c.size, shape);
    const std::string what = Describe(c);
    report.Check(taken == Acceptable(c), std::string(taken ? "taken" : "refused") + ": " + what);
    if (!taken) {
        report.Check(shape.width == -7 && shape.rgba == std::vector<uint8_t>{1, 2, 3}, "refused, yet changed: " + what);
        return;
    }
    const bool sized = shape.width >= 1 && shape.height >= 1 && shape.width <= static_cast<int32_t>(kMaxPointerSide) &&
                       shape.height <= static_cast<int32_t>(kMaxPointerSide) &&
                       shape.rgba.size() == static_cast<size_t>(shape.width) * shape.height * 4;
    if (!report.Check(sized, "a shape of another size: " + what)) return;
    report.Check(0 <= shape.hotspotX && shape.hotspotX < shape.width && 0 <= shape.hotspotY &&
                     shape.hotspotY < shape.height,
                 "a hotspot outside the shape: " + what);
    if (c.info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR) {
        // Colour shapes have nothing to outline: each pixel is its own bytes.
        const int32_t x = static_cast<int32_t>(random.Between(0, shape.width - 1));
        const int32_t y = static_cast<int32_t>(random.Between(0, shape.height - 1));
        const uint8_t* from = bytes + static_cast<size_t>(y) * c.info.Pitch + static_cast<size_t>(x) * 4;
        const uint8_t* to = &shape.rgba[(static_cast<size_t>(y) * shape.width + x) * 4];
        report.Check(to[0] == from[2] && to[1] == from[1] && to[2] == from[0] && to[3] == from[3],
                     "pixel " + std::to_string(x) + "," + std::to_string(y) + " differs: " + what);
    }
}

}  // namespace

void FuzzPointerShape(FuzzRandom& random, int64_t iterations, FuzzReport& report) {
    for (const ShapeCase& c : HostileCases()) RunCase(random, c, report);
    for (int64_t i = 0; i < iterations; ++i) RunCase(random, RandomCase(random), report);
}
