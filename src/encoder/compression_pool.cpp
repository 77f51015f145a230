/*
 * Spreads a batch of items over the calling thread and sleeping workers, which share one counter
 * of untaken items. Run publishes the batch under `mutex`, wakes helpers, takes items itself and
 * then waits until the done count is full. The items run with `mutex` released; only the
 * bookkeeping between them is serialised. Small batches, or a pool without workers, stay on the
 * caller's thread.
 */
#include "encoder/compression_pool.h"

#include <algorithm>
#include <cstddef>
#include <system_error>

namespace {

// Waking a sleeping worker takes about as long as compressing a tile of
// text (20-30 us): on a 1920 x 1080 frame two changed tiles took 101 us on
// the pool against 94 us on the caller alone, three broke even, four took
// 119 us against 137 us. Smaller batches stay on the caller.
constexpr size_t kParallelFrom = 4;

}  // namespace

CompressionPool::CompressionPool(int32_t threads) {
    OpenCompressors(threads);
    StartWorkers();
}

CompressionPool::~CompressionPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so a worker cannot miss it between testing its wait condition and
        // going to sleep.
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void CompressionPool::OpenCompressors(int32_t threads) {
    compressors.reserve(static_cast<size_t>(std::max(threads, 1)));
    for (int32_t i = 0; i < threads; ++i) {
        JpegCompressor compressor;
        if (!compressor.Opened()) {
            break;
        }
        compressors.push_back(std::move(compressor));
    }
}

void CompressionPool::StartWorkers() {
    // Workers hold references into `compressors`, which is complete and
    // never grows from here on.
    for (size_t i = 1; i < compressors.size(); ++i) {
        try {
            workers.emplace_back(&CompressionPool::WorkerLoop, this, std::ref(compressors[i]));
        } catch (const std::system_error&) {
            break;
        }
    }
    // Compressors left without a thread are dropped, so Size() matches the threads that can work.
    // Erasing at the tail keeps the running workers' references valid.
    if (compressors.size() > workers.size() + 1) {
        compressors.erase(compressors.begin() + static_cast<std::ptrdiff_t>(workers.size() + 1),
                          compressors.end());
    }
}

void CompressionPool::Run(size_t items, const Work& batch) {
    if (items == 0) {
        return;
    }
    std::lock_guard<std::mutex> turn(turnMutex);
    if (workers.empty() || items < kParallelFrom) {
        RunInline(items, batch);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    work = &batch;
    count = items;
    next = 0;
    done = 0;
    error = nullptr;
    // The caller takes an item too, so 4 items wake at most 3 workers.
    Wake(std::min(workers.size(), items - 1));
    TakeItems(compressors[0], lock);
    // `work` points at the caller's object, so Run must not return while an item is still running,
    // even after a failure.
    finished.wait(lock, [this] { return done == count; });
    work = nullptr;
    count = 0;
    next = 0;
    std::exception_ptr failure = error;
    error = nullptr;
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void CompressionPool::RunInline(size_t items, const Work& batch) {
    JpegCompressor* compressor = CallerCompressor();
    std::exception_ptr failure;
    for (size_t i = 0; i < items; ++i) {
        try {
            batch(compressor, i);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void CompressionPool::Wake(size_t helpers) {
    if (helpers == workers.size()) {
        wake.notify_all();
        return;
    }
    for (size_t i = 0; i < helpers; ++i) {
        wake.notify_one();
    }
}

void CompressionPool::TakeItems(JpegCompressor& compressor, std::unique_lock<std::mutex>& lock) {
    // Tested under the lock on each round: a worker that wakes after the batch is over finds
    // `work` null and goes back to sleep.
    while (work != nullptr && next < count) {
        const size_t index = next++;
        // The reference is taken before unlocking, because `work` itself is guarded by the mutex.
        const Work& batch = *work;
        lock.unlock();
        std::exception_ptr failure;
        try {
            batch(&compressor, index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !error) {
            error = failure;
        }
        // Failed items count as done too; otherwise the caller would wait forever.
        if (++done == count) {
            finished.notify_one();
        }
    }
}

void CompressionPool::WorkerLoop(JpegCompressor& compressor) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || (work != nullptr && next < count); });
        if (stopping) {
            return;
        }
        TakeItems(compressor, lock);
    }
}
