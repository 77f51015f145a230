#include "capture/move_detector.h"

#include <algorithm>
#include <cstring>

namespace {

// Pixels sampled from each row for its signature, 4 at a time; every other
// row of the new picture votes with its signature, and sampled rows are
// tried for a horizontal shift.
constexpr int32_t kSignatureChunks = 16;
constexpr int32_t kChunkPixels = 4;
constexpr int32_t kVoteRowStep = 4;
constexpr int32_t kHorizontalSamples = 8;
// Pixels in the window a horizontal shift is searched with.
constexpr int32_t kWindowPixels = 32;
// Votes a vertical shift needs before one of its rows is compared whole,
// and the most voted distances compared so.
constexpr int32_t kMinVotes = 4;
constexpr int kDistancesTried = 3;
// Old rows a new row may look like and still vote.
constexpr std::ptrdiff_t kMaxCandidates = 8;
// Rows ahead whose samples are asked for while one row's are mixed.
constexpr int32_t kPrefetchRows = 4;
// Rows compared whole to see whether the last shift holds again, and how
// many of them, of more than one colour, must hold.
constexpr int32_t kRepeatRows = 8;
constexpr int32_t kRepeatMatches = 2;
// Rows whose signatures are taken again to see whether those kept from the
// last pass still describe the picture.
constexpr int32_t kKeptRowsChecked = 8;

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int32_t Width(const RECT& r) { return static_cast<int32_t>(r.right - r.left); }
int32_t Height(const RECT& r) { return static_cast<int32_t>(r.bottom - r.top); }

bool AllPixelsEqual(const uint8_t* p, int32_t pixels) {
    for (int32_t i = 1; i < pixels; ++i) {
        if (std::memcmp(p, p + 4 * i, 4) != 0) {
            return false;
        }
    }
    return true;
}

// Rows proven one after another in a pass's order (down the band for a
// shift up the picture, up the band for a shift down) give a move for each
// run of at least kMinRows, appended in that order: the order in which the
// moves apply without one overwriting the source of a later one.
class Runs {
public:
    Runs(int32_t top, int32_t left, int32_t columns, int32_t shift, std::vector<MoveRect>& moves)
        : top(top), left(left), columns(columns), shift(shift), moves(moves) {}

    void Row(int32_t j, bool same) {
        if (!same) {
            End();
            return;
        }
        if (length == 0) {
            first = j;
        }
        last = j;
        ++length;
    }

    void End() {
        if (length >= MoveDetector::kMinRows) {
            const int32_t y = top + std::min(first, last);
            moves.push_back(MoveRect{left, y + shift, left, y, columns, length});
        }
        length = 0;
    }

private:
    const int32_t top, left, columns, shift;
    std::vector<MoveRect>& moves;
    int32_t first = 0, last = 0, length = 0;
};

}  // namespace

void MoveDetector::Find(const PictureView& now, const PictureView& before, const RECT& damaged,
                        std::vector<MoveRect>& moves) {
    if (!Searchable(now, before, damaged)) {
        return;
    }
    const Band band = BandOf(damaged);
    const int32_t shift = VerticalShift(now, before, band);
    if (shift == 0 || !ProveVertical(now, before, nullptr, band, shift, moves)) {
        FindHorizontal(now, before, damaged, moves);
    }
}

bool MoveDetector::FindWhileCopying(const PictureView& now, const WritablePicture& before, const RECT& damaged,
                                    std::vector<MoveRect>& moves) {
    const PictureView previous = before.View();
    if (!Searchable(now, previous, damaged)) {
        return false;
    }
    const Band band = BandOf(damaged);
    const int32_t shift = VerticalShift(now, previous, band);
    if (shift == 0) {
        FindHorizontal(now, previous, damaged, moves);
        return false;
    }
    ProveVertical(now, previous, &before, band, shift, moves);
    return true;
}

bool MoveDetector::Searchable(const PictureView& now, const PictureView& before, const RECT& damaged) {
    const bool inside = damaged.left >= 0 && damaged.top >= 0 && damaged.right <= now.width &&
                        damaged.bottom <= now.height && now.width == before.width && now.height == before.height;
    return inside && Width(damaged) >= kMinColumns && Height(damaged) >= kMinRows;
}

