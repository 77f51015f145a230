#pragma once

#include <napi.h>

// Where the module's console lines go, as the script chose: the default
// (QUILLMERE_LOG: stdout, stderr or off; stdout when unset), or a function
// of the script's, called on its JS thread with (line, level) for every
// line in order, whichever thread logged it. Lines for a function wait in a
// bounded queue; the capture threads never wait for the script. What the
// queue cannot hold is dropped and counted, and the function is told how
// many with a line of its own.

// Puts the default in place the first time the module is loaded.
void ApplyDefaultLog();

// setLogger(fn | 'stdout' | 'stderr' | 'off' | null)
Napi::Value SetLogger(const Napi::CallbackInfo& info);
