// The module's entry points, napi_register_module_v1 and
// node_api_module_get_api_version_v1 (which returns NAPI_VERSION, 8). The
// registration runs InitModule and turns its C++ exceptions into a pending
// script exception, so a failed registration makes the script's require throw.
#include "addon/script_functions.h"

NODE_API_MODULE(quillmere_native, InitModule)
