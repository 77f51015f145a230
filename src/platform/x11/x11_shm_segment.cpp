#include "platform/x11/x11_shm_segment.h"

#include <cstdlib>
#include <utility>

#include <sys/ipc.h>
#include <sys/shm.h>

std::unique_ptr<X11ShmSegment> X11ShmSegment::Attach(std::shared_ptr<X11Connection> connection, size_t bytes) {
    if (bytes == 0 || !connection->HasShm()) return nullptr;
    const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId < 0) return nullptr;
    void* address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmId, IPC_RMID, nullptr);
        return nullptr;
    }

    // Checked, so that a refusal comes back here as an error reply instead
    // of reaching the event queue.
    xcb_connection_t* c = connection->xcb();
    const xcb_shm_seg_t id = xcb_generate_id(c);
    const bool attached =
        connection->Check({xcb_shm_attach_checked(c, id, shmId, 0)}, MonotonicDeadline::In(X11Connection::kReplyMs));

    // Marked for removal at once: the memory stays while we and the server
    // are attached and goes away with the last detach, even if this process
    // or the server dies.
    shmctl(shmId, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(address);
        return nullptr;
    }
    return std::unique_ptr<X11ShmSegment>(
        new X11ShmSegment(std::move(connection), static_cast<uint8_t*>(address), bytes, id));
}

X11ShmSegment::X11ShmSegment(std::shared_ptr<X11Connection> connection, uint8_t* data, size_t size,
                             xcb_shm_seg_t id)
    : connection_(std::move(connection)), data_(data), size_(size), id_(id) {}

X11ShmSegment::~X11ShmSegment() {
    if (!connection_->Broken()) {
        xcb_shm_detach(connection_->xcb(), id_);
        xcb_flush(connection_->xcb());
    }
    shmdt(data_);
}
