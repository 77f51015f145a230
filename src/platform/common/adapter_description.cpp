/*
 * Widens a byte string into a fixed array, keeping room for a final zero.
 */
#include "platform/common/adapter_description.h"

void SetAdapterDescription(const std::string& text, DXGI_ADAPTER_DESC1* desc) {
    const size_t capacity = sizeof(desc->Description) / sizeof(desc->Description[0]);
    size_t i = 0;
    for (; i < text.size() && i + 1 < capacity; ++i) {
        // Without unsigned char, byte 0xE9 would become 0xFFE9 where char is signed.
        desc->Description[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    }
    for (; i < capacity; ++i) desc->Description[i] = L'\0';
}
