#pragma once

#include <utility>

// Holds one reference on a COM-style object and releases it when it goes
// out of scope or is replaced.
template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* adopted) : object_(adopted) {}
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            Reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    // A new reference on `object`, which the caller keeps its own on.
    static ComRef Share(T* object) {
        if (object) object->AddRef();
        return ComRef(object);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void Reset() {
        if (object_) object_->Release();
        object_ = nullptr;
    }

    // For a call that hands out a reference through an out pointer: releases
    // the one held, and the call's reference is then this one's.
    T** Put() {
        Reset();
        return &object_;
    }
    // The same for calls that take the interface's IID and a void**.
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // Lets go without releasing: for what a failed call may have left in the
    // out pointer, which is no reference at all.
    void Forget() { object_ = nullptr; }

private:
    T* object_ = nullptr;
};
