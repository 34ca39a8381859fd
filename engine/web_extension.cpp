// The web process side of engine/web_extension.h. Built into the program's extension module only.
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/web_extension.h"

// Exported by JavaScriptCore without a public header: a full collection, now.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

namespace engine {
namespace {

// Reaches the page whose script is running now (the one that called a direct method), through
// the runtime's own entry for calls from native code.
class current_page : public page_caller {
 public:
  value call_page_function(const std::string& name, std::vector<value> args) override {
    value request = value::make_map();
    request.set("kind", "call");
    request.set("name", name);
    request.set("args", value(std::move(args)));
    return run(request);
  }
  value call_function(const function_ref& fn, std::vector<value> args) override {
    value request = value::make_map();
    request.set("kind", "call");
    request.set("fn", value(fn.id));
    request.set("args", value(std::move(args)));
    return run(request);
  }
  void release_function(const function_ref&) override {}

 private:
  static value run(const value& request) {
    JSCContext* context = jsc_context_get_current();
    if (!context) throw script_error("no page is running");
    JSCValue* bridge = jsc_context_get_value(context, "__ltq_bridge");
    JSCValue* reply = jsc_value_object_invoke_method(bridge, "callFromNative", G_TYPE_STRING,
                                                     request.to_wire().c_str(), G_TYPE_NONE);
    g_object_unref(bridge);
    if (JSCException* thrown = jsc_context_get_exception(context)) {
      const std::string message = jsc_exception_get_message(thrown);
      jsc_context_clear_exception(context);
      if (reply) g_object_unref(reply);
      throw script_error(message);
    }
    gchar* text = reply ? jsc_value_to_string(reply) : nullptr;
    if (reply) g_object_unref(reply);
    const value answer = value::from_wire(text ? text : "");
    g_free(text);
    if (read_text(answer, "op") == "throw") throw script_error(read_text(answer, "message"));
    const value* result = answer.find("value");
    return result ? *result : value();
  }
};

struct extension_state {
  current_page page;
  passport methods{"web-process", web_process_methods(page)};
};

extension_state& state() {
  static extension_state* kept = new extension_state;  // lives as long as the web process
  return *kept;
}

// One method call: the method's name and its arguments in wire form in, the result in wire form
// out (a newly allocated text, which JSC takes over).
gchar* direct_call(const char* name, const char* arguments, gpointer) {
  value result;
  try {
    const method_entry* method = state().methods.find(name ? name : "");
    if (!method) {
      result = value::make_error(std::string("no native method ") + (name ? name : ""));
    } else {
      value passed = value::from_wire(arguments ? arguments : "[]");
      std::vector<value> args;
      if (passed.is_array()) args = std::move(passed.get_array());
      result = invoke(*method, args);
    }
  } catch (const std::exception& e) {
    result = value::make_error(e.what());
  } catch (...) {
    result = value::make_error("unknown native error");
  }
  return g_strdup(result.to_wire().c_str());
}

// __ltq_collect_garbage(): collects the page's heap now and gives the allocator's free memory
// back to the system, for a page that has just let go of much (a cleared list).
JSValueRef collect_garbage(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  JSSynchronousGarbageCollectForDebugging(context);
  ::malloc_trim(0);
  return JSValueMakeUndefined(context);
}

void define_collect_garbage(WebKitFrame* frame, WebKitScriptWorld* world) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSStringRef name = JSStringCreateWithUTF8CString("__ltq_collect_garbage");
  JSObjectRef function = JSObjectMakeFunctionWithCallback(context, name, collect_garbage);
  JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, function, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
}

// Only the program's own documents get native methods, as on the bridge.
bool serves_native_calls(const char* uri) {
  return uri && (g_str_has_prefix(uri, "this://app/") || g_str_has_prefix(uri, "file://"));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || !serves_native_calls(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, "__ltq_direct", G_CALLBACK(direct_call), nullptr, nullptr,
                                              G_TYPE_STRING, 2, G_TYPE_STRING, G_TYPE_STRING);
  jsc_context_set_value(context, "__ltq_direct", function);
  g_object_unref(function);
  const auto names = state().methods.method_names();
  GPtrArray* array = g_ptr_array_new_with_free_func(g_object_unref);
  for (const auto& n : names) g_ptr_array_add(array, jsc_value_new_string(context, n.c_str()));
  JSCValue* list = jsc_value_new_array_from_garray(context, array);
  g_ptr_array_unref(array);
  jsc_context_set_value(context, "__ltq_direct_names", list);
  g_object_unref(list);
  g_object_unref(context);
  define_collect_garbage(frame, world);
}

}  // namespace
}  // namespace engine

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(engine::on_window_object_cleared), nullptr);
}
