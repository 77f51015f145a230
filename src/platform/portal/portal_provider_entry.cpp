// The symbols that the provider's shared object exports: the table of its
// platform functions, and that of its restore token, looked up by the
// module with dlsym.
#include <algorithm>
#include <cstring>

#include "platform/common/provider_log.h"
#include "platform/portal/portal_failure.h"
#include "platform/portal/portal_provider_functions.h"
#include "platform/portal/portal_token_store.h"

namespace {

const char* LastFailure() { return PortalFailure().c_str(); }

void SetToken(const char* token) { PortalTokenStore::Instance().Set(token != nullptr ? token : ""); }

size_t LatestToken(char* text, size_t capacity) {
    const std::string token = PortalTokenStore::Instance().Latest();
    if (capacity > 0) {
        const size_t length = std::min(token.size(), capacity - 1);
        std::memcpy(text, token.data(), length);
        text[length] = '\0';
    }
    return token.size();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const ProviderFunctions* quillmere_portal_provider() {
    static constexpr ProviderFunctions functions{kPortalProviderVersion, &CreateDXGIFactory1, &D3D11CreateDevice,
                                                 &ForwardLinesToModule, &LastFailure};
    return &functions;
}

extern "C" __attribute__((visibility("default"))) const PortalTokenFunctions* quillmere_portal_token() {
    static constexpr PortalTokenFunctions functions{&SetToken, &LatestToken};
    return &functions;
}
