#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/jpeg_compressor.h"

// Runs the compression work of one frame on several threads, each with a
// compressor of its own. The calling thread is one of them: it takes items
// like the others and returns when every item is done. Idle workers sleep
// on a condition variable and are woken only for a batch that has work for
// them, so a still screen costs nothing.
//
// Several encoders may share one pool, each from its own thread: batches
// (and RunAlone) then take turns, one caller's batch at a time, so that the
// caller's compressor and the batch state have one user.
class CompressionPool {
public:
    // The work for item `index` of a batch. `compressor` is null when the
    // pool could not open any.
    using Work = std::function<void(JpegCompressor* compressor, size_t index)>;

    // Opens up to `threads` compressors and starts a worker for each beyond
    // the caller's own. A compressor or thread that cannot be had means a
    // smaller pool, not a failure; Size() says how many were had.
    explicit CompressionPool(int32_t threads);
    ~CompressionPool();

    CompressionPool(const CompressionPool&) = delete;
    CompressionPool& operator=(const CompressionPool&) = delete;

    // Compressors open, the caller's included (0 when none could be opened).
    int32_t Size() const { return static_cast<int32_t>(compressors.size()); }

    // Calls `use` with the caller's compressor (null when the pool has
    // none), in turn with every other caller's batches.
    template <typename Use>
    auto RunAlone(Use&& use) {
        std::lock_guard<std::mutex> turn(turnMutex);
        return use(CallerCompressor());
    }

    // Has every compressor's output buffer hold a `width` x `height` tile,
    // between batches, so that the first tiles a worker takes, small ones
    // at the frame's edge say, do not size its buffer for less.
    void ReserveOutput(int32_t width, int32_t height) {
        std::lock_guard<std::mutex> turn(turnMutex);
        for (JpegCompressor& compressor : compressors) {
            compressor.ReserveOutput(width, height);
        }
    }

    // Runs `work` for items 0 .. count - 1 and returns once all are done.
    // When an item throws, the rest still run and the first exception
    // caught is rethrown here.
    void Run(size_t count, const Work& work);

private:
    JpegCompressor* CallerCompressor() { return compressors.empty() ? nullptr : &compressors[0]; }
    void OpenCompressors(int32_t threads);
    void StartWorkers();
    void WorkerLoop(JpegCompressor& compressor);
    void RunInline(size_t count, const Work& work);
    // Takes items of the current batch until none is left; called with
    // `lock` held, returns with it held.
    void TakeItems(JpegCompressor& compressor, std::unique_lock<std::mutex>& lock);
    void Wake(size_t helpers);

    std::vector<JpegCompressor> compressors;  // [0] is the caller's, [i] worker i - 1's
    std::vector<std::thread> workers;

    // Held by a caller for its whole batch: one batch at a time.
    std::mutex turnMutex;
    std::mutex mutex;
    std::condition_variable wake;      // workers wait here for a batch
    std::condition_variable finished;  // the caller waits here for the last item
    const Work* work = nullptr;        // the current batch, null between batches
    size_t count = 0;
    size_t next = 0;                   // first item not yet taken
    size_t done = 0;
    std::exception_ptr error;
    bool stopping = false;
};
