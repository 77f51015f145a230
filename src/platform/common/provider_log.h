#pragma once

// The provider's side of ProviderFunctions::setLog. A provider has a log
// sink of its own (its copy of src/common): once the module hands over its
// function, the provider's lines go on to the module's sink.
using ModuleLog = void (*)(const char* line, int level);
void ForwardLinesToModule(ModuleLog log);
