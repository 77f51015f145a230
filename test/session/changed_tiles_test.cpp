#include <algorithm>
#include <random>

#include "test/session/session_fixture.h"

namespace {

// Tiles as comparable values: place, size and bytes.
std::vector<std::vector<int32_t>> Places(const std::vector<Tile>& tiles) {
    std::vector<std::vector<int32_t>> places;
    for (const Tile& tile : tiles) {
        places.push_back({tile.x, tile.y, tile.width, tile.height});
    }
    return places;
}

std::vector<std::vector<uint8_t>> Bytes(const std::vector<Tile>& tiles) {
    std::vector<std::vector<uint8_t>> bytes;
    for (const Tile& tile : tiles) {
        bytes.push_back(tile.data);
    }
    return bytes;
}

// Repaints or faintly changes random rectangles of a picture and names
// them as the platform's dirty rectangles.
struct Painter {
    std::mt19937 random{77};

    int32_t Between(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); }

    std::vector<RECT> Paint(std::vector<uint8_t>& pixels, int32_t width, int32_t height) {
        std::vector<RECT> dirty;
        for (int32_t n = Between(1, 3); n > 0; --n) {
            const int32_t w = Between(1, 60), h = Between(1, 40);
            const int32_t x = Between(0, width - w);
            // Often just either side of the boundary between rows of tiles.
            const int32_t edge = std::min(height - h, Between(0, 1) == 0 ? 127 : 128);
            const int32_t y = Between(0, 2) == 0 ? edge : Between(0, height - h);
            const bool faint = Between(0, 1) == 0;
            for (int32_t j = y; j < y + h; ++j) {
                for (size_t i = (static_cast<size_t>(j) * width + x) * 4; i < (static_cast<size_t>(j) * width + x + w) * 4;
                     ++i) {
                    pixels[i] = faint ? static_cast<uint8_t>(pixels[i] ^ 1) : static_cast<uint8_t>(Between(0, 199));
                }
            }
            dirty.push_back(RECT{x, y, x + w, y + h});
        }
        return dirty;
    }
};

}  // namespace

// A session that tells its encoder which rows the capture rewrote sends
// what an encoder testing every tile of the whole picture sends, through
// pointer-only frames and a restart.
TEST_F(SessionTest, SendsTheTilesOfAWholeFrameTest) {
    std::vector<uint8_t> pixels = Pixels(3);
    Painter painter;
    std::unique_ptr<TileEncoder> everyTile;
    for (int f = 0; f < 400; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        if (f % 200 == 0) {
            ASSERT_TRUE(session->Start(CaptureRequest{}, SessionOptions{}));
            everyTile = std::make_unique<TileEncoder>(kWidth, kHeight, 128, 1);
        }
        const bool pointerOnly = f % 7 == 3;
        if (pointerOnly) {
            tp::QueueFrame(pixels, 0);
            tp::SetPointer(f % kWidth, 5, true);
        } else {
            const std::vector<RECT> dirty = painter.Paint(pixels, kWidth, kHeight);
            tp::QueueFrame(pixels, f + 1);
            if (f % 200 != 0) {
                tp::SetDirtyRects(dirty);
            }
        }
        std::vector<Tile> expected;
        if (!pointerOnly || everyTile->FrameCount() < 5) {
            expected = everyTile->EncodeFrame(pixels.data());
        }
        const std::optional<SessionFrame> frame = session->NextFrame();
        const std::vector<Tile> sent = frame ? frame->tiles : std::vector<Tile>{};
        ASSERT_EQ(Places(sent), Places(expected));
        ASSERT_EQ(Bytes(sent), Bytes(expected));
    }
    TakeLines();
}
