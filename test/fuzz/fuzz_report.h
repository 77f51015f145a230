#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_random.h"

// What one target's run found: each broken property, named with the case
// it broke in, on standard error (standard output is the module's lines,
// which a run throws away).
class FuzzReport {
public:
    explicit FuzzReport(const char* target) : target_(target) {}

    // Numbers the cases: the hostile seed cases first, then the random ones.
    void NextCase() { ++case_; }
    int64_t cases() const { return case_; }

    // False, after reporting it, when the property does not hold.
    bool Check(bool holds, const std::string& what) {
        if (holds) return true;
        if (++failures_ <= kShownFailures) {
            std::fprintf(stderr, "%s: case %lld: %s\n", target_, static_cast<long long>(case_), what.c_str());
        }
        return false;
    }
    int64_t failures() const { return failures_; }

private:
    static constexpr int64_t kShownFailures = 20;
    const char* target_;
    int64_t case_ = 0;
    int64_t failures_ = 0;
};

// One fuzz target: runs its hostile seed cases, then `iterations` random
// ones drawn from `random`.
struct FuzzTarget {
    const char* name;
    void (*run)(FuzzRandom& random, int64_t iterations, FuzzReport& report);
    // Random cases in the short run of the test suites.
    int64_t shortRun;
};

void FuzzEncoder(FuzzRandom& random, int64_t iterations, FuzzReport& report);
void FuzzFrameMetadata(FuzzRandom& random, int64_t iterations, FuzzReport& report);
void FuzzPointerShape(FuzzRandom& random, int64_t iterations, FuzzReport& report);
void FuzzX11Damage(FuzzRandom& random, int64_t iterations, FuzzReport& report);
void FuzzX11Authority(FuzzRandom& random, int64_t iterations, FuzzReport& report);