MoveDetector::Band MoveDetector::BandOf(const RECT& damaged) {
    Band band;
    band.top = static_cast<int32_t>(damaged.top);
    band.rows = Height(damaged);
    band.left = static_cast<int32_t>(damaged.left);
    band.columns = Width(damaged);
    band.leftBytes = static_cast<size_t>(band.left) * 4;
    band.bytes = static_cast<size_t>(band.columns) * 4;
    return band;
}

// Spread evenly over the band's width, first and last pixels included.
void MoveDetector::ChooseSamples(const Band& band) {
    const int32_t chunks = std::min(kSignatureChunks, band.columns / kChunkPixels);
    samples.resize(static_cast<size_t>(chunks));
    for (int32_t i = 0; i < chunks; ++i) {
        const int64_t pixel = int64_t{i} * (band.columns - kChunkPixels) / std::max(1, chunks - 1);
        samples[static_cast<size_t>(i)] = static_cast<size_t>(pixel) * 4;
    }
}

// Each sample of a row is a cache line of its own, and the lines of one
// row are few: asked for some rows ahead, they arrive together.
void MoveDetector::PrefetchSamples(const uint8_t* row) const {
    for (const size_t at : samples) {
        __builtin_prefetch(row + at);
    }
}

// A few sampled pixels of a row, mixed in two independent lanes so that the
// multiplies overlap. Only a hint for the vote: a distance it suggests is
// compared byte for byte.
uint64_t MoveDetector::Signature(const uint8_t* row) const {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t a = 1, b = 2;
    for (const size_t at : samples) {
        a = (a ^ Load64(row + at)) * kMul;
        b = (b ^ Load64(row + at + 8)) * kMul;
    }
    uint64_t h = a ^ (b >> 29);
    h ^= h >> 31;
    return h * kMul;
}

// The distance most voted for by rows of the new picture whose signature
// is that of one or a few old rows, as long as a row that voted for it
// equals its old row whole; else the next most voted, a few at most.
int32_t MoveDetector::VerticalShift(const PictureView& now, const PictureView& before, const Band& band) {
    ChooseSamples(band);
    if (LastShiftHolds(now, before, band)) {
        return lastShift;
    }
    SignBefore(before, band);
    sorted.resize(static_cast<size_t>(band.rows));
    for (int32_t j = 0; j < band.rows; ++j) {
        sorted[j] = {beforeSignatures[j], j};
    }
    std::sort(sorted.begin(), sorted.end());
    CountVotes(now, band);
    for (int tries = 0; tries < kDistancesTried; ++tries) {
        const auto best = std::max_element(votes.begin(), votes.end());
        if (*best < kMinVotes) {
            return 0;
        }
        *best = 0;
        const size_t at = static_cast<size_t>(best - votes.begin());
        const int32_t shift = static_cast<int32_t>(at) - band.rows;  // never 0: those rows do not vote
        const int32_t j = voters[at];
        if (std::memcmp(now.Row(band.top + j) + band.leftBytes, before.Row(band.top + j + shift) + band.leftBytes,
                        band.bytes) == 0) {
            return shift;
        }
    }
    return 0;
}

// The old rows' signatures: those the last pass that copied this rectangle
// took of the rows it wrote, if a few rows spread over it still have them
// (anything else may have written the picture since), else taken anew.
// Either way only hints: a wrong one costs a comparison, never a move.
void MoveDetector::SignBefore(const PictureView& before, const Band& band) {
    const bool kept = keptSignaturesValid && SameBand(keptBand, band);
    keptSignaturesValid = keptSignaturesValid && !kept;  // taken now, or kept for its own rectangle
    if (kept) {
        bool holds = true;
        for (int32_t i = 0; i < kKeptRowsChecked && holds; ++i) {
            const int32_t j = (band.rows - 1) * i / (kKeptRowsChecked - 1);
            holds = Signature(before.Row(band.top + j) + band.leftBytes) == keptSignatures[j];
        }
        if (holds) {
            beforeSignatures.swap(keptSignatures);
            return;
        }
    }
    beforeSignatures.resize(static_cast<size_t>(band.rows));
    for (int32_t j = 0; j < band.rows; ++j) {
        if (j + kPrefetchRows < band.rows) {
            PrefetchSamples(before.Row(band.top + j + kPrefetchRows) + band.leftBytes);
        }
        beforeSignatures[j] = Signature(before.Row(band.top + j) + band.leftBytes);
    }
}

