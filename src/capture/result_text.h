#pragma once

#include <string>

#include "platform/dxgi.h"

// "DXGI_ERROR_ACCESS_LOST (0x887A0026)" for the results a capture commonly
// ends with, the bare "0x80004005" for others.
std::string ResultText(HRESULT result);
