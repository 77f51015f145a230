// Tile encoder benchmarks. Each encoder figure is measured beside a
// reference in the same run and the ratios are printed at the end:
//   unchanged frame  vs memcmp of exactly the bytes the change test samples
//   one changed tile vs that memcmp plus bare tjCompress2 of the tile
//   burst frame      vs bare tjCompress2 of every tile straight from the frame
//   CompressTile     vs bare tjCompress2 of the same tile as B, G, R, X
//   in-place B, G, R, X compression of every tile vs the old copy + RGB path
// These run the encoder on one thread and compare the fastest repetition's
// CPU time (steadier than wall time on a shared machine). Then, by wall time:
//   a whole-screen change at 1, 2, 4, 8 threads and the default vs 1 thread
//   a refresh of a still desktop vs memcmp of the whole frame and vs one
//     whole-screen change; a refresh after a whole-screen change vs the same
// The encoder's own console lines are sent to /dev/null while it runs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "allocation_count.h"
#include "desktop_picture.h"
#include "test/encoder/bgra_to_rgb.h"
#include "encoder/thread_count.h"
#include "encoder/tile_encoder.h"

namespace {

constexpr int32_t kTileSize = 128;

struct Rect {
    int32_t x, y, w, h;
};

std::vector<Rect> Grid(int32_t width, int32_t height) {
    std::vector<Rect> tiles;
    for (int32_t y = 0; y < height; y += kTileSize)
        for (int32_t x = 0; x < width; x += kTileSize)
            tiles.push_back({x, y, std::min(kTileSize, width - x), std::min(kTileSize, height - y)});
    return tiles;
}

struct Screen {
    int32_t width, height;
    std::vector<uint8_t> frame;     // the desktop picture
    std::vector<uint8_t> copy;      // an equal copy, for the memcmp reference
    std::vector<uint8_t> changed;   // the picture with one tile changed
    std::vector<uint8_t> inverted;  // every tile changed: the picture in inverted colours
    Rect changedTile;
    std::vector<Rect> tiles;

    Screen(int32_t w, int32_t h) : width(w), height(h), frame(DesktopPicture(w, h)), tiles(Grid(w, h)) {
        copy = frame;
        changed = frame;
        inverted = frame;
        for (uint8_t& b : inverted) b = uint8_t(255 - b);
        // A selection highlight across a tile of text in the first window.
        changedTile = {3 * kTileSize, 3 * kTileSize, kTileSize, kTileSize};
        for (int32_t y = changedTile.y + 20; y < changedTile.y + 60; ++y) {
            uint8_t* p = &changed[(size_t(y) * w + changedTile.x) * 4];
            for (int32_t i = 0; i < kTileSize * 4; ++i) p[i] = uint8_t(255 - p[i]);
        }
    }
    const uint8_t* At(const std::vector<uint8_t>& pixels, const Rect& r) const {
        return pixels.data() + (size_t(r.y) * width + r.x) * 4;
    }
};

Screen& GetScreen(int32_t w, int32_t h) {
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Screen>> screens;
    auto& s = screens[{w, h}];
    if (!s) s = std::make_unique<Screen>(w, h);
    return *s;
}

std::unique_ptr<TileEncoder> EncoderAfterBurst(const Screen& s, int32_t threads = 1) {
    auto encoder = std::make_unique<TileEncoder>(s.width, s.height, kTileSize, threads);
    for (int i = 0; i < 5; ++i) encoder->EncodeFrame(s.frame.data());
    return encoder;
}

// memcmp over exactly what the change test reads: rows 0, 4, 8, ... of every
// tile, the whole chunks of each row.
int MemcmpSampled(const Screen& s, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int differences = 0;
    for (const Rect& t : s.tiles) {
        const size_t bytes = size_t(t.w / 4) * 16;
        for (int32_t j = 0; j < t.h; j += 4) {
            const size_t at = (size_t(t.y + j) * s.width + t.x) * 4;
            differences += std::memcmp(a.data() + at, b.data() + at, bytes) != 0;
        }
    }
    return differences;
}

// The same bytes, one memcmp per sampled frame row (every tile here is a
// whole number of chunks wide, so each sampled row is one run).
int MemcmpSampledRows(const Screen& s, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int differences = 0;
    const size_t bytes = size_t(s.width / 4) * 16;
    for (int32_t y = 0; y < s.height; ++y) {
        if ((y % kTileSize) % 4 != 0) continue;
        differences += std::memcmp(a.data() + size_t(y) * s.width * 4, b.data() + size_t(y) * s.width * 4, bytes) != 0;
    }
    return differences;
}

// Bare compression of one tile straight from the frame: B, G, R, X input at
// the frame's pitch, the encoder's settings, TurboJPEG's own output buffer.
size_t BareCompress(tjhandle h, const uint8_t* tile, int32_t w, int32_t h2, int32_t pitch) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(h, tile, w, pitch, h2, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 70, TJFLAG_FASTDCT);
    tjFree(jpeg);
    return size;
}

