#pragma once

#include <string>

#include "platform/dxgi.h"

// Puts `text` in `desc->Description`, cut to fit, the rest zeros. Each byte
// is taken as one character: X's vendor strings are Latin-1, Wayland's
// socket names ASCII in practice.
void SetAdapterDescription(const std::string& text, DXGI_ADAPTER_DESC1* desc);
