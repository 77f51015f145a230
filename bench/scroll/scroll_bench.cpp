// The scroll scene: a text-like page at 1920x1080 on Xvfb, scrolled by 40
// rows a frame, through a capture session over the X11 provider, with and
// without moves, in the same run. Per frame: the processor time of this
// process (the capture, the search for moves, the compression on the
// pool's threads), the wall time, the tiles compressed and the bytes sent
// (tiles, and 24 bytes a move). Then the capture alone, with and without
// the search for moves. Without moves every tile of a scrolled page
// changes, so that side is a whole frame; the ratios are moves / whole.
// A scroll by the distance proven last is tried first; the row "by 40 and
// 24 in turn" pays for the whole search on every frame. The row "as a
// capture object" takes its frames as openCapture's sessions do, from a
// shared platform capture that copies the changed rows once more into
// each session's picture.
//
// The painter paints each view before the timed part and waits until the
// server has it; the X server's own work is in another process.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/dxgi_capturer.h"
#include "session/capture_session.h"
#include "session/shared_outputs.h"
#include "test/support/scrolled_page.h"
#include "x_painter.h"
#include "xvfb_server.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStep = 40;
constexpr int kOtherStep = 24;
constexpr int kFrames = 40;
constexpr int kRounds = 3;

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

struct Figures {
    std::vector<double> cpu, wall, tiles, bytes, moves;
};

// The page, tall enough for every view of a round.
const std::vector<uint8_t>& Page() {
    static const std::vector<uint8_t> page = PageView(kWidth, kHeight + kStep * (kFrames + 8), 0, 0);
    return page;
}

bool Paint(XPainter& painter, int top) {
    std::string error;
    return painter.PutBgra(0, 0, kWidth, kHeight, Page().data() + static_cast<size_t>(top) * kWidth * 4) &&
           painter.Sync(&error);
}

struct Way {
    bool moves = false;
    bool alternate = false;  // scroll by kStep and kOtherStep in turn
    bool shared = false;     // through a shared platform capture
};

// The distance of scroll `frame`: kStep, or kStep and kOtherStep in turn.
int Step(bool alternate, int frame) { return alternate && frame % 2 == 1 ? kOtherStep : kStep; }

// One round: the burst over the first views, then kFrames scrolls, timed.
bool Round(XPainter& painter, const Way& way, Figures& figures) {
    SharedOutputs outputs;
    CaptureSession session;
    if (way.shared) session.ShareOutputs(outputs);
    SessionOptions options;
    options.moves = way.moves;
    if (!session.Start(CaptureRequest{}, options)) return false;
    int top = 0;
    for (int i = 0; i < 5; ++i) {
        if (!Paint(painter, top += kStep)) return false;
        for (int tries = 0; tries < 100 && !session.NextFrame(); ++tries) {
        }
    }
    for (int frame = 0; frame < kFrames; ++frame) {
        if (!Paint(painter, top += Step(way.alternate, frame))) return false;
        const double cpu = CpuMs();
        const double wall = WallMs();
        std::optional<SessionFrame> got;
        for (int tries = 0; tries < 100 && !got; ++tries) got = session.NextFrame();
        figures.cpu.push_back(CpuMs() - cpu);
        figures.wall.push_back(WallMs() - wall);
        if (!got) return false;
        double bytes = 0;
        for (const Tile& tile : got->tiles) bytes += static_cast<double>(tile.data.size());
        const size_t moveCount = got->moves ? got->moves->size() : 0;
        bytes += 24.0 * static_cast<double>(moveCount);
        figures.tiles.push_back(static_cast<double>(got->tiles.size()));
        figures.bytes.push_back(bytes);
        figures.moves.push_back(static_cast<double>(moveCount));
    }
    session.Stop();
    return true;
}

// The capture alone, with and without the search for moves: what the
// search and its proof cost of the moves side's processor time.
bool CaptureRound(XPainter& painter, bool moves, std::vector<double>& cpu) {
    DXGICapturer capturer;
    if (!capturer.Initialize(0)) return false;
    capturer.ReportMoves(moves);
    FrameData frame;
    int top = 0;
    for (int i = 0; i < kFrames; ++i) {
        if (!Paint(painter, top += kStep)) return false;
        const double start = CpuMs();
        bool got = false;
        for (int tries = 0; tries < 100 && !got; ++tries) got = capturer.CaptureFrame(frame, 16);
        if (!got) return false;
        if (i > 0) cpu.push_back(CpuMs() - start);  // the first copies everything
    }
    return true;
}

}  // namespace

int main() {
    XvfbServer::Options serverOptions;
    serverOptions.width = kWidth;
    serverOptions.height = kHeight;
    std::string error;
    std::unique_ptr<XvfbServer> server = XvfbServer::Start(serverOptions, &error);
    if (!server) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    std::unique_ptr<XPainter> painter = XPainter::Connect(server->display(), &error);
    if (!painter) {
        std::fprintf(stderr, "cannot paint: %s\n", error.c_str());
        return 1;
    }
    // Rounds alternate, so that whatever else the machine does weighs on both.
    Figures whole, moved, movedAlternating, movedShared;
    std::vector<double> captureAlone, captureSearching;
    for (int round = 0; round < kRounds; ++round) {
        if (!Round(*painter, Way{}, whole) || !Round(*painter, Way{true, false, false}, moved) ||
            !Round(*painter, Way{true, true, false}, movedAlternating) ||
            !Round(*painter, Way{true, false, true}, movedShared) ||
            !CaptureRound(*painter, false, captureAlone) || !CaptureRound(*painter, true, captureSearching)) {
            std::fprintf(stderr, "a round got no frame\n");
            return 1;
        }
    }
    std::printf("scroll by %d rows at %dx%d, X11 provider on Xvfb, medians of %d frames x %d rounds\n", kStep,
                kWidth, kHeight, kFrames, kRounds);
    std::printf("%-22s %10s %10s %8s %10s %7s\n", "", "CPU ms", "wall ms", "tiles", "KB", "moves");
    const auto row = [](const char* name, const Figures& f) {
        std::printf("%-22s %10.2f %10.2f %8.0f %10.1f %7.0f\n", name, Median(f.cpu), Median(f.wall), Median(f.tiles),
                    Median(f.bytes) / 1024.0, Median(f.moves));
    };
    row("without moves", whole);
    row("with moves", moved);
    row("  by 40 and 24 in turn", movedAlternating);
    row("  as a capture object", movedShared);
    const auto ratios = [&](const char* name, const Figures& f) {
        std::printf("%s / whole frame: CPU %.2fx, wall %.2fx, bytes %.2fx (goal <= 0.25x); tiles %.0f of %.0f\n", name,
                    Median(f.cpu) / Median(whole.cpu), Median(f.wall) / Median(whole.wall),
                    Median(f.bytes) / Median(whole.bytes), Median(f.tiles), Median(whole.tiles));
    };
    ratios("moves", moved);
    ratios("moves, by 40 and 24 in turn", movedAlternating);
    ratios("moves, as a capture object", movedShared);
    std::printf("of which the capture: %.2f ms CPU alone, %.2f ms with the search for moves and its proof\n",
                Median(captureAlone), Median(captureSearching));
    return 0;
}
