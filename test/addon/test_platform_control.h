#pragma once

#include <napi.h>

// An object of functions that script the test platform (reset, addAdapter,
// addOutput, failAt, queueFrame, ...), for the test-only module.
Napi::Object TestPlatformControl(Napi::Env env);
