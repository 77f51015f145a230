/*
 * Turns the platform's wide strings into UTF-8 one code point at a time, and cuts fixed-size
 * fields at their NUL. Surrogate pairs are joined before encoding, so a surrogate that reaches the
 * encoder is a lone one and is replaced there.
 */
#include "common/wide_text.h"

#include <cstdint>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(uint32_t cp, std::string& out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t unit = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2) {
            unit &= 0xFFFF;
            // The last unit gets 0 as its successor, which is no low surrogate, so a high
            // surrogate at the end stays unpaired.
            const uint32_t next = i + 1 < text.size() ? static_cast<uint32_t>(text[i + 1]) & 0xFFFF : 0;
            if (IsHighSurrogate(unit) && IsLowSurrogate(next)) {
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(unit, out);
    }
    return out;
}

std::wstring FieldText(const wchar_t* field, size_t capacity) {
    size_t length = 0;
    // The bound is tested first, so field[capacity] is never read.
    while (length < capacity && field[length] != L'\0') {
        ++length;
    }
    return std::wstring(field, length);
}
