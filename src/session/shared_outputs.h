#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "session/shared_output_capture.h"

// The platform captures that sessions share, one an output, by the output's
// adapter and index. Holds none of them: each lives as long as a consumer
// has it. A lost one is replaced by the next set-up of its output.
//
// Lock order: the platform lock, then `mutex` (held for moments).
class SharedOutputs {
public:
    // The live capture of output `output` of adapter `adapter`; null when
    // there is none, or only a lost one.
    std::shared_ptr<SharedOutputCapture> Find(uint32_t adapter, uint32_t output);
    // Keeps `capture` for later Finds of its output.
    void Add(const std::shared_ptr<SharedOutputCapture>& capture);
    // Outputs with a live capture.
    size_t Live();

private:
    using Key = std::pair<uint32_t, uint32_t>;

    std::mutex mutex;
    std::map<Key, std::weak_ptr<SharedOutputCapture>> captures;
};
