#pragma once

#include <string>

// Writes one console line of the provider choice. The one place such lines
// leave, so that they can be sent wherever the module's lines go.
void WriteProviderLine(const std::string& line);
