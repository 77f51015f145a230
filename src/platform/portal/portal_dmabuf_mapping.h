#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct spa_data;

// A DMA-BUF buffer of the stream, mapped read-only for as long as PipeWire
// keeps the buffer with the stream. Reads are bracketed by the buffer's
// CPU-access sync (DMA_BUF_IOCTL_SYNC), where the fd has one: a memfd or
// other plain file handed over as DMA-BUF has none and needs none.
class PortalDmaBufMapping {
public:
    // Maps `data` (a SPA_DATA_DmaBuf plane); null when it cannot be mapped.
    static std::unique_ptr<PortalDmaBufMapping> Map(const spa_data& data);
    ~PortalDmaBufMapping();
    PortalDmaBufMapping(const PortalDmaBufMapping&) = delete;
    PortalDmaBufMapping& operator=(const PortalDmaBufMapping&) = delete;

    // The plane's bytes from its start (the data's mapoffset) on.
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    void BeginRead();
    void EndRead();

private:
    PortalDmaBufMapping(int fd, void* base, size_t length, const uint8_t* data, size_t size)
        : fd_(fd), base_(base), length_(length), data_(data), size_(size) {}
    void Sync(uint64_t flags);

    int fd_;
    void* base_;
    size_t length_;
    const uint8_t* data_;
    size_t size_;
    bool syncs_ = true;
    bool reading_ = false;
};
