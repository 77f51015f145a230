// The fuzz driver: each target runs its hostile seed cases, then random
// cases from one seed. No fuzzing engine is needed: the cases come from a
// seeded generator, so a failure is repeated by running the same seed.
//
//   qm_fuzz [--iterations N | --scale K] [--seed S] [target ...]
//
// Without targets, all of them. N random cases a target, or K times its
// short run (default: the short run, as the test suites run it;
// QM_FUZZ_ITERATIONS and QM_FUZZ_SCALE set them too); S the seed (default
// fixed, QM_FUZZ_SEED sets it too). The module's own console lines (encoders
// announce themselves) are thrown away; the driver reports on standard
// error. Exits non-zero when any property broke.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_report.h"

namespace {

const FuzzTarget kTargets[] = {
    // Short runs: about a second each under the sanitizers.
    {"encoder", FuzzEncoder, 30},
    {"frame_metadata", FuzzFrameMetadata, 3000},
    {"pointer_shape", FuzzPointerShape, 3000},
    {"x11_damage", FuzzX11Damage, 10000},
    {"x11_authority", FuzzX11Authority, 10000},
};

constexpr uint64_t kDefaultSeed = 20240611;

struct Options {
    int64_t iterations = -1;  // the target's short run, times `scale`
    int64_t scale = 1;
    uint64_t seed = kDefaultSeed;
    std::vector<std::string> targets;
};

bool ParseNumber(const char* text, uint64_t* value) {
    char* end = nullptr;
    *value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

bool Parse(int argc, char** argv, Options* options) {
    uint64_t number = 0;
    if (const char* env = std::getenv("QM_FUZZ_ITERATIONS"); env != nullptr && ParseNumber(env, &number)) {
        options->iterations = static_cast<int64_t>(number);
    }
    if (const char* env = std::getenv("QM_FUZZ_SCALE"); env != nullptr && ParseNumber(env, &number)) {
        options->scale = static_cast<int64_t>(number);
    }
    if (const char* env = std::getenv("QM_FUZZ_SEED"); env != nullptr && ParseNumber(env, &number)) {
        options->seed = number;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--iterations" || arg == "--scale" || arg == "--seed") && i + 1 < argc) {
            if (!ParseNumber(argv[++i], &number)) return false;
            if (arg == "--iterations") options->iterations = static_cast<int64_t>(number);
            else if (arg == "--scale") options->scale = static_cast<int64_t>(number);
            else options->seed = number;
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else {
            options->targets.push_back(arg);
        }
    }
    return true;
}

const FuzzTarget* Find(const std::string& name) {
    for (const FuzzTarget& target : kTargets) {
        if (name == target.name) return &target;
    }
    return nullptr;
}

// Standard output goes nowhere while the targets run.
class SilencedStdout {
public:
    SilencedStdout() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~SilencedStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, &options)) {
        std::fprintf(stderr, "usage: %s [--iterations N | --scale K] [--seed S] [target ...]\ntargets:", argv[0]);
        for (const FuzzTarget& target : kTargets) std::fprintf(stderr, " %s", target.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::vector<const FuzzTarget*> chosen;
    for (const std::string& name : options.targets) {
        const FuzzTarget* target = Find(name);
        if (target == nullptr) {
            std::fprintf(stderr, "no fuzz target %s\n", name.c_str());
            return 2;
        }
        chosen.push_back(target);
    }
    if (chosen.empty()) {
        for (const FuzzTarget& target : kTargets) chosen.push_back(&target);
    }
    int64_t failures = 0;
    for (const FuzzTarget* target : chosen) {
        const int64_t iterations = options.iterations >= 0 ? options.iterations : target->shortRun * options.scale;
        FuzzRandom random(options.seed);
        FuzzReport report(target->name);
        const auto start = std::chrono::steady_clock::now();
        {
            SilencedStdout silenced;
            target->run(random, iterations, report);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "%s: %lld cases (seed %llu) in %.2f s, %lld failures\n", target->name,
                     static_cast<long long>(report.cases()), static_cast<unsigned long long>(options.seed), seconds,
                     static_cast<long long>(report.failures()));
        failures += report.failures();
    }
    return failures == 0 ? 0 : 1;
}
