// X damage: rectangles of any place and size from the server, on outputs
// of any place and size. Each is clipped exactly to the output, and the
// rows that frame metadata makes of a frame's clipped rectangles cover
// them and stay within the frame.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/frame_metadata.h"
#include "capture/orientation.h"
#include "fuzz_report.h"
#include "platform/x11/x11_damage_clip.h"
#include "scripted_duplication.h"

namespace {

// Checks X11ClipDamage against a 64-bit intersection, then checks the rows that FrameMetadata
// makes of the result. HostileCases pairs fixed outputs with fixed rectangles and RandomCase draws
// its own. RunCase gathers the rectangles that both sides keep as the dirty list of a scripted
// frame and passes that to ChangedRows. One FrameMetadata serves a whole run, so it meets outputs
// of changing size one after another.
struct DamageCase {
    X11Rect output;
    std::vector<xcb_rectangle_t> damage;
};

// The bounds are clamped because an output may lie far outside 16 bits, and the result again
// because Int32Near can leave its bounds.
int16_t Int16Near(FuzzRandom& random, int64_t low, int64_t high) {
    const auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); };
    return static_cast<int16_t>(clamp(random.Int32Near(clamp(low), clamp(high))));
}

// Saturates rather than wraps: 65536 becomes 65535, where a bare cast would give an empty size of
// 0.
uint16_t Uint16Near(FuzzRandom& random, uint32_t low, uint32_t high) {
    return static_cast<uint16_t>(std::min<uint32_t>(random.Uint32Near(low, high), UINT16_MAX));
}

DamageCase RandomCase(FuzzRandom& random) {
    DamageCase c;
    if (random.OneIn(10)) {
        // Not a rectangle RandR would give: any 32-bit values.
        c.output = X11Rect{random.Int32Near(0, 100), random.Int32Near(0, 100), random.Int32Near(1, 400),
                           random.Int32Near(1, 400)};
    } else {
        // Sizes stay at 400 or less, so these cases also reach the row checks in RunCase, which
        // stop above 4096.
        c.output = X11Rect{static_cast<int32_t>(random.Between(-2000, 4000)), static_cast<int32_t>(random.Between(-2000, 4000)),
                           static_cast<int32_t>(random.Between(1, 400)), static_cast<int32_t>(random.Between(1, 400))};
    }
    // Starting from 50 before the output up to its far edge, the rectangles fall inside, outside
    // and across the edges. With none at all, ChangedRows has to report nothing.
    for (int64_t n = random.Between(0, 8); n > 0; --n) {
        c.damage.push_back(xcb_rectangle_t{Int16Near(random, int64_t{c.output.x} - 50, int64_t{c.output.x} + c.output.width),
                                           Int16Near(random, int64_t{c.output.y} - 50, int64_t{c.output.y} + c.output.height),
                                           Uint16Near(random, 0, static_cast<uint32_t>(std::max(1, c.output.width))),
                                           Uint16Near(random, 0, static_cast<uint32_t>(std::max(1, c.output.height)))});
    }
    return c;
}

std::vector<DamageCase> HostileCases() {
    // Includes an output whose right edge passes INT32_MAX, one of negative width and one as large
    // as 32 bits allow.
    const X11Rect outputs[] = {{0, 0, 320, 200}, {-100, -50, 64, 48}, {32000, 32000, 767, 767},
                               {INT32_MAX - 10, 0, 100, 100}, {0, 0, -5, 10}, {0, 0, INT32_MAX, INT32_MAX}};
    // On the 320x200 output, {319, 199, 1, 1} is the last pixel and {320, 200, 1, 1} lies just
    // past the corner, while {-1, -1, 1, 1} ends exactly where the output begins.
    const xcb_rectangle_t rects[] = {
        {INT16_MIN, INT16_MIN, UINT16_MAX, UINT16_MAX}, {INT16_MAX, INT16_MAX, UINT16_MAX, UINT16_MAX},
        {0, 0, 0, 0},                                   {-1, -1, 1, 1},
        {0, 0, UINT16_MAX, 1},                          {319, 199, 1, 1},
        {320, 200, 1, 1},                               {-200, 10, 150, 5},
    };
    std::vector<DamageCase> cases;
    for (const X11Rect& output : outputs) {
        DamageCase c;
        c.output = output;
        c.damage.assign(std::begin(rects), std::end(rects));
        cases.push_back(c);
    }
    return cases;
}

