#include <atomic>
#include <new>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/compression_pool.h"
#include "encoder/thread_count.h"
#include "encoder/tile_encoder.h"
#include "encoder_test_support.h"

namespace {

// ---------------------------------------------------------------- the pool

// Every item of every batch runs exactly once, on a compressor of the pool,
// whatever the batch's size against the pool's.
TEST(CompressionPool, RunsEveryItemOnceWithAnOpenCompressor) {
    ScopedTurboJpegFaults faults;
    for (int32_t threads : {1, 2, 5}) {
        CompressionPool pool(threads);
        ASSERT_EQ(pool.Size(), threads);
        for (size_t items : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{5}, size_t{6}, size_t{300}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << items << " items");
            std::vector<std::atomic<int>> runs(items);
            std::atomic<bool> allOpen{true};
            pool.Run(items, [&](JpegCompressor* compressor, size_t i) {
                if (compressor == nullptr || !compressor->Opened()) allOpen = false;
                ++runs[i];
            });
            for (size_t i = 0; i < items; ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
            EXPECT_TRUE(allOpen.load());
        }
    }
}

// A throwing item does not stop the others; its exception reaches the
// caller once the batch is over, and the pool goes on working.
TEST(CompressionPool, RethrowsAnItemsExceptionAfterTheBatch) {
    ScopedTurboJpegFaults faults;
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        CompressionPool pool(threads);
        std::vector<std::atomic<int>> runs(64);
        EXPECT_THROW(pool.Run(runs.size(),
                              [&](JpegCompressor*, size_t i) {
                                  ++runs[i];
                                  if (i % 10 == 3) throw std::runtime_error("item failed");
                              }),
                     std::runtime_error);
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
        std::atomic<int> later{0};
        pool.Run(10, [&](JpegCompressor*, size_t) { ++later; });
        EXPECT_EQ(later.load(), 10);
    }
}

TEST(CompressionPool, WithoutCompressorsRunsTheItemsWithNone) {
    ScopedTurboJpegFaults faults;
    faults->failInit = true;
    CompressionPool pool(4);
    EXPECT_EQ(pool.Size(), 0);
    EXPECT_EQ(pool.RunAlone([](JpegCompressor* compressor) { return compressor; }), nullptr);
    std::vector<int> seen;
    pool.Run(3, [&](JpegCompressor* compressor, size_t i) {
        EXPECT_EQ(compressor, nullptr);
        seen.push_back(int(i));
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

// ---------------------------------------------------------------- thread count

// Sets an environment variable for the scope, restoring it on every path.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name(name) {
        if (const char* old = std::getenv(name)) previous = old;
        Set(value);
    }
    ~ScopedEnvironment() { Set(previous ? previous->c_str() : nullptr); }

private:
    void Set(const char* value) {
#ifdef _WIN32
        _putenv_s(name, value != nullptr ? value : "");
#else
        if (value != nullptr) setenv(name, value, 1); else unsetenv(name);
#endif
    }
    const char* name;
    std::optional<std::string> previous;
};

int32_t DefaultThreads() {
    return std::clamp(int32_t(std::thread::hardware_concurrency()), 1, kDefaultThreadCap);
}

TEST(CompressionThreads, ComeFromTheCallerTheEnvironmentOrTheCores) {
    struct Case {
        const char* environment;  // null: unset
        int32_t requested;
        size_t tiles;
        int32_t expected;  // 0: the default
    };
    const Case cases[] = {
        {nullptr, 0, 135, 0},  {nullptr, -3, 135, 0}, {nullptr, 3, 135, 3},
        {"2", 0, 135, 2},      {"2", 5, 135, 5},      {"1", 0, 135, 1},
        {"0", 0, 135, 0},      {"-4", 0, 135, 0},     {"three", 0, 135, 0},
        {"4x", 0, 135, 0},     {"", 0, 135, 0},       {"100000", 0, 135, kMaxThreads},
        {nullptr, 100000, 135, kMaxThreads},          {"6", 0, 4, 4},
        {nullptr, 12, 1, 1},   {nullptr, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "QUILLMERE_THREADS=" << (c.environment ? c.environment : "(unset)")
                                        << ", requested " << c.requested << ", " << c.tiles << " tiles");
        ScopedEnvironment environment(kThreadsVariable, c.environment);
        const int32_t expected = c.expected != 0 ? c.expected : std::min<int32_t>(DefaultThreads(), int32_t(c.tiles));
        EXPECT_EQ(CompressionThreads(c.requested, c.tiles), std::max(expected, 1));
    }
}

TEST(CompressionThreads, TheEncoderRunsAsManyAsItIsGiven) {
    ScopedTurboJpegFaults faults;
    ScopedEnvironment environment(kThreadsVariable, "3");
    EXPECT_EQ(MakeEncoder(1920, 1080, 128)->Threads(), 3);
    EXPECT_EQ(MakeEncoder(1920, 1080, 128, 5)->Threads(), 5);
    EXPECT_EQ(MakeEncoder(200, 100, 128, 5)->Threads(), 2) << "no more threads than tiles";
}

// ---------------------------------------------------------------- the encoder on the pool

// A 1000 x 600 frame (8 x 5 tiles, partial ones at the right and bottom):
// the burst, a change to a handful of tiles and a refresh give the same
// tiles, in the same order, with the same bytes, at every thread count.
TEST(ParallelCompression, SameTilesAtEveryThreadCount) {
    ScopedTurboJpegFaults faults;
    const Frame base = Frame::Patterned(1000, 600);
    Frame changed = base;
    for (int32_t y = 100; y < 400; ++y)
        for (int32_t x = 300; x < 700; x += 2) changed.At(x, y)[1] ^= 0xFF;

    auto run = [&](int32_t threads) {
        std::unique_ptr<TileEncoder> encoder = MakeEncoder(1000, 600, 128, threads);
        EXPECT_EQ(encoder->Threads(), threads);
        std::vector<std::vector<Tile>> frames;
        LoggedText([&] {
            frames.push_back(encoder->EncodeFrame(base.pixels.data()));
            for (int i = 0; i < 4; ++i) encoder->EncodeFrame(base.pixels.data());
            frames.push_back(encoder->EncodeFrame(changed.pixels.data()));
            frames.push_back(encoder->EncodeRefresh(changed.pixels.data(), 90));
        });
        return frames;
    };
    const std::vector<std::vector<Tile>> one = run(1);
    ASSERT_EQ(one[0].size(), 40u);
    ASSERT_GT(one[1].size(), 4u);
    ASSERT_EQ(one[2].size(), 40u);
    for (int32_t threads = 2; threads <= 8; ++threads) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const std::vector<std::vector<Tile>> many = run(threads);
        for (size_t f = 0; f < one.size(); ++f) EXPECT_TRUE(TileValues(many[f]) == TileValues(one[f])) << "frame " << f;
    }
}

