#pragma once

#include <mutex>
#include <vector>

#include "platform/dxgi.h"
#include "session/display_choice.h"

// The displays of the machine, for listDisplays: enumerated once and kept
// until the platform says its outputs changed (IDXGIFactory1::IsCurrent,
// which asks nothing of a capture in progress), so a listing made while
// frames stream waits for nothing. Enumerating takes the platform lock.
//
// Lock order: `mutex`, then the platform lock.
class DisplayDirectory {
public:
    explicit DisplayDirectory(std::mutex& platformMutex) : platformMutex(platformMutex) {}
    ~DisplayDirectory();

    DisplayDirectory(const DisplayDirectory&) = delete;
    DisplayDirectory& operator=(const DisplayDirectory&) = delete;

    // Every output of every adapter and how to select it. Writes nothing.
    std::vector<DisplayChoice> List();

private:
    void Enumerate();

    std::mutex& platformMutex;
    std::mutex mutex;
    // The factory the list came from; null when there is no list to keep
    // (no platform, or it could not be asked).
    IDXGIFactory1* factory = nullptr;
    std::vector<DisplayChoice> displays;
};