// ---------------------------------------------------------------- 1. unchanged

void Unchanged(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    auto encoder = EncoderAfterBurst(s);
    for (auto _ : state) {
        std::vector<Tile> tiles = encoder->EncodeFrame(s.frame.data());
        benchmark::DoNotOptimize(tiles.data());
        if (!tiles.empty()) state.SkipWithError("an unchanged frame emitted tiles");
    }
}

void RefMemcmpSampled(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    for (auto _ : state) benchmark::DoNotOptimize(MemcmpSampled(s, s.frame, s.copy));
}

void RefMemcmpSampledRows(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    for (auto _ : state) benchmark::DoNotOptimize(MemcmpSampledRows(s, s.frame, s.copy));
}

// ---------------------------------------------------------------- 2. one tile, burst

void OneChangedTile(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    auto encoder = EncoderAfterBurst(s);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        std::vector<Tile> tiles = encoder->EncodeFrame(flip ? s.changed.data() : s.frame.data());
        if (tiles.size() != 1) state.SkipWithError("expected exactly one tile");
        benchmark::DoNotOptimize(tiles.data());
    }
}

void RefOneChangedTile(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    tjhandle handle = tjInitCompress();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const std::vector<uint8_t>& pixels = flip ? s.changed : s.frame;
        benchmark::DoNotOptimize(MemcmpSampled(s, pixels, s.copy));
        const Rect& t = s.changedTile;
        benchmark::DoNotOptimize(BareCompress(handle, s.At(pixels, t), t.w, t.h, s.width * 4));
    }
    tjDestroy(handle);
}

void BurstFrame(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    std::unique_ptr<TileEncoder> encoder;
    for (auto _ : state) {
        if (!encoder || encoder->FrameCount() == 5) {
            state.PauseTiming();
            encoder.reset();
            encoder = std::make_unique<TileEncoder>(s.width, s.height, kTileSize, 1);
            state.ResumeTiming();
        }
        std::vector<Tile> tiles = encoder->EncodeFrame(s.frame.data());
        benchmark::DoNotOptimize(tiles.data());
    }
}

void RefBareCompressAllTiles(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    tjhandle handle = tjInitCompress();
    for (auto _ : state) {
        for (const Rect& t : s.tiles) {
            benchmark::DoNotOptimize(BareCompress(handle, s.At(s.frame, t), t.w, t.h, s.width * 4));
        }
    }
    tjDestroy(handle);
}

// ---------------------------------------------------------------- 3. one tile

// A 128 x 128 tile of text on a window body, from the 1920 x 1080 picture.
std::vector<uint8_t> SampleTile() {
    const Screen& s = GetScreen(1920, 1080);
    const Rect t = s.changedTile;
    std::vector<uint8_t> tile;
    for (int32_t j = 0; j < t.h; ++j) {
        const uint8_t* row = s.At(s.frame, {t.x, t.y + j, t.w, 1});
        tile.insert(tile.end(), row, row + t.w * 4);
    }
    return tile;
}

