#pragma once

#include <utility>

// Runs a clean-up when the scope ends, however it ends (return or
// exception), unless dismissed first.
template <typename Cleanup>
class ScopeGuard {
public:
    explicit ScopeGuard(Cleanup cleanup) : cleanup(std::move(cleanup)) {}
    ~ScopeGuard() {
        if (active) {
            cleanup();
        }
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    void Dismiss() { active = false; }

private:
    Cleanup cleanup;
    bool active = true;
};
