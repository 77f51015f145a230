#include "screen.h"

#include <mutex>
#include <string>

namespace standin {
namespace {

std::wstring ScreenPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"QM_STANDIN_SCREEN", path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

// Maps the whole file for reading and writing. The handles can be closed at
// once: the view keeps the mapping alive.
uint8_t* MapFile(const std::wstring& path, size_t* size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    LARGE_INTEGER fileSize{};
    GetFileSizeEx(file, &fileSize);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    CloseHandle(file);
    if (mapping == nullptr) {
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    CloseHandle(mapping);
    *size = static_cast<size_t>(fileSize.QuadPart);
    return static_cast<uint8_t*>(view);
}

// Wine's GetProcessHandleCount answers 0; there the handles are counted by
// asking after each possible value (handles are multiples of 4, allocated
// from the lowest free one, so a long run of unused values ends the table).
uint32_t OpenHandles() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        return count;
    }
    DWORD flags = 0;
    int unused = 0;
    for (uintptr_t value = 4; unused < 4096; value += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            unused = 0;
        } else {
            ++unused;
        }
    }
    return count;
}

}  // namespace

Screen::Screen(uint8_t* base, size_t size)
    : base(base), size(size), layout(reinterpret_cast<ScreenLayout*>(base)) {}

Screen* Screen::Get() {
    static std::once_flag once;
    static Screen* screen = nullptr;
    std::call_once(once, [] {
        size_t size = 0;
        const std::wstring path = ScreenPath();
        uint8_t* base = path.empty() ? nullptr : MapFile(path, &size);
        if (base != nullptr && size >= kImageOffset &&
            reinterpret_cast<ScreenLayout*>(base)->magic == kMagic) {
            // Mapped for the life of the process, like the DLL itself.
            static Screen mapped(base, size);
            screen = &mapped;
        }
    });
    return screen;
}

const uint8_t* Screen::Image(uint32_t slot, size_t bytes) {
    const size_t offset = Read(Stream(slot).imageOffset);
    return offset >= kImageOffset && offset <= size && bytes <= size - offset ? base + offset : nullptr;
}

uint32_t Screen::Read(const volatile uint32_t& field) const {
    MemoryBarrier();
    return field;
}

void Screen::Count(uint32_t& counter) {
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&counter));
}

void Screen::CountHandlesIfAsked() {
    if (Read(layout->countHandles) != 0) {
        layout->counters.handleCount = OpenHandles();
        layout->countHandles = 0;
    }
}

HRESULT Screen::Injected(Op op) {
    for (Failure& failure : layout->failures) {
        if (Read(failure.op) != static_cast<uint32_t>(op)) {
            continue;
        }
        volatile LONG* remaining = reinterpret_cast<volatile LONG*>(&failure.remaining);
        const LONG left = *remaining;
        if (left < 0) {
            return static_cast<HRESULT>(failure.result);
        }
        if (left > 0) {
            InterlockedDecrement(remaining);
            return static_cast<HRESULT>(failure.result);
        }
    }
    return S_OK;
}

}  // namespace standin