void CompressTile128(benchmark::State& state) {
    const std::vector<uint8_t> tile = SampleTile();
    TileEncoder encoder(kTileSize, kTileSize, kTileSize, 1);
    for (auto _ : state) {
        std::vector<uint8_t> out;
        encoder.CompressTile(tile.data(), kTileSize, kTileSize, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void RefBareCompressTile128(benchmark::State& state) {
    const std::vector<uint8_t> tile = SampleTile();
    tjhandle handle = tjInitCompress();
    for (auto _ : state) benchmark::DoNotOptimize(BareCompress(handle, tile.data(), kTileSize, kTileSize, 0));
    tjDestroy(handle);
}

template <void (*Convert)(const uint8_t*, uint8_t*, size_t)>
void ConvertTile128(benchmark::State& state) {
    const std::vector<uint8_t> tile = SampleTile();
    std::vector<uint8_t> rgb(size_t(kTileSize) * kTileSize * 3);
    for (auto _ : state) {
        Convert(tile.data(), rgb.data(), size_t(kTileSize) * kTileSize);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
}

// The way tiles were compressed before: each copied out of the frame,
// converted to R, G, B, then compressed packed.
size_t CopyRgbCompress(tjhandle h, const Screen& s, const Rect& t, std::vector<uint8_t>& raw,
                       std::vector<uint8_t>& rgb) {
    const size_t rowBytes = size_t(t.w) * 4;
    raw.resize(rowBytes * t.h);
    rgb.resize(size_t(t.w) * t.h * 3);
    for (int32_t j = 0; j < t.h; ++j) std::memcpy(&raw[j * rowBytes], s.At(s.frame, {t.x, t.y + j, t.w, 1}), rowBytes);
    BgraToRgb(raw.data(), rgb.data(), size_t(t.w) * t.h);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(h, rgb.data(), t.w, 0, t.h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 70, TJFLAG_FASTDCT);
    tjFree(jpeg);
    return size;
}

void RefCopyRgbAllTiles(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    tjhandle handle = tjInitCompress();
    std::vector<uint8_t> raw, rgb;
    for (auto _ : state) {
        for (const Rect& t : s.tiles) benchmark::DoNotOptimize(CopyRgbCompress(handle, s, t, raw, rgb));
    }
    tjDestroy(handle);
}

// ---------------------------------------------------------------- 4. threads, refresh

// Every tile changes every frame: the desktop and its inverse in turn.
// `sampledRecord`: with the record a session without refresh keeps, the
// sampled rows of each sent tile only.
void WholeScreenChanges(benchmark::State& state, int32_t w, int32_t h, int32_t threads, bool sampledRecord) {
    const Screen& s = GetScreen(w, h);
    auto encoder = std::make_unique<TileEncoder>(s.width, s.height, kTileSize, threads);
    if (sampledRecord) encoder->RecordSampledRowsOnly();
    for (int i = 0; i < 5; ++i) encoder->EncodeFrame(s.frame.data());
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        std::vector<Tile> tiles = encoder->EncodeFrame(flip ? s.inverted.data() : s.frame.data());
        if (tiles.size() != s.tiles.size()) state.SkipWithError("expected every tile");
        benchmark::DoNotOptimize(tiles.data());
    }
}

void WholeScreenChange(benchmark::State& state, int32_t w, int32_t h, int32_t threads) {
    WholeScreenChanges(state, w, h, threads, false);
}

void WholeScreenChangeSampledRecord(benchmark::State& state, int32_t w, int32_t h) {
    WholeScreenChanges(state, w, h, 0, true);
}

// A still desktop whose tiles have all been refreshed: only the exact
// comparison runs.
void RefreshStill(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    auto encoder = EncoderAfterBurst(s, 0);
    encoder->EncodeRefresh(s.frame.data(), 90);
    for (auto _ : state) {
        std::vector<Tile> tiles = encoder->EncodeRefresh(s.frame.data(), 90);
        if (!tiles.empty()) state.SkipWithError("a still desktop refreshed tiles");
        benchmark::DoNotOptimize(tiles.data());
    }
}

// Every tile differs from what was last sent: the whole screen at q90, 4:4:4.
void RefreshWholeScreen(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    auto encoder = EncoderAfterBurst(s, 0);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        std::vector<Tile> tiles = encoder->EncodeRefresh(flip ? s.inverted.data() : s.frame.data(), 90);
        if (tiles.size() != s.tiles.size()) state.SkipWithError("expected every tile");
        benchmark::DoNotOptimize(tiles.data());
    }
}

void RefMemcmpFrame(benchmark::State& state, int32_t w, int32_t h) {
    const Screen& s = GetScreen(w, h);
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(s.frame.data(), s.copy.data(), s.frame.size()));
}

// ---------------------------------------------------------------- 5. allocations

// Heap allocations per tile of whole-screen changes on `threads` threads
// (the burst's and the set-up's excluded), against bare tjCompress2 of the
// same tiles, each with TurboJPEG's own output buffer.
struct AllocationFigures {
    double encoder = 0;
    double bare = 0;
};

AllocationFigures AllocationsPerTile(int32_t w, int32_t h, int32_t threads) {
    const Screen& s = GetScreen(w, h);
    constexpr int kFrames = 20;
    AllocationFigures figures;
    {
        auto encoder = EncoderAfterBurst(s, threads);
        encoder->EncodeFrame(s.inverted.data());  // the buffers of the steady state
        const uint64_t before = allocation_count::Allocations();
        size_t tiles = 0;
        for (int i = 0; i < kFrames; ++i) {
            tiles += encoder->EncodeFrame(i % 2 == 0 ? s.frame.data() : s.inverted.data()).size();
        }
        figures.encoder = double(allocation_count::Allocations() - before) / double(tiles);
    }
    tjhandle handle = tjInitCompress();
    const uint64_t before = allocation_count::Allocations();
    for (int i = 0; i < kFrames; ++i) {
        for (const Rect& t : s.tiles) {
            benchmark::DoNotOptimize(BareCompress(handle, s.At(i % 2 == 0 ? s.frame : s.inverted, t), t.w, t.h, s.width * 4));
        }
    }
    figures.bare = double(allocation_count::Allocations() - before) / double(kFrames * s.tiles.size());
    tjDestroy(handle);
    return figures;
}

// ---------------------------------------------------------------- reporting

// Writes the benchmark report through a stdio stream of its own, so that
// standard output can go to /dev/null while the encoder prints its lines.
class FileBuf : public std::streambuf {
public:
    explicit FileBuf(FILE* f) : file(f) {}

protected:
    int overflow(int c) override { return c == EOF ? 0 : std::fputc(c, file); }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return std::streamsize(std::fwrite(s, 1, size_t(n), file));
    }
    int sync() override { return std::fflush(file); }

private:
    FILE* file;
};

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Keeps only the "min" aggregate of each benchmark: the fastest repetition,
// since interference from other work only ever adds time. Prints no table:
// the ratio lines at the end carry every figure beside its reference.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min") continue;
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            cpuSeconds[run.run_name.function_name] = run.GetAdjustedCPUTime() / unit;
            realSeconds[run.run_name.function_name] = run.GetAdjustedRealTime() / unit;
        }
    }
    // The fastest repetition's CPU time, for work on one thread.
    double Best(const std::string& name) const { return Find(cpuSeconds, name); }
    // The fastest repetition's wall time, for work spread over threads.
    double BestWall(const std::string& name) const { return Find(realSeconds, name); }

