#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>

// Small helpers over sd-bus messages for the portal's calls: the options
// dictionaries (a{sv}) they take and answer with.
namespace portal_bus {

// Appends one entry of an a{sv} being written: `key` with a value of the
// one-letter `type` ("s", "u", "b", "o").
int AppendEntry(sd_bus_message* message, const char* key, char type, const void* value);

// Reads an a{sv}, calling `entry` for each key with the message at the
// variant; `entry` reads the variant (returning sd-bus's result) or returns
// 0 to have it skipped.
int ReadDictionary(sd_bus_message* message, const std::function<int(const std::string& key)>& entry);

// Reads a variant holding one basic value of `type` into `value`.
int ReadVariant(sd_bus_message* message, char type, void* value);

}  // namespace portal_bus
