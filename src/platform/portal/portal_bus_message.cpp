/*
 * Writes and reads a{sv} dictionaries by stepping into and out of sd-bus containers. A negative
 * result stops the work at once and leaves the message inside the container it had reached, so the
 * caller should drop that message.
 */
#include "platform/portal/portal_bus_message.h"

namespace portal_bus {

int AppendEntry(sd_bus_message* message, const char* key, char type, const void* value) {
    const char signature[2] = {type, '\0'};
    int r = sd_bus_message_open_container(message, 'e', "sv");
    // sd-bus takes strings and object paths as the char pointer itself, but numbers and booleans
    // by address: for 'u', `value` points to a uint32_t.
    if (r >= 0) r = sd_bus_message_append_basic(message, 's', key);
    if (r >= 0) r = sd_bus_message_open_container(message, 'v', signature);
    if (r >= 0) r = sd_bus_message_append_basic(message, type, value);
    if (r >= 0) r = sd_bus_message_close_container(message);
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r;
}

int ReadDictionary(sd_bus_message* message, const std::function<int(const std::string& key)>& entry) {
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read_basic(message, 's', &key);
        if (r < 0) return r;
        r = entry(key != nullptr ? key : "");
        if (r < 0) return r;
        // The variant must be consumed either way, or leaving the entry fails.
        if (r == 0) r = sd_bus_message_skip(message, "v");
        if (r < 0) return r;
        r = sd_bus_message_exit_container(message);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(message);
}

int ReadVariant(sd_bus_message* message, char type, void* value) {
    const char signature[2] = {type, '\0'};
    int r = sd_bus_message_enter_container(message, 'v', signature);
    if (r < 0) return r;
    r = sd_bus_message_read_basic(message, type, value);
    if (r < 0) return r;
    r = sd_bus_message_exit_container(message);
    // Success is 1, since 0 would make ReadDictionary skip a variant already read.
    return r < 0 ? r : 1;
}

}  // namespace portal_bus
