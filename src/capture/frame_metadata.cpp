#include "capture/frame_metadata.h"

namespace {

// Grows `buffer` to hold at least `bytes` bytes; never shrinks it.
template <typename T>
void Reserve(std::vector<T>& buffer, UINT bytes) {
    const size_t needed = (static_cast<size_t>(bytes) + sizeof(T) - 1) / sizeof(T);
    if (buffer.size() < needed) {
        buffer.resize(needed);
    }
}

template <typename T>
UINT BufferBytes(const std::vector<T>& buffer) {
    return static_cast<UINT>(buffer.size() * sizeof(T));
}

// One metadata call into `buffer`; `count` is how many rectangles it wrote.
template <typename T, typename Get>
bool ReadRects(std::vector<T>& buffer, size_t& count, Get get) {
    UINT used = 0;
    if (FAILED(get(BufferBytes(buffer), buffer.data(), &used)) || used > BufferBytes(buffer)) {
        return false;
    }
    count = used / sizeof(T);
    return true;
}

// Adds the upright rows of `rect`; an empty one changes nothing. False for
// a reversed rectangle or one that leaves the image.
bool AddRows(const RECT& rect, const Orientation& orientation, std::vector<RowSpan>& rows) {
    const bool empty = rect.left == rect.right || rect.top == rect.bottom;
    if (empty && rect.left <= rect.right && rect.top <= rect.bottom) {
        return true;
    }
    if (!orientation.Holds(rect)) {
        return false;
    }
    rows.push_back(orientation.UprightRows(rect));
    return true;
}

}  // namespace

bool FrameMetadata::ChangedRows(IDXGIOutputDuplication* duplication, UINT totalSize, const Orientation& orientation,
                                std::vector<RowSpan>& rows) {
    rows.clear();
    moveCount = 0;
    dirtyCount = 0;
    if (totalSize == 0 || totalSize > kMaxBytes) {
        return false;
    }
    Reserve(moves, totalSize);
    Reserve(dirty, totalSize);
    if (!ReadMoves(duplication, moveCount) || !ReadDirty(duplication, dirtyCount)) {
        moveCount = 0;
        dirtyCount = 0;
        return false;
    }
    // The desktop image already has the moves applied: only where they
    // land changed, as far as this frame's copy is concerned.
    for (size_t i = 0; i < moveCount; ++i) {
        if (!AddRows(moves[i].DestinationRect, orientation, rows)) {
            moveCount = dirtyCount = 0;
            return false;
        }
    }
    for (size_t i = 0; i < dirtyCount; ++i) {
        if (!AddRows(dirty[i], orientation, rows)) {
            moveCount = dirtyCount = 0;
            return false;
        }
    }
    MergeRows(rows);
    // A present with nothing named changed is not a claim to rely on.
    return !rows.empty();
}

bool FrameMetadata::UprightMoves(const Orientation& orientation, std::vector<MoveRect>& out) const {
    out.clear();
    for (size_t i = 0; i < moveCount; ++i) {
        const RECT& to = moves[i].DestinationRect;
        const POINT& from = moves[i].SourcePoint;
        // The destination is known to lie within the image; a source
        // beyond it, or past what LONG holds, is not to be trusted.
        const int64_t fromRight = int64_t{from.x} + (to.right - to.left);
        const int64_t fromBottom = int64_t{from.y} + (to.bottom - to.top);
        if (to.left == to.right || to.top == to.bottom) {
            continue;
        }
        if (from.x < 0 || from.y < 0 || fromRight > orientation.ImageWidth() ||
            fromBottom > orientation.ImageHeight()) {
            out.clear();
            return false;
        }
        const RECT source{from.x, from.y, static_cast<LONG>(fromRight), static_cast<LONG>(fromBottom)};
        const RECT uprightTo = orientation.UprightRect(to);
        const RECT uprightFrom = orientation.UprightRect(source);
        out.push_back(MoveRect{static_cast<int32_t>(uprightFrom.left), static_cast<int32_t>(uprightFrom.top),
                               static_cast<int32_t>(uprightTo.left), static_cast<int32_t>(uprightTo.top),
                               static_cast<int32_t>(uprightTo.right - uprightTo.left),
                               static_cast<int32_t>(uprightTo.bottom - uprightTo.top)});
    }
    return !out.empty();
}

bool FrameMetadata::ReadMoves(IDXGIOutputDuplication* duplication, size_t& count) {
    return ReadRects(moves, count, [duplication](UINT size, DXGI_OUTDUPL_MOVE_RECT* buffer, UINT* used) {
        return duplication->GetFrameMoveRects(size, buffer, used);
    });
}

bool FrameMetadata::ReadDirty(IDXGIOutputDuplication* duplication, size_t& count) {
    return ReadRects(dirty, count, [duplication](UINT size, RECT* buffer, UINT* used) {
        return duplication->GetFrameDirtyRects(size, buffer, used);
    });
}
