/*
 * Looks captures up through weak references: Find turns an entry into a shared one, and Add sweeps
 * out dead entries before it stores a new one.
 */
#include "session/shared_outputs.h"

std::shared_ptr<SharedOutputCapture> SharedOutputs::Find(uint32_t adapter, uint32_t output) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = captures.find(Key{adapter, output});
    if (found == captures.end()) {
        return nullptr;
    }
    // Locking once yields an owner or null, so the capture cannot go between this check and the
    // return.
    std::shared_ptr<SharedOutputCapture> capture = found->second.lock();
    if (!capture || capture->Lost()) {
        return nullptr;
    }
    return capture;
}

void SharedOutputs::Add(const std::shared_ptr<SharedOutputCapture>& capture) {
    const DisplayInfo output = capture->Output();
    std::lock_guard<std::mutex> lock(mutex);
    // Drops the entries of captures gone since.
    for (auto entry = captures.begin(); entry != captures.end();) {
        // Erasing invalidates the entry's iterator, so the loop goes on from the one erase
        // returns.
        entry = entry->second.expired() ? captures.erase(entry) : std::next(entry);
    }
    // Assignment, unlike insert, also replaces a lost capture that consumers still hold.
    captures[Key{output.adapter, output.output}] = capture;
}

size_t SharedOutputs::Live() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t live = 0;
    for (const auto& entry : captures) {
        // Counts by ownership alone: a lost capture still held counts as 1.
        live += entry.second.expired() ? 0 : 1;
    }
    return live;
}
