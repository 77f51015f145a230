// Runs set-ups on the test platform with stdout as the parent left it (a
// pipe), the capturer's lines mixed with lines logged as the tile encoder
// logs them. With "printf-first", a printf of the host's own comes first,
// since the C library fixes stdout's orientation at its first use.

#include <cstdio>
#include <cstring>
#include <string>

#include "capture/dxgi_capturer.h"
#include "common/log_sink.h"
#include "test/support/test_platform.h"

int main(int argc, char** argv) {
    const bool printfFirst = argc > 1 && std::strcmp(argv[1], "printf-first") == 0;
    namespace tp = test_platform;
    tp::Reset();
    std::wstring name = L"Caf\u00e9 \u20ac \U0001F600 ";
    name += static_cast<wchar_t>(0xD800);    // a lone surrogate
    name += static_cast<wchar_t>(0x110000);  // past the last code point
    int a = tp::AddAdapter(name);
    tp::AddAdapter(L"Second");
    tp::AddOutput(a, RECT{-10, 0, 0, 10}, 10, 10);

    if (printfFirst) std::printf("[Host] before\n");
    DXGICapturer capturer;
    const bool ok = capturer.InitializeAtPosition(-1, 5);
    LogLine("[TileEncoder] after " + std::to_string(ok ? 1 : 0));
    capturer.ReleaseResources();
    // The second duplication fails; the third shows the numbers after the
    // failure's hexadecimal code in decimal again.
    tp::FailAt(tp::Op::DuplicateOutput, DXGI_ERROR_ACCESS_LOST, 2, true);
    capturer.Initialize(0);
    capturer.Initialize(0);
    LogLine("[TileEncoder] end");
    return 0;
}
