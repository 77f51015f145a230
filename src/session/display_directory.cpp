#include "session/display_directory.h"

#include "capture/dxgi_capturer.h"

DisplayDirectory::~DisplayDirectory() {
    if (factory != nullptr) {
        std::lock_guard<std::mutex> platform(platformMutex);
        factory->Release();
    }
}

std::vector<DisplayChoice> DisplayDirectory::List() {
    std::lock_guard<std::mutex> lock(mutex);
    if (factory == nullptr || !factory->IsCurrent()) {
        Enumerate();
    }
    return displays;
}

void DisplayDirectory::Enumerate() {
    std::lock_guard<std::mutex> platform(platformMutex);
    if (factory != nullptr) {
        factory->Release();
        factory = nullptr;
    }
    IDXGIFactory1* made = nullptr;
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&made)))) {
        displays.clear();
        return;
    }
    // Asked before enumerating, so that a provider that watches from its
    // first call on misses no change made while the list is read.
    const bool watched = made->IsCurrent() != FALSE;
    displays = ChooseDisplays(DXGICapturer::ListDisplays(made));
    if (watched) {
        factory = made;
    } else {
        made->Release();
    }
}
