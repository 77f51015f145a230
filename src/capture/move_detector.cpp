#include "capture/move_detector.h"

#include <algorithm>
#include <cstring>

namespace {

// Rows of the new picture hashed to vote for a vertical shift, and sampled
// rows tried for a horizontal one.
constexpr int32_t kVoteRowStep = 4;
constexpr int32_t kHorizontalSamples = 8;
// Pixels in the window a horizontal shift is searched with.
constexpr int32_t kWindowPixels = 32;
// Shifts too small to show a scroll from a coincidence are still exact; but
// a vertical shift needs this many unique rows to agree before it is tried.
constexpr int32_t kMinVotes = 4;
// Old rows a new row may look like and still vote.
constexpr std::ptrdiff_t kMaxCandidates = 8;

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A fast hash of a row of `bytes` bytes (a multiple of 4): of every
// kHashStride bytes only the first 64 (one cache line) are read, in four
// independent lanes so that the multiplies overlap. Only a hint for the
// vote: every match it suggests is compared byte for byte.
constexpr size_t kHashStride = 256;

uint64_t RowHash(const uint8_t* p, size_t bytes) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t a = 1, b = 2, c = 3, d = 4;
    size_t i = 0;
    for (; i + 64 <= bytes; i += kHashStride) {
        a = (a ^ Load64(p + i) ^ (Load64(p + i + 32) << 1)) * kMul;
        b = (b ^ Load64(p + i + 8) ^ (Load64(p + i + 40) << 1)) * kMul;
        c = (c ^ Load64(p + i + 16) ^ (Load64(p + i + 48) << 1)) * kMul;
        d = (d ^ Load64(p + i + 24) ^ (Load64(p + i + 56) << 1)) * kMul;
    }
    // The row's last bytes, which a narrow rectangle may be all of.
    const size_t tail = bytes >= 64 ? bytes - 64 : 0;
    for (i = tail; i + 4 <= bytes; i += 4) {
        uint32_t v;
        std::memcpy(&v, p + i, sizeof v);
        a = (a ^ v) * kMul;
    }
    uint64_t h = a ^ (b >> 17) ^ (c << 13) ^ (d >> 29) ^ bytes;
    h ^= h >> 31;
    return h * kMul;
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

}  // namespace

void MoveDetector::Find(const PictureView& now, const PictureView& before, const RECT& damaged,
                        std::vector<MoveRect>& moves) {
    const bool inside = damaged.left >= 0 && damaged.top >= 0 && damaged.right <= now.width &&
                        damaged.bottom <= now.height && now.width == before.width && now.height == before.height;
    if (!inside || Width(damaged) < kMinColumns || Height(damaged) < kMinRows) {
        return;
    }
    if (!FindVertical(now, before, damaged, moves)) {
        FindHorizontal(now, before, damaged, moves);
    }
}

// Rows of the new picture that hash like one or a few old rows vote for the
// distances between them; the distance most voted for is then proven row by
// row, and each run of rows that holds becomes a move.
bool MoveDetector::FindVertical(const PictureView& now, const PictureView& before, const RECT& damaged,
                                std::vector<MoveRect>& moves) {
    const int32_t top = static_cast<int32_t>(damaged.top);
    const int32_t rows = Height(damaged);
    const size_t left = static_cast<size_t>(damaged.left) * 4;
    const size_t bytes = static_cast<size_t>(Width(damaged)) * 4;
    beforeHashes.resize(static_cast<size_t>(rows));
    sorted.resize(static_cast<size_t>(rows));
    for (int32_t j = 0; j < rows; ++j) {
        beforeHashes[j] = RowHash(before.Row(top + j) + left, bytes);
        sorted[j] = {beforeHashes[j], j};
    }
    std::sort(sorted.begin(), sorted.end());
    // votes[d + rows] counts the rows that moved by d (new row j shows old
    // row j + d).
    votes.assign(static_cast<size_t>(2 * rows), 0);
    for (int32_t j = 0; j < rows; j += kVoteRowStep) {
        const uint64_t h = RowHash(now.Row(top + j) + left, bytes);
        if (h == beforeHashes[j]) {
            continue;  // most likely unchanged, which no move is needed for
        }
        auto match = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(h, int32_t{0}));
        if (match == sorted.end() || match->first != h) {
            continue;
        }
        // A row that many old rows hash like (a blank line) says nothing; one
        // of a few (the repeated rows of a line of text) votes for each.
        const auto end = std::upper_bound(match, sorted.end(), std::make_pair(h, rows));
        if (end - match > kMaxCandidates) {
            continue;
        }
        for (auto candidate = match; candidate != end; ++candidate) {
            ++votes[static_cast<size_t>(candidate->second - j + rows)];
        }
    }
    const auto best = std::max_element(votes.begin(), votes.end());
    if (*best < kMinVotes) {
        return false;
    }
    const int32_t shift = static_cast<int32_t>(best - votes.begin()) - rows;  // never 0: those rows were skipped
    // Proof: each destination row equals its source row, byte for byte.
    const int32_t first = std::max(0, -shift);
    const int32_t last = std::min(rows, rows - shift);  // exclusive
    const size_t found = moves.size();
    int32_t runStart = -1;
    const auto endRun = [&](int32_t end) {
        if (runStart >= 0 && end - runStart >= kMinRows) {
            moves.push_back(MoveRect{static_cast<int32_t>(damaged.left), top + runStart + shift,
                                     static_cast<int32_t>(damaged.left), top + runStart, Width(damaged),
                                     end - runStart});
        }
        runStart = -1;
    };
    for (int32_t j = first; j < last; ++j) {
        const bool same = std::memcmp(now.Row(top + j) + left, before.Row(top + j + shift) + left, bytes) == 0;
        if (same && runStart < 0) {
            runStart = j;
        } else if (!same) {
            endRun(j);
        }
    }
    endRun(last);
    // A page moved down reads from above: the lowest run goes first, so no
    // run's source is overwritten by one applied before it.
    if (shift < 0) {
        std::reverse(moves.begin() + static_cast<std::ptrdiff_t>(found), moves.end());
    }
    return moves.size() > found;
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
