// capture-probe.node: the capture library of the Windows module (the very
// archive the module is linked from) behind three functions, so that a test
// can compare the frames it copies with the scripted picture byte for byte.
// The module itself only hands out JPEG tiles. Test-only, like the stand-in
// it runs on.
//
//   start(outputIndex) -> boolean
//   capture(timeoutMs) -> null | { width, height, pixels: Buffer, rows?: [[top, bottom], ...] }
//   stop()
//   reportsRows: whether this capture code reports the rows it rewrote
//     (and so copies only those, and turns the image upright)
// One FrameData is kept across captures, as the module's session keeps one.
#include <node_api.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "capture/dxgi_capturer.h"

namespace {

std::unique_ptr<DXGICapturer> g_probeCapturer;
FrameData g_probeFrame;

template <typename T, typename = void>
struct HasUpdatedRows : std::false_type {};
template <typename T>
struct HasUpdatedRows<T, std::void_t<decltype(std::declval<T>().updatedRows)>> : std::true_type {};

napi_value Int(napi_env env, int64_t value) {
    napi_value result;
    napi_create_int64(env, value, &result);
    return result;
}

napi_value Null(napi_env env) {
    napi_value result;
    napi_get_null(env, &result);
    return result;
}

template <typename Frame>
void SetRows(napi_env env, napi_value object, const Frame& frame) {
    if constexpr (HasUpdatedRows<Frame>::value) {
        napi_value rows;
        napi_create_array_with_length(env, frame.updatedRows.size(), &rows);
        for (size_t i = 0; i < frame.updatedRows.size(); ++i) {
            napi_value span;
            napi_create_array_with_length(env, 2, &span);
            napi_set_element(env, span, 0, Int(env, frame.updatedRows[i].top));
            napi_set_element(env, span, 1, Int(env, frame.updatedRows[i].bottom));
            napi_set_element(env, rows, static_cast<uint32_t>(i), span);
        }
        napi_set_named_property(env, object, "rows", rows);
    } else {
        (void)env;
        (void)object;
        (void)frame;
    }
}

int64_t FirstArgument(napi_env env, napi_callback_info info) {
    size_t count = 1;
    napi_value argument;
    int64_t value = 0;
    if (napi_get_cb_info(env, info, &count, &argument, nullptr, nullptr) == napi_ok && count == 1) {
        napi_get_value_int64(env, argument, &value);
    }
    return value;
}

napi_value Start(napi_env env, napi_callback_info info) {
    g_probeCapturer = std::make_unique<DXGICapturer>();
    g_probeFrame = FrameData();
    const bool ok = g_probeCapturer->Initialize(static_cast<uint32_t>(FirstArgument(env, info)));
    napi_value result;
    napi_get_boolean(env, ok, &result);
    return result;
}

napi_value Capture(napi_env env, napi_callback_info info) {
    const int64_t timeout = FirstArgument(env, info);
    if (!g_probeCapturer || !g_probeCapturer->CaptureFrame(g_probeFrame, static_cast<uint32_t>(timeout))) {
        return Null(env);
    }
    napi_value object;
    napi_create_object(env, &object);
    napi_set_named_property(env, object, "width", Int(env, g_probeFrame.width));
    napi_set_named_property(env, object, "height", Int(env, g_probeFrame.height));
    napi_value pixels;
    napi_create_buffer_copy(env, g_probeFrame.pixels.size(), g_probeFrame.pixels.data(), nullptr, &pixels);
    napi_set_named_property(env, object, "pixels", pixels);
    SetRows(env, object, g_probeFrame);
    return object;
}

napi_value Stop(napi_env env, napi_callback_info) {
    g_probeCapturer.reset();
    napi_value result;
    napi_get_undefined(env, &result);
    return result;
}

napi_value Init(napi_env env, napi_value exports) {
    const std::pair<const char*, napi_callback> functions[] = {{"start", Start}, {"capture", Capture}, {"stop", Stop}};
    for (const auto& [name, callback] : functions) {
        napi_value function;
        napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function);
        napi_set_named_property(env, exports, name, function);
    }
    napi_value reportsRows;
    napi_get_boolean(env, HasUpdatedRows<FrameData>::value, &reportsRows);
    napi_set_named_property(env, exports, "reportsRows", reportsRows);
    return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
