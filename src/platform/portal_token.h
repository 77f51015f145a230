#pragma once

#include <string>

// The restoreToken option's two sides, for the module's edge: the desktop
// portal's restore token that the next portal session starts with (empty
// forgets one set before), and the latest one (what the last Start
// answered with, or the one set). Defined by whatever the module's
// platform is: the portal provider's loader on Linux, a platform without
// a portal keeps the token it was given and nothing else.
#ifdef _WIN32
inline void SetPortalRestoreToken(const std::string&) {}
inline std::string PortalRestoreToken() { return {}; }
#else
void SetPortalRestoreToken(const std::string& token);
std::string PortalRestoreToken();
#endif