bool MoveDetector::SameBand(const Band& a, const Band& b) {
    return a.top == b.top && a.rows == b.rows && a.left == b.left && a.columns == b.columns;
}

// A page scrolled goes on scrolling, mostly by the same distance: the
// shift proven last in the same rectangle is tried first, on a few whole
// rows spread over it. Rows of one colour (blank lines) hold at any
// distance and are not counted.
bool MoveDetector::LastShiftHolds(const PictureView& now, const PictureView& before, const Band& band) const {
    if (lastShift == 0 || !SameBand(band, lastBand)) {
        return false;
    }
    const int32_t first = std::max(0, -lastShift);
    const int32_t last = std::min(band.rows, band.rows - lastShift);
    if (last - first < kMinRows) {
        return false;
    }
    int32_t matches = 0;
    for (int32_t i = 0; i < kRepeatRows && matches < kRepeatMatches; ++i) {
        const int32_t j = first + (last - first - 1) * i / (kRepeatRows - 1);
        const uint8_t* row = now.Row(band.top + j) + band.leftBytes;
        if (!AllPixelsEqual(row, band.columns) &&
            std::memcmp(row, before.Row(band.top + j + lastShift) + band.leftBytes, band.bytes) == 0) {
            ++matches;
        }
    }
    return matches >= kRepeatMatches;
}

// votes[d + rows] counts the new rows j that look like old row j + d, and
// voters[d + rows] names the last of them.
void MoveDetector::CountVotes(const PictureView& now, const Band& band) {
    const int32_t rows = band.rows;
    votes.assign(static_cast<size_t>(2 * rows), 0);
    voters.resize(static_cast<size_t>(2 * rows));
    for (int32_t j = 0; j < rows; j += kVoteRowStep) {
        if (j + kPrefetchRows * kVoteRowStep < rows) {
            PrefetchSamples(now.Row(band.top + j + kPrefetchRows * kVoteRowStep) + band.leftBytes);
        }
        const uint64_t h = Signature(now.Row(band.top + j) + band.leftBytes);
        if (h == beforeSignatures[j]) {
            continue;  // most likely unchanged, which no move is needed for
        }
        auto match = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(h, int32_t{0}));
        if (match == sorted.end() || match->first != h) {
            continue;
        }
        // A row that many old rows look like (a blank line) says nothing;
        // one of a few (the repeated rows of a line of text) votes for each.
        const auto end = std::upper_bound(match, sorted.end(), std::make_pair(h, rows));
        if (end - match > kMaxCandidates) {
            continue;
        }
        for (auto candidate = match; candidate != end; ++candidate) {
            const size_t at = static_cast<size_t>(candidate->second - j + rows);
            ++votes[at];
            voters[at] = j;
        }
    }
}