// Each thread needs its own handle: those that cannot be opened leave fewer
// threads, with the same one start-up line and the same tiles.
TEST(ParallelCompression, HandlesThatCannotBeOpenedMeanFewerThreads) {
    ScopedTurboJpegFaults faults;
    const Frame frame = Frame::Patterned(640, 256);
    const std::vector<Tile> expected = MakeEncoder(640, 256, 128, 1)->EncodeFrame(frame.pixels.data());
    for (int openable : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << openable << " handles can be opened");
        faults->Reset();
        faults->openableHandles = openable;
        std::unique_ptr<TileEncoder> encoder;
        const std::string opening =
            LoggedText([&] { encoder = std::make_unique<TileEncoder>(640, 256, 128, 6); });
        EXPECT_EQ(opening, "[TileEncoder] libjpeg-turbo Initialized Successfully\n");
        EXPECT_EQ(encoder->Threads(), openable);
        EXPECT_TRUE(TileValues(encoder->EncodeFrame(frame.pixels.data())) == TileValues(expected));
    }
}

// Running out of memory in one tile's work, on whichever thread: the frame
// fails as a whole, its tiles still count as sent, and the encoder carries on.
TEST(ParallelCompression, AnExceptionInATilesWorkReachesTheCaller) {
    ScopedTurboJpegFaults faults;
    const Frame frame = Frame::Patterned(640, 256);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::unique_ptr<TileEncoder> encoder = MakeEncoder(640, 256, 128, threads);
        faults->throwingSources = {frame.At(256, 0), frame.At(0, 128)};
        EXPECT_THROW(encoder->EncodeFrame(frame.pixels.data()), std::bad_alloc);
        EXPECT_EQ(encoder->FrameCount(), 0);
        EXPECT_TRUE(encoder->RefreshPending());

        faults->throwingSources.clear();
        LoggedText([&] { EXPECT_EQ(encoder->EncodeFrame(frame.pixels.data()).size(), 10u); });
        EXPECT_EQ(encoder->EncodeRefresh(frame.pixels.data(), 90).size(), 10u);
    }
}

}  // namespace

// Encoders of several outputs share one pool, each calling from its own
// capture thread: every batch is run whole, each item once, and no two
// callers use the caller's compressor at once.
TEST(CompressionPool, SeveralCallersTakeTurns) {
    CompressionPool pool(4);
    constexpr int kCallers = 3;
    constexpr int kBatches = 200;
    std::atomic<int> inAlone{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> callers;
    std::vector<int> wrong(kCallers, 0);
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int b = 0; b < kBatches; ++b) {
                std::vector<std::atomic<int>> runs(17);
                pool.Run(runs.size(), [&](JpegCompressor*, size_t i) { ++runs[i]; });
                for (const std::atomic<int>& run : runs) {
                    wrong[c] += run.load() != 1;
                }
                pool.RunAlone([&](JpegCompressor*) {
                    if (inAlone.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    std::this_thread::yield();
                    inAlone.fetch_sub(1);
                    return 0;
                });
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kCallers, 0));
    EXPECT_FALSE(overlapped.load());
}