std::string Describe(const X11Rect& o, const xcb_rectangle_t& r) {
    return "output (" + std::to_string(o.x) + "," + std::to_string(o.y) + " " + std::to_string(o.width) + "x" +
           std::to_string(o.height) + "), damage (" + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
           std::to_string(r.width) + "x" + std::to_string(r.height) + ")";
}

// What the clip must give, in 64-bit arithmetic.
bool Intersection(const xcb_rectangle_t& r, const X11Rect& o, int64_t* box) {
    // The box is left, top, right, bottom relative to the output's origin, with right and bottom
    // exclusive. For output {-100, -50, 64, 48} and damage from -32768 to 32767 both ways, it is
    // 0, 0, 64, 48.
    box[0] = std::max<int64_t>(r.x, o.x) - o.x;
    box[1] = std::max<int64_t>(r.y, o.y) - o.y;
    box[2] = std::min<int64_t>(int64_t{r.x} + r.width, int64_t{o.x} + o.width) - o.x;
    box[3] = std::min<int64_t>(int64_t{r.y} + r.height, int64_t{o.y} + o.height) - o.y;
    // Strict comparisons drop rectangles that are empty or only touch the output, and everything
    // on an output without a positive size.
    return box[0] < box[2] && box[1] < box[3];
}

void RunCase(const DamageCase& c, FrameMetadata& metadata, FuzzReport& report) {
    report.NextCase();
    ScriptedDuplication frame;
    for (const xcb_rectangle_t& rect : c.damage) {
        // No valid clip has a left edge of -1, so a clip that reports success without writing its
        // result is caught.
        RECT clipped{-1, -1, -1, -1};
        const bool kept = X11ClipDamage(rect, c.output, &clipped);
        int64_t box[4];
        const bool expected = Intersection(rect, c.output, box);
        const std::string what = Describe(c.output, rect);
        // The edges are compared only when both sides keep the rectangle; otherwise there is no
        // box to compare.
        if (!report.Check(kept == expected, std::string(kept ? "kept" : "dropped") + ": " + what) || !kept) continue;
        report.Check(clipped.left == box[0] && clipped.top == box[1] && clipped.right == box[2] &&
                         clipped.bottom == box[3],
                     "clipped otherwise: " + what);
        report.Check(0 <= clipped.left && clipped.left < clipped.right && clipped.right <= c.output.width &&
                         0 <= clipped.top && clipped.top < clipped.bottom && clipped.bottom <= c.output.height,
                     "clipped outside the output: " + what);
        frame.dirty.push_back(clipped);
    }
    // The frame that the duplication hands out, on outputs a frame can have.
    if (c.output.width > 4096 || c.output.height > 4096) return;
    // Outputs of zero or negative size come this far too, but with an empty dirty list, as
    // Intersection keeps nothing on them.
    const Orientation orientation(c.output.width, c.output.height, 0);
    std::vector<RowSpan> rows;
    const bool named = metadata.ChangedRows(&frame, frame.TrueTotal(), orientation, rows);
    if (!report.Check(named == !frame.dirty.empty(), "damage not named as rows")) return;
    for (const RECT& rect : frame.dirty) {
        // A single span has to hold the whole rectangle; two adjoining spans that share it do not
        // count.
        report.Check(std::any_of(rows.begin(), rows.end(),
                                 [&](const RowSpan& s) { return s.top <= rect.top && rect.bottom <= s.bottom; }),
                     "damaged rows " + std::to_string(rect.top) + ".." + std::to_string(rect.bottom) + " not covered");
    }
    for (const RowSpan& span : rows) {
        report.Check(0 <= span.top && span.top < span.bottom && span.bottom <= c.output.height,
                     "rows outside the frame");
    }
}

}  // namespace

void FuzzX11Damage(FuzzRandom& random, int64_t iterations, FuzzReport& report) {
    FrameMetadata metadata;
    // The fixed cases draw nothing from `random`, so adding one leaves the random cases of a seed
    // as they were.
    for (const DamageCase& c : HostileCases()) RunCase(c, metadata, report);
    for (int64_t i = 0; i < iterations; ++i) RunCase(RandomCase(random), metadata, report);
}
