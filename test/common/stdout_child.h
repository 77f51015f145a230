#pragma once

#include <string>

// What the child's "threads" mode logs: line `i` of thread `t`, long enough
// that two written at once would be caught mixing.
constexpr int kThreads = 4;
constexpr int kLines = 500;

inline std::string ThreadLine(int t, int i) {
    return "[T" + std::to_string(t) + "] " + std::to_string(i) + " " + std::string(300, static_cast<char>('a' + t));
}
