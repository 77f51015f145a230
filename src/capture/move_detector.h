#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/move_rect.h"
#include "platform/dxgi.h"

// One picture as the detector reads it: rows of `width` pixels, 4 bytes
// each, `pitch` bytes apart.
struct PictureView {
    const uint8_t* pixels = nullptr;
    size_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;

    const uint8_t* Row(int32_t y) const { return pixels + static_cast<size_t>(y) * pitch; }
};

// Finds where a damaged rectangle of a new picture is the previous picture
// shifted up or down, or left or right, within that rectangle: a scrolled
// page or list. Candidates come from row hashes (vertical) and from a window
// of a few sampled rows searched along the old row (horizontal); every move
// it reports is then proven pixel for pixel, so a move's destination in the
// new picture equals its source in the previous one exactly. Keeps its
// buffers from call to call.
class MoveDetector {
public:
    // The smallest destination worth a move.
    static constexpr int32_t kMinRows = 16;
    static constexpr int32_t kMinColumns = 64;

    // Appends to `moves` what it proves of `damaged` (within both pictures,
    // which have the same size): moves whose source and destination lie
    // inside `damaged`, in an order that applies them correctly one after
    // another. Nothing when the rectangle is not such a shift.
    void Find(const PictureView& now, const PictureView& before, const RECT& damaged, std::vector<MoveRect>& moves);

private:
    bool FindVertical(const PictureView& now, const PictureView& before, const RECT& damaged,
                      std::vector<MoveRect>& moves);
    bool FindHorizontal(const PictureView& now, const PictureView& before, const RECT& damaged,
                        std::vector<MoveRect>& moves);

    std::vector<uint64_t> beforeHashes;           // one per row of the damaged band
    std::vector<std::pair<uint64_t, int32_t>> sorted;  // (hash, row), for look-ups
    std::vector<int32_t> votes;
};
