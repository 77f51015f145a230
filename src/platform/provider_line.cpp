/*
 * Writes a line to standard output and flushes it at once.
 */
#include "platform/provider_line.h"

#include <iostream>

void WriteProviderLine(const std::string& line) { std::cout << line << std::endl; }
