// Entry points of the test-only module: the real module's exports over the
// scriptable test platform, plus `__testPlatform` to script that platform.
#include "addon/script_functions.h"
#include "test/addon/test_platform_control.h"

namespace {

Napi::Object InitTestModule(Napi::Env env, Napi::Object exports) {
    InitModule(env, exports);
    exports.Set("__testPlatform", TestPlatformControl(env));
    return exports;
}

}  // namespace

NODE_API_MODULE(quillmere_native_test, InitTestModule)
