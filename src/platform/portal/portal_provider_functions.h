#pragma once

#include "platform/provider_functions.h"

// The portal provider's shared object and its table
// (platform/provider_functions.h).
inline constexpr uint32_t kPortalProviderVersion = 2;
inline constexpr const char kPortalProviderFile[] = "quillmere-portal.so";
inline constexpr const char kPortalProviderEntry[] = "quillmere_portal_provider";
// Its second export: the restore token's table.
inline constexpr const char kPortalTokenEntry[] = "quillmere_portal_token";

// Answered by the portal provider's adapters only: tells the module which
// provider an adapter it is handed back belongs to.
inline constexpr IID kIID_QuillmerePortalAdapter = {
    0x3C8A5E21, 0x7B90, 0x4D6F, {0xA4, 0x12, 0x9E, 0x3B, 0x61, 0xC7, 0x05, 0xD8}};

// The restore token of the portal's sessions (platform/portal/
// portal_token_store.h), for the restoreToken option.
struct PortalTokenFunctions {
    // Sets the token the next session starts with; empty forgets a set one.
    void (*set)(const char* token);
    // Copies the latest token, NUL-terminated, into `text` (cut to fit);
    // returns its length.
    size_t (*latest)(char* text, size_t capacity);
};

extern "C" {
const ProviderFunctions* quillmere_portal_provider();
const PortalTokenFunctions* quillmere_portal_token();
}
