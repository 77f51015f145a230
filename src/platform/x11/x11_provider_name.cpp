// A binary linked straight to the X11 provider (the probe module, not the
// real one, which chooses at each set-up) has only this provider.
#include "platform/portal_token.h"
#include "platform/provider_name.h"

const char* PlatformProviderName() { return "x11"; }

// Nor a portal: the token is only kept.
namespace {
std::string& KeptToken() {
    static std::string token;
    return token;
}
}  // namespace

void SetPortalRestoreToken(const std::string& token) { KeptToken() = token; }
std::string PortalRestoreToken() { return KeptToken(); }
