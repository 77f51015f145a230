#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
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

// The same, for a picture the detector may write.
struct WritablePicture {
    uint8_t* pixels = nullptr;
    size_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;

    uint8_t* Row(int32_t y) const { return pixels + static_cast<size_t>(y) * pitch; }
    PictureView View() const { return PictureView{pixels, pitch, width, height}; }
};

// Finds where a damaged rectangle of a new picture is the previous picture
// shifted up or down, or left or right, within that rectangle: a scrolled
// page or list. Candidates come from row signatures, a few sampled pixels
// of every row (vertical), and from a window of a few sampled rows searched
// along the old row (horizontal); a candidate is tried on one whole row
// that pointed to it, and every move it reports is then proven pixel for
// pixel, so a move's destination in the new picture equals its source in
// the previous one exactly. Keeps its buffers from call to call.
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

    // The same, for a caller about to copy `damaged` from `now` into
    // `before`: a vertical shift is proven in the pass that does that copy,
    // each old row compared before it is overwritten, so the picture is
    // read once. True when it has copied `damaged` (whatever it found);
    // false leaves `before` as it was.
    bool FindWhileCopying(const PictureView& now, const WritablePicture& before, const RECT& damaged,
                          std::vector<MoveRect>& moves);

private:
    // The damaged rectangle as the passes walk it.
    struct Band {
        int32_t top = 0;
        int32_t rows = 0;
        int32_t left = 0;
        int32_t columns = 0;
        size_t leftBytes = 0;
        size_t bytes = 0;
    };

    static bool Searchable(const PictureView& now, const PictureView& before, const RECT& damaged);
    static Band BandOf(const RECT& damaged);
    // The distance (new row j shows old row j + shift) that the signatures
    // vote for and one of its voting rows holds over its whole width; 0
    // when there is none.
    int32_t VerticalShift(const PictureView& now, const PictureView& before, const Band& band);
    bool LastShiftHolds(const PictureView& now, const PictureView& before, const Band& band) const;
    void SignBefore(const PictureView& before, const Band& band);
    static bool SameBand(const Band& a, const Band& b);
    void ChooseSamples(const Band& band);
    void PrefetchSamples(const uint8_t* row) const;
    uint64_t Signature(const uint8_t* row) const;
    void CountVotes(const PictureView& now, const Band& band);
    bool ProveVertical(const PictureView& now, const PictureView& before, const WritablePicture* copyInto,
                       const Band& band, int32_t shift, std::vector<MoveRect>& moves);
    bool FindHorizontal(const PictureView& now, const PictureView& before, const RECT& damaged,
                        std::vector<MoveRect>& moves);

    // The rectangle a vertical shift was last proven in, and that shift (0
    // when the last one tried did not hold).
    Band lastBand;
    int32_t lastShift = 0;
    // The signatures the last pass that copied took of the rows it wrote,
    // for the next search in the same rectangle.
    Band keptBand;
    bool keptSignaturesValid = false;
    std::vector<uint64_t> keptSignatures;
    std::vector<size_t> samples;                       // byte offsets in a row of the band
    std::vector<uint64_t> beforeSignatures;            // one per row of the band
    std::vector<std::pair<uint64_t, int32_t>> sorted;  // (signature, row), for look-ups
    std::vector<int32_t> votes;
    std::vector<int32_t> voters;  // per distance, the last new row that voted for it
};
