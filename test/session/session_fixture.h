#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/capture_session.h"
#include "test/session/fake_clock.h"
#include "test/support/captured_log.h"
#include "test/support/test_desktop_conditions.h"
#include "test/support/test_platform.h"

namespace tp = test_platform;

// A fresh test platform with one output, a session over it, and the lines
// it logs.
class SessionTest : public ::testing::Test {
public:
    static constexpr UINT kWidth = 300;  // tiles: 3 columns (the last 44 wide) ...
    static constexpr UINT kHeight = 200;  // ... and 2 rows (the last 72 high)
    static constexpr size_t kTiles = 6;

protected:

    void SetUp() override {
        tp::Reset();
        UseDesktopConditions(&tp::Desktop());
        SingleOutput(kWidth, kHeight);
        session = std::make_unique<CaptureSession>(clock, platformMutex);
    }

    void TearDown() override {
        session.reset();
        UseDesktopConditions(nullptr);
    }

    static void SingleOutput(UINT width, UINT height) {
        const int a = tp::AddAdapter(L"Adapter");
        tp::AddOutput(a, RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)}, width, height);
    }

    static std::vector<uint8_t> Pixels(uint32_t seed, UINT width = kWidth, UINT height = kHeight) {
        return tp::PatternPixels(width, height, seed);
    }

    // Starts with `options` and takes the five burst frames of one picture.
    void StartPastBurst(const SessionOptions& options, const std::vector<uint8_t>& pixels) {
        ASSERT_TRUE(session->Start(CaptureRequest{}, options));
        for (int i = 1; i <= 5; ++i) {
            tp::QueueFrame(pixels, i);
            ASSERT_TRUE(session->NextFrame().has_value()) << "burst frame " << i;
        }
    }

    // The lines logged since the last call, without their newlines.
    std::vector<std::string> TakeLines() { return log.Take(); }

    // Moves the session's clock on, as if the test had slept.
    void Advance(int ms) { clock.Advance(std::chrono::milliseconds(ms)); }

    // Waits (up to a few seconds of real time) for another thread of the
    // session to make `condition` true; true once it is.
    template <typename Condition>
    static bool Eventually(Condition condition) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    CapturedLog log;
    FakeClock clock;
    std::mutex platformMutex;
    std::unique_ptr<CaptureSession> session;
};

// "x,y" of each tile, in order.
inline std::vector<std::string> TilePlaces(const SessionFrame& frame) {
    std::vector<std::string> places;
    for (const Tile& tile : frame.tiles) {
        places.push_back(std::to_string(tile.x) + "," + std::to_string(tile.y));
    }
    return places;
}
