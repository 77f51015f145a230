// A binary linked straight to the X11 provider (the probe module, not the
// real one, which chooses at each set-up) has only this provider.
#include "platform/provider_name.h"

const char* PlatformProviderName() { return "x11"; }