// Proof: each destination row equals its source row, byte for byte. The
// pass runs in the direction that reads each old row before the same pass
// overwrites it, when it also copies the new rows into `copyInto` (which
// is then `before`); it then signs each row it writes while the row is at
// hand, for the next search in the same rectangle.
bool MoveDetector::ProveVertical(const PictureView& now, const PictureView& before, const WritablePicture* copyInto,
                                 const Band& band, int32_t shift, std::vector<MoveRect>& moves) {
    const size_t found = moves.size();
    Runs runs(band.top, band.left, band.columns, shift, moves);
    // Destination rows whose source lies in the band: [first, last).
    const int32_t first = std::max(0, -shift);
    const int32_t last = std::min(band.rows, band.rows - shift);
    const int32_t step = shift > 0 ? 1 : -1;
    if (copyInto != nullptr) {
        keptSignaturesValid = false;
        keptSignatures.resize(static_cast<size_t>(band.rows));
    }
    for (int32_t j = shift > 0 ? 0 : band.rows - 1; j >= 0 && j < band.rows; j += step) {
        const uint8_t* row = now.Row(band.top + j) + band.leftBytes;
        if (j >= first && j < last) {
            runs.Row(j, std::memcmp(row, before.Row(band.top + j + shift) + band.leftBytes, band.bytes) == 0);
        }
        if (copyInto != nullptr) {
            std::memcpy(copyInto->Row(band.top + j) + band.leftBytes, row, band.bytes);
            keptSignatures[j] = Signature(row);
        }
    }
    runs.End();
    if (copyInto != nullptr) {
        keptBand = band;
        keptSignaturesValid = true;
    }
    const bool proven = moves.size() > found;
    lastBand = band;
    lastShift = proven ? shift : 0;
    return proven;
}

// A window from the middle of a few new rows is looked for along the same
// old row; a distance found on several rows is then proven over the widest
// span of columns that the first proving row allows.
bool MoveDetector::FindHorizontal(const PictureView& now, const PictureView& before, const RECT& damaged,
                                  std::vector<MoveRect>& moves) {
    const int32_t columns = Width(damaged);
    const int32_t window = std::min(kWindowPixels, columns / 2);
    const int32_t windowLeft = static_cast<int32_t>(damaged.left) + (columns - window) / 2;
    const size_t windowBytes = static_cast<size_t>(window) * 4;
    votes.assign(static_cast<size_t>(2 * columns), 0);
    const int32_t step = std::max(1, Height(damaged) / kHorizontalSamples);
    for (int32_t y = static_cast<int32_t>(damaged.top); y < damaged.bottom; y += step) {
        const uint8_t* probe = now.Row(y) + static_cast<size_t>(windowLeft) * 4;
        if (AllPixelsEqual(probe, window) || std::memcmp(probe, before.Row(y) + windowLeft * 4, windowBytes) == 0) {
            continue;
        }
        int32_t matches = 0;
        int32_t where = 0;
        for (int32_t x = static_cast<int32_t>(damaged.left); x + window <= damaged.right && matches < 2; ++x) {
            if (std::memcmp(probe, before.Row(y) + static_cast<size_t>(x) * 4, windowBytes) == 0) {
                ++matches;
                where = x;
            }
        }
        if (matches == 1) {
            ++votes[static_cast<size_t>(where - windowLeft + columns)];
        }
    }
    const auto best = std::max_element(votes.begin(), votes.end());
    if (*best < 2) {
        return false;
    }
    const int32_t shift = static_cast<int32_t>(best - votes.begin()) - columns;  // new x shows old x + shift
    // The destination columns whose sources stay inside the rectangle.
    const int32_t left = static_cast<int32_t>(damaged.left) + std::max(0, -shift);
    const int32_t right = static_cast<int32_t>(damaged.right) - std::max(0, shift);
    if (right - left < kMinColumns) {
        return false;
    }
    const size_t bytes = static_cast<size_t>(right - left) * 4;
    const size_t found = moves.size();
    int32_t runStart = -1;
    const auto endRun = [&](int32_t end) {
        if (runStart >= 0 && end - runStart >= kMinRows) {
            moves.push_back(MoveRect{left + shift, runStart, left, runStart, right - left, end - runStart});
        }
        runStart = -1;
    };
    for (int32_t y = static_cast<int32_t>(damaged.top); y < damaged.bottom; ++y) {
        const bool same =
            std::memcmp(now.Row(y) + static_cast<size_t>(left) * 4, before.Row(y) + static_cast<size_t>(left + shift) * 4,
                        bytes) == 0;
        if (same && runStart < 0) {
            runStart = y;
        } else if (!same) {
            endRun(y);
        }
    }
    endRun(static_cast<int32_t>(damaged.bottom));
    return moves.size() > found;
}
