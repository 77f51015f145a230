#pragma once

#include <vector>

#include "capture/orientation.h"
#include "common/move_rect.h"
#include "common/row_span.h"
#include "platform/dxgi.h"

// The move and dirty rectangles of an acquired frame, turned into the
// upright rows they change. Keeps its buffers from frame to frame.
class FrameMetadata {
public:
    // The most metadata a frame may announce: some 40,000 rectangles, far
    // more than a desktop presents at once, and a bound on the buffers an
    // announcement can make this allocate.
    static constexpr UINT kMaxBytes = 1 << 20;

    // Fills `rows` (sorted, merged) from the frame that `duplication` holds,
    // whose frame information announced `totalSize` bytes of metadata.
    // False whenever they cannot be trusted to name every change: no
    // metadata, more of it announced than kMaxBytes, a call that fails
    // (E_NOTIMPL included), rectangles that do not fit the buffer, a
    // rectangle outside the image or reversed, or none at all. Whatever
    // the platform hands over, `rows` stays within the upright frame.
    bool ChangedRows(IDXGIOutputDuplication* duplication, UINT totalSize, const Orientation& orientation,
                     std::vector<RowSpan>& rows);

    // The last successful ChangedRows call's move rectangles, in order, as
    // upright moves; false, with `out` empty, when there were none or one
    // whose source lies outside the image.
    bool UprightMoves(const Orientation& orientation, std::vector<MoveRect>& out) const;
    // The last successful ChangedRows call's dirty rectangles, in image
    // coordinates, each within the image or empty.
    const RECT* DirtyRects() const { return dirty.data(); }
    size_t DirtyCount() const { return dirtyCount; }
    size_t MoveCount() const { return moveCount; }

private:
    bool ReadMoves(IDXGIOutputDuplication* duplication, size_t& count);
    bool ReadDirty(IDXGIOutputDuplication* duplication, size_t& count);

    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
    std::vector<RECT> dirty;
    size_t moveCount = 0;
    size_t dirtyCount = 0;
};
