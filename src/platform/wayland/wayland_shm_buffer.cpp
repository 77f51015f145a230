/*
 * Makes the memory behind one wl_buffer and takes it down again. Create sizes an anonymous file,
 * maps it here and gives the same file to the compositor through a pool, so what the compositor
 * writes shows up in data(). An early return leaves the half-built object to its destructor, which
 * skips what was not made yet.
 */
#include "platform/wayland/wayland_shm_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/wayland/wayland_failure.h"

std::unique_ptr<WaylandShmBuffer> WaylandShmBuffer::Create(std::shared_ptr<WaylandConnection> connection,
                                                           uint32_t format, int32_t width, int32_t height,
                                                           int32_t stride) {
    std::unique_ptr<WaylandShmBuffer> created(
        new WaylandShmBuffer(std::move(connection), format, width, height, stride));
    created->size_ = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const int fd = memfd_create("quillmere-screencopy", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(created->size_)) != 0) {
        // The text is taken before close(), which may overwrite errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0) close(fd);
        return WaylandFail(nullptr, "no shared memory for a " + std::to_string(width) + "x" +
                                        std::to_string(height) + " frame: " + why);
    }
    void* mapped = mmap(nullptr, created->size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        const std::string why = std::strerror(errno);
        close(fd);
        return WaylandFail(nullptr, "cannot map the frame's shared memory: " + why);
    }
    created->data_ = static_cast<uint8_t*>(mapped);
    wl_shm_pool* pool = wl_shm_create_pool(created->connection_->shm(), fd, static_cast<int32_t>(created->size_));
    created->buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    // The buffer keeps the pool's memory; the compositor holds its own
    // descriptor once the request has left.
    wl_shm_pool_destroy(pool);
    // The mapping stays valid without the descriptor.
    close(fd);
    return created;
}

WaylandShmBuffer::~WaylandShmBuffer() {
    // The connection is still alive here: connection_ is a member, released only after this body
    // has run.
    if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
    if (data_ != nullptr) munmap(data_, size_);
}
