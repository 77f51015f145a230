#pragma once

#include <utility>

// The right to read a connection's events: one reader at a time, the
// duplication that holds the claim. Given back when the claim goes, on
// every path (a duplication whose construction throws included).
class X11EventClaim {
public:
    X11EventClaim() = default;
    explicit X11EventClaim(bool* claimed) : claimed_(claimed) {}
    ~X11EventClaim() { Release(); }
    X11EventClaim(const X11EventClaim&) = delete;
    X11EventClaim& operator=(const X11EventClaim&) = delete;
    X11EventClaim(X11EventClaim&& other) noexcept : claimed_(std::exchange(other.claimed_, nullptr)) {}
    X11EventClaim& operator=(X11EventClaim&& other) noexcept {
        if (this != &other) {
            Release();
            claimed_ = std::exchange(other.claimed_, nullptr);
        }
        return *this;
    }

    explicit operator bool() const { return claimed_ != nullptr; }

private:
    void Release() {
        if (claimed_ != nullptr) *claimed_ = false;
        claimed_ = nullptr;
    }

    bool* claimed_ = nullptr;
};
