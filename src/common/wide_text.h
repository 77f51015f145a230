#pragma once

#include <cstddef>
#include <string>

// Wide platform text (UTF-16 on Windows, UTF-32 elsewhere) as UTF-8.
// Units that encode no character (lone surrogates, values past U+10FFFF)
// become U+FFFD.
std::string WideToUtf8(const std::wstring& text);

// A fixed wide-character field of the platform up to its NUL, never past
// `capacity` characters even when the NUL is missing.
std::wstring FieldText(const wchar_t* field, size_t capacity);