private:
    static double Find(const std::map<std::string, double>& seconds, const std::string& name) {
        auto it = seconds.find(name);
        return it == seconds.end() ? 0 : it->second;
    }
    std::map<std::string, double> cpuSeconds;
    std::map<std::string, double> realSeconds;
};

std::string SizeName(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

// 0: the default, from the cores.
constexpr int32_t kThreadCounts[] = {1, 2, 4, 8, 0};

int main(int argc, char** argv) {
    const std::pair<int32_t, int32_t> sizes[] = {{1920, 1080}, {3840, 2160}};
    for (const auto& size : sizes) {
        const int32_t w = size.first, h = size.second;
        const std::string n = "/" + SizeName(w, h);
        benchmark::RegisterBenchmark(("Unchanged" + n).c_str(), Unchanged, w, h)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark(("RefMemcmpSampled" + n).c_str(), RefMemcmpSampled, w, h)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark(("RefMemcmpSampledRows" + n).c_str(), RefMemcmpSampledRows, w, h)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark(("OneChangedTile" + n).c_str(), OneChangedTile, w, h)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark(("RefOneChangedTile" + n).c_str(), RefOneChangedTile, w, h)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark(("BurstFrame" + n).c_str(), BurstFrame, w, h)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark(("RefBareCompressAllTiles" + n).c_str(), RefBareCompressAllTiles, w, h)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
    }
    const int32_t fullHdW = 1920, fullHdH = 1080;
    const std::string fullHd = "/" + SizeName(fullHdW, fullHdH);
    benchmark::RegisterBenchmark(("RefCopyRgbAllTiles" + fullHd).c_str(), RefCopyRgbAllTiles, fullHdW, fullHdH)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
    for (int32_t threads : kThreadCounts) {
        benchmark::RegisterBenchmark(("WholeScreenChange" + fullHd + "/threads:" + std::to_string(threads)).c_str(),
                                     WholeScreenChange, fullHdW, fullHdH, threads)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
    }
    for (const auto& size : sizes) {
        const std::string n = "/" + SizeName(size.first, size.second);
        // By the CPU time of every thread: the copy it saves is spread over the pool.
        benchmark::RegisterBenchmark(("WholeScreenChangeSampledRecord" + n).c_str(), WholeScreenChangeSampledRecord,
                                     size.first, size.second)
            ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark(("WholeScreenChangeWholeRecord" + n).c_str(), WholeScreenChange, size.first,
                                     size.second, 0)
            ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->ComputeStatistics("min", Fastest);
    }
    benchmark::RegisterBenchmark(("RefreshStill" + fullHd).c_str(), RefreshStill, fullHdW, fullHdH)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", Fastest);
    benchmark::RegisterBenchmark(("RefMemcmpFrame" + fullHd).c_str(), RefMemcmpFrame, fullHdW, fullHdH)->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", Fastest);
    benchmark::RegisterBenchmark(("RefreshWholeScreen" + fullHd).c_str(), RefreshWholeScreen, fullHdW, fullHdH)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
    benchmark::RegisterBenchmark("CompressTile/128x128", CompressTile128)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
    benchmark::RegisterBenchmark("RefBareCompressTile/128x128", RefBareCompressTile128)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
    benchmark::RegisterBenchmark("BgraToRgbPlain/128x128", ConvertTile128<BgraToRgbPlain>)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
    if (HasSsse3()) {
        benchmark::RegisterBenchmark("BgraToRgbSsse3/128x128", ConvertTile128<BgraToRgbSsse3>)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
    }

    // Many short repetitions, shuffled among all benchmarks, so that a figure
    // and its reference see the same conditions; flags given on the command
    // line come later and win (the ratios need at least 2 repetitions).
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=12";
    char minTime[] = "--benchmark_min_time=0.05";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, minTime, interleave, aggregatesOnly});
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // Keep the real standard output for the report; silence the encoder.
    std::fflush(stdout);
    FILE* report = fdopen(dup(fileno(stdout)), "w");
    if (report == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    FileBuf buffer(report);
    std::ostream out(&buffer);

    RecordingReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto line = [&](const std::string& what, double t, double refSeconds, const std::string& refName,
                    const char* target) {
        if (t <= 0 || refSeconds <= 0) return;
        char text[256];
        std::snprintf(text, sizeof text, "ratio %-56s = %5.2f   (%.1f us vs %.1f us %s; target %s)\n", what.c_str(),
                      t / refSeconds, t * 1e6, refSeconds * 1e6, refName.c_str(), target);
        out << text;
    };
    auto ratio = [&](const std::string& what, const std::string& a, double refSeconds, const std::string& refName,
                     const char* target) { line(what, reporter.Best(a), refSeconds, refName, target); };
    auto wallRatio = [&](const std::string& what, const std::string& a, double refSeconds,
                         const std::string& refName, const char* target) {
        line(what, reporter.BestWall(a), refSeconds, refName, target);
    };
    for (const auto& size : sizes) {
        const std::string n = "/" + SizeName(size.first, size.second);
        ratio("unchanged frame" + n, "Unchanged" + n, reporter.Best("RefMemcmpSampled" + n), "memcmp sampled", "<= 1.50");
        ratio("unchanged frame, per-row memcmp" + n, "Unchanged" + n, reporter.Best("RefMemcmpSampledRows" + n),
              "memcmp sampled rows", "info");
        ratio("one changed tile" + n, "OneChangedTile" + n, reporter.Best("RefOneChangedTile" + n),
              "memcmp + one tjCompress2", "info");
        ratio("burst frame" + n, "BurstFrame" + n, reporter.Best("RefBareCompressAllTiles" + n),
              "bare tjCompress2 of all tiles", "<= 1.30");
    }
    ratio("in place BGRX, all tiles" + fullHd, "RefBareCompressAllTiles" + fullHd,
          reporter.Best("RefCopyRgbAllTiles" + fullHd), "copy + RGB + tjCompress2", "< 1.00");
    const std::string change = "WholeScreenChange" + fullHd + "/threads:";
    const double oneThread = reporter.BestWall(change + "1");
    for (int32_t threads : kThreadCounts) {
        if (threads == 1) continue;
        const std::string n = threads == 0 ? "default (" + std::to_string(CompressionThreads(0, 135)) + ")" : std::to_string(threads);
        wallRatio("whole-screen change" + fullHd + ", " + n + " threads", change + std::to_string(threads), oneThread, "1 thread", "info");
    }
    for (const auto& size : sizes) {
        const std::string n = "/" + SizeName(size.first, size.second);
        ratio("whole-screen change" + n + ", record of sampled rows, CPU", "WholeScreenChangeSampledRecord" + n,
              reporter.Best("WholeScreenChangeWholeRecord" + n), "whole record", "< 1.00");
    }
    const double wholeChange = reporter.BestWall(change + "0");
    wallRatio("refresh, still desktop" + fullHd, "RefreshStill" + fullHd, reporter.BestWall("RefMemcmpFrame" + fullHd),
              "memcmp of the frame", "info");
    wallRatio("refresh, still desktop" + fullHd + " vs a change", "RefreshStill" + fullHd, wholeChange,
              "whole-screen change", "info");
    wallRatio("refresh, whole screen" + fullHd, "RefreshWholeScreen" + fullHd, wholeChange, "whole-screen change", "info");
    ratio("CompressTile/128x128", "CompressTile/128x128", reporter.Best("RefBareCompressTile/128x128"),
          "bare tjCompress2 BGRX", "<= 1.10");
    ratio("BGRA->RGB SSSE3 vs plain loop", "BgraToRgbSsse3/128x128", reporter.Best("BgraToRgbPlain/128x128"),
          "plain loop", "info");
    for (const auto& size : sizes) {
        for (int32_t threads : {1, 0}) {
            const AllocationFigures a = AllocationsPerTile(size.first, size.second, threads);
            char text[256];
            std::snprintf(text, sizeof text,
                          "ratio %-56s = %5.2f   (%.2f vs %.2f bare tjCompress2; target <= 1.20)\n",
                          ("allocations per tile/" + SizeName(size.first, size.second) +
                           (threads == 1 ? ", 1 thread" : ", default threads"))
                              .c_str(),
                          a.bare > 0 ? a.encoder / a.bare : 0.0, a.encoder, a.bare);
            out << text;
        }
    }
    out.flush();
    std::fclose(report);
    return 0;
}
