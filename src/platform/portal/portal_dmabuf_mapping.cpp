/*
 * Maps a DMA-BUF plane for reading and brackets the reads with the kernel's sync calls. The fd is
 * borrowed, neither duplicated nor closed here, and must stay open as long as the mapping, because
 * each sync uses it.
 */
#include "platform/portal/portal_dmabuf_mapping.h"

#include <linux/dma-buf.h>
#include <spa/buffer/buffer.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

std::unique_ptr<PortalDmaBufMapping> PortalDmaBufMapping::Map(const spa_data& data) {
    if (data.type != SPA_DATA_DmaBuf || data.fd < 0) return nullptr;
    size_t size = data.maxsize;
    if (size == 0) {
        // A real dma-buf tells its size by seeking to its end.
        const off_t end = lseek(static_cast<int>(data.fd), 0, SEEK_END);
        // Also catches a failed lseek, whose -1 is below any offset.
        if (end <= static_cast<off_t>(data.mapoffset)) return nullptr;
        size = static_cast<size_t>(end) - data.mapoffset;
    }
    // mmap's offset must be page-aligned; the plane starts after the rest.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages and a mapoffset of 5000, skip is 904: the mapping starts at 4096, is
    // 904 bytes longer than the plane, and the data begins at base + 904.
    const size_t skip = data.mapoffset % page;
    const size_t length = size + skip;
    void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(data.fd),
                      static_cast<off_t>(data.mapoffset - skip));
    if (base == MAP_FAILED) return nullptr;
    return std::unique_ptr<PortalDmaBufMapping>(new PortalDmaBufMapping(
        static_cast<int>(data.fd), base, length, static_cast<const uint8_t*>(base) + skip, size));
}

PortalDmaBufMapping::~PortalDmaBufMapping() {
    // Closes a read still open while the fd and mapping are there; otherwise does nothing.
    EndRead();
    munmap(base_, length_);
}

void PortalDmaBufMapping::BeginRead() {
    // Reads do not nest: a second BeginRead is ignored, and one EndRead closes both.
    if (reading_) return;
    reading_ = true;
    Sync(DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ);
}

void PortalDmaBufMapping::EndRead() {
    if (!reading_) return;
    reading_ = false;
    Sync(DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ);
}

void PortalDmaBufMapping::Sync(uint64_t flags) {
    if (!syncs_) return;
    dma_buf_sync sync{};
    sync.flags = flags;
    int r = 0;
    do {
        r = ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
    } while (r < 0 && (errno == EINTR || errno == EAGAIN));
    // Not a dma-buf (a memfd handed over as one): nothing to sync, ever.
    if (r < 0 && (errno == ENOTTY || errno == EINVAL)) syncs_ = false;
}
