#pragma once

#include <cstdint>
#include <string>

#include "platform/provider_functions.h"

// The module's side of a provider's shared object: where it is looked for
// and how it is opened.

// The folder of the shared object holding this code: the module's own,
// wherever node-gyp-build found it.
std::string ProviderFolder();

struct ProviderOpening {
    // nullptr when the provider could not be opened.
    const ProviderFunctions* functions = nullptr;
    // Why not, when it could not.
    std::string failure;
    // The file opened but is not of this build: no entry, or another version.
    bool otherBuild = false;
    // The opened file, for a provider's further exports; null when it did
    // not open.
    void* handle = nullptr;
};

// Opens the provider at `path` for the life of the process, looks up
// `entry` and checks the table's version; an opened provider's lines then
// go to the module's log sink.
ProviderOpening OpenProvider(const std::string& path, const char* entry, uint32_t version);
