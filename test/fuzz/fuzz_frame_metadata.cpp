// Frame metadata: move and dirty rectangles of any value, announced sizes
// that lie, calls that fail or claim more than they wrote. Whatever comes,
// the rows are sorted, merged and within the upright frame, and copying
// them reads and writes only the image and the frame.

#include <algorithm>
#include <string>
#include <vector>

#include "capture/frame_metadata.h"
#include "capture/orientation.h"
#include "fuzz_report.h"
#include "scripted_duplication.h"

namespace {

// One input for ChangedRows: the image's size before it is turned, its rotation in degrees, the
// scripted lists and calls, and the announced byte total, which need not match the lists.
struct MetadataCase {
    int32_t width = 0, height = 0, rotation = 0;
    ScriptedDuplication duplication;
    UINT total = 0;
};

// Ordered and within the image, but possibly empty, since right may equal left: for a width of 10,
// left is 0 to 9 and right is left to 10. A width of 0 gives 0 for both.
RECT InsideRect(FuzzRandom& random, int32_t width, int32_t height) {
    const int32_t left = static_cast<int32_t>(random.Between(0, std::max(0, width - 1)));
    const int32_t top = static_cast<int32_t>(random.Between(0, std::max(0, height - 1)));
    return RECT{left, top, static_cast<LONG>(random.Between(left, width)),
                static_cast<LONG>(random.Between(top, height))};
}

RECT AnyRect(FuzzRandom& random, int32_t width, int32_t height) {
    if (!random.OneIn(4)) return InsideRect(random, width, height);
    // The four edges are drawn independently, so the rectangle may be reversed as well as outside.
    return RECT{random.Int32Near(0, width), random.Int32Near(0, height), random.Int32Near(0, width),
                random.Int32Near(0, height)};
}

MetadataCase RandomCase(FuzzRandom& random) {
    MetadataCase c;
    // One case in eight has a side of 0 to 2, which brings in images with no pixels.
    c.width = static_cast<int32_t>(random.OneIn(8) ? random.Between(0, 2) : random.Between(1, 300));
    c.height = static_cast<int32_t>(random.OneIn(8) ? random.Between(0, 2) : random.Between(1, 300));
    c.rotation = static_cast<int32_t>(random.Between(0, 3) * 90);
    for (int64_t n = random.Between(0, 5); n > 0; --n) {
        const POINT from{random.Int32Near(0, c.width), random.Int32Near(0, c.height)};
        c.duplication.moves.push_back(DXGI_OUTDUPL_MOVE_RECT{from, AnyRect(random, c.width, c.height)});
    }
    for (int64_t n = random.Between(0, 6); n > 0; --n) c.duplication.dirty.push_back(AnyRect(random, c.width, c.height));
    // Taken once both lists are filled, as it depends on them; the next two lines may then replace
    // it with a lie.
    c.total = c.duplication.TrueTotal();
    if (random.OneIn(6)) c.total = random.Uint32Near(0, c.total + 64);
    // Exactly the limit or one byte over, to try both sides of the check.
    if (random.OneIn(20)) c.total = FrameMetadata::kMaxBytes + static_cast<UINT>(random.Between(0, 1));
    for (ScriptedDuplication::Calls* call : {&c.duplication.moveCall, &c.duplication.dirtyCall}) {
        if (random.OneIn(12)) {
            const HRESULT results[] = {E_FAIL, E_NOTIMPL, DXGI_ERROR_MORE_DATA, DXGI_ERROR_ACCESS_LOST};
            call->result = results[random.Between(0, 3)];
        }
        // A claim that is set is zero or more unless drawn below zero; Honest takes a negative one
        // to mean that the call claims nothing false.
        if (random.OneIn(10)) call->claimed = random.Uint32Near(0, c.total + 48);
    }
    return c;
}

// The seeds: what the hostile platforms hand over.
std::vector<MetadataCase> HostileCases() {
    std::vector<MetadataCase> cases;
    const int32_t w = 64, h = 48;
    // For the 64x48 image. Most leave it or are reversed, but the last two are valid: an empty one
    // at the far corner and one that covers the whole image.
    const RECT hostile[] = {
        {-1, 0, 4, 4},           {0, -1, 4, 4},          {0, 0, w + 1, 4},       {0, 0, 4, h + 1},
        {5, 5, 2, 9},            {5, 9, 9, 2},           {3, 3, 3, 1},           {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {INT32_MAX, 0, INT32_MIN, 4}, {0, INT32_MAX - 1, 4, INT32_MAX}, {w, h, w, h}, {0, 0, w, h},
    };
    for (int32_t rotation : {0, 90, 180, 270}) {
        for (const RECT& rect : hostile) {
            MetadataCase c;
            c.width = w;
            c.height = h;
            c.rotation = rotation;
            // A good rectangle comes first, so one bad rectangle must make the whole answer a
            // refusal, not just drop out of it.
            c.duplication.dirty = std::vector<RECT>{RECT{0, 1, 4, 2}, rect};
            c.duplication.moves = std::vector<DXGI_OUTDUPL_MOVE_RECT>{DXGI_OUTDUPL_MOVE_RECT{POINT{INT32_MIN, INT32_MAX}, rect}};
            c.total = c.duplication.TrueTotal();
            cases.push_back(c);
        }
        // 15 is one byte short of a single RECT; the last three are the limit, one past it and the
        // largest UINT.
        for (UINT total : {0u, 1u, 15u, FrameMetadata::kMaxBytes, FrameMetadata::kMaxBytes + 1, 0xFFFFFFFFu}) {
            MetadataCase c;
            c.width = w;
            c.height = h;
            c.rotation = rotation;
            c.duplication.dirty = std::vector<RECT>{RECT{0, 1, 4, 2}};
            c.total = total;
            cases.push_back(c);
        }
        MetadataCase lying;
        lying.width = w;
        lying.height = h;
        lying.rotation = rotation;
        lying.duplication.dirty = std::vector<RECT>{RECT{0, 1, 4, 2}};
        lying.total = lying.duplication.TrueTotal();
        // Here the announced total is true and only the dirty call lies about how much it wrote.
        lying.duplication.dirtyCall.claimed = 0xFFFFFFFF;
        cases.push_back(lying);
    }
    return cases;
}

// The rows an image rectangle inside the image covers, upright.
RowSpan UprightOf(const RECT& r, int32_t width, int32_t height, int32_t rotation) {
    // Turned by 90 or 270, image columns become upright rows. In a 64x48 image, the rectangle
    // 0,1,4,2 covers rows 1 to 2 unturned, 0 to 4 at 90, 46 to 47 at 180 and 60 to 64 at 270, the
    // bottom row excluded each time.
    switch (rotation) {
        case 90: return RowSpan{r.left, r.right};
        case 180: return RowSpan{height - r.bottom, height - r.top};
        case 270: return RowSpan{width - r.right, width - r.left};
        default: return RowSpan{r.top, r.bottom};
    }
}

// Only compares and never subtracts, so edges at INT32_MIN or INT32_MAX cannot overflow. Empty
// rectangles fail here too.
bool Inside(const RECT& r, int32_t width, int32_t height) {
    return 0 <= r.left && r.left < r.right && r.right <= width && 0 <= r.top && r.top < r.bottom &&
           r.bottom <= height;
}

// Position does not matter: 64,48,64,48 passes although it lies at the image's edge, while 3,3,3,1
// has no width but is reversed, and fails.
bool ValidEmpty(const RECT& r) {
    return (r.left == r.right || r.top == r.bottom) && r.left <= r.right && r.top <= r.bottom;
}

// What an honest platform's lists must give: false when any rectangle is
// reversed or leaves the image or none names anything, else the merged
// union of their rows.
bool Expected(const MetadataCase& c, std::vector<RowSpan>* rows) {
    rows->clear();
    std::vector<RECT> all;
    for (const auto& move : c.duplication.moves) all.push_back(move.DestinationRect);
    all.insert(all.end(), c.duplication.dirty.begin(), c.duplication.dirty.end());
    // One flag for each upright row. The longer side is enough for every rotation: a 64x48 image
    // has 64 rows when turned by 90.
    std::vector<uint8_t> covered(static_cast<size_t>(std::max(c.width, c.height)), 0);
    for (const RECT& r : all) {
        // Must come before Inside, which would turn a harmless empty rectangle into a refusal.
        if (ValidEmpty(r)) continue;
        if (!Inside(r, c.width, c.height)) return false;
        const RowSpan span = UprightOf(r, c.width, c.height, c.rotation);
        for (int32_t y = span.top; y < span.bottom; ++y) covered[static_cast<size_t>(y)] = 1;
    }
    for (size_t y = 0; y < covered.size(); ++y) {
        if (!covered[y]) continue;
        // Extends the last span while rows follow on, so rows 1 to 2 and 2 to 4 come out as one
        // span, 1 to 4. Walking the flags upwards also sorts the spans and drops overlaps.
        if (!rows->empty() && rows->back().bottom == static_cast<int32_t>(y)) {
            ++rows->back().bottom;
        } else {
            rows->push_back(RowSpan{static_cast<int32_t>(y), static_cast<int32_t>(y) + 1});
        }
    }
    return !rows->empty();
}

// Only for these cases is the exact answer known. For the others RunCase checks just the rules
// that hold whatever the platform says.
bool Honest(const MetadataCase& c) {
    return c.total == c.duplication.TrueTotal() && c.total <= FrameMetadata::kMaxBytes &&
           c.duplication.moveCall.result == S_OK && c.duplication.dirtyCall.result == S_OK &&
           c.duplication.moveCall.claimed < 0 && c.duplication.dirtyCall.claimed < 0;
}

std::string Describe(const MetadataCase& c) {
    const auto call = [](const ScriptedDuplication::Calls& calls) {
        // The result is printed as an unsigned decimal, so E_FAIL shows as 2147500037, followed by
        // the claimed size.
        return std::to_string(static_cast<uint32_t>(calls.result)) + "/" + std::to_string(calls.claimed);
    };
    std::string text = std::to_string(c.width) + "x" + std::to_string(c.height) + " turned " +
                       std::to_string(c.rotation) + ", total " + std::to_string(c.total) + ", calls " +
                       call(c.duplication.moveCall) + " " + call(c.duplication.dirtyCall) + ", rects";
    for (const auto& m : c.duplication.moves) {
        text += " move(" + std::to_string(m.DestinationRect.left) + "," + std::to_string(m.DestinationRect.top) +
                "," + std::to_string(m.DestinationRect.right) + "," + std::to_string(m.DestinationRect.bottom) + ")";
    }
    for (const auto& r : c.duplication.dirty) {
        text += " (" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                std::to_string(r.bottom) + ")";
    }
    return text;
}

// Copies `rows` (and a hostile span) from an image of exactly its size into
// a frame of exactly its size: AddressSanitizer sees any byte outside.
void CopyWithin(FuzzRandom& random, const Orientation& orientation, const std::vector<RowSpan>& rows) {
    // Up to 8 bytes of padding a row: a width of 10 gives a pitch of 40 to 48, so code that takes
    // the pitch for the width in bytes goes wrong.
    const size_t pitch = static_cast<size_t>(orientation.ImageWidth()) * 4 + static_cast<size_t>(random.Between(0, 8));
    // At least one byte, so that an image without pixels still has a real address to pass.
    std::vector<uint8_t> image(std::max<size_t>(1, pitch * static_cast<size_t>(orientation.ImageHeight())));
    std::vector<uint8_t> frame(std::max<size_t>(
        1, static_cast<size_t>(orientation.UprightWidth()) * static_cast<size_t>(orientation.UprightHeight()) * 4));
    for (const RowSpan& span : rows) orientation.CopyRows(image.data(), pitch, span, frame.data());
    // Both ends are drawn independently, so the span may be reversed or outside the frame, and
    // CopyRows has to cut it down itself.
    const RowSpan hostile{random.Int32Near(0, orientation.UprightHeight()),
                          random.Int32Near(0, orientation.UprightHeight())};
    orientation.CopyRows(image.data(), pitch, hostile, frame.data());
}

void RunCase(FuzzRandom& random, MetadataCase& c, FrameMetadata& metadata, FuzzReport& report) {
    report.NextCase();
    const Orientation orientation(c.width, c.height, c.rotation);
    std::vector<RowSpan> rows{RowSpan{-5, 5}};  // stale content, to be cleared
    const bool named = metadata.ChangedRows(&c.duplication, c.total, orientation, rows);
    const std::string what = Describe(c);
    // A refusal's rows are not to be used: the capturer copies everything.
    if (named) {
        report.Check(!rows.empty(), "true without rows: " + what);
        for (size_t i = 0; i < rows.size(); ++i) {
            report.Check(0 <= rows[i].top && rows[i].top < rows[i].bottom &&
                             rows[i].bottom <= orientation.UprightHeight(),
                         "a span outside the frame: " + what);
            // Strictly less: spans that merely touch, such as 1 to 2 and 2 to 4, count as not
            // merged.
            if (i > 0) report.Check(rows[i - 1].bottom < rows[i].top, "spans not merged: " + what);
        }
    }
    if (c.total > FrameMetadata::kMaxBytes) report.Check(!named, "oversized metadata taken: " + what);
    if (FAILED(c.duplication.moveCall.result) || FAILED(c.duplication.dirtyCall.result)) {
        report.Check(!named, "a failed call taken: " + what);
    }
    if (Honest(c)) {
        std::vector<RowSpan> expected;
        const bool expectNamed = Expected(c, &expected);
        report.Check(named == expectNamed, "named " + std::to_string(named) + ": " + what);
        // The rows are compared only when both sides name some, since those of a refusal mean
        // nothing.
        if (named && expectNamed) report.Check(rows == expected, "other rows: " + what);
    }
    // After a refusal only the hostile span is copied, so CopyRows is still tried in every case.
    CopyWithin(random, orientation, named ? rows : std::vector<RowSpan>{});
}

}  // namespace

// The fixed cases run first and in full, even with zero iterations; the random ones follow on the
// same metadata object, so anything left over from an earlier case would show in a later one.
void FuzzFrameMetadata(FuzzRandom& random, int64_t iterations, FuzzReport& report) {
    // One object for every case, as a capturer keeps it from frame to frame.
    FrameMetadata metadata;
    for (MetadataCase& c : HostileCases()) RunCase(random, c, metadata, report);
    for (int64_t i = 0; i < iterations; ++i) {
        MetadataCase c = RandomCase(random);
        RunCase(random, c, metadata, report);
    }
}
