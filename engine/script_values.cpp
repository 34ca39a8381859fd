#include "engine/script_values.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {
namespace {

// The page's runtime turns no value deeper than this on its own way either.
constexpr int max_depth = 64;
// Integers beyond this are not all exact as script numbers; the wire text's own rounding decides.
constexpr std::int64_t max_exact_integer = std::int64_t{1} << 53;

bool is_ascii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// An ASCII text as a script string; NUL and control characters kept as JSON.parse keeps them.
// (An empty text made from no characters at all is a null string to the engine, which a member
// name must not be.)
JSStringRef ascii_string(const std::string& text) {
  if (text.empty()) return JSStringCreateWithUTF8CString("");
  std::vector<JSChar> units(text.begin(), text.end());
  return JSStringCreateWithCharacters(units.data(), units.size());
}

JSValueRef make(JSContextRef context, const value& v, int depth);

JSValueRef make_text(JSContextRef context, const std::string& text) {
  if (!is_ascii(text)) return nullptr;
  JSStringRef s = ascii_string(text);
  const JSValueRef made = JSValueMakeString(context, s);
  JSStringRelease(s);
  return made;
}

// Each container is made before its members and holds each as soon as it is made: the collector
// sees the stack and the script heap, not our vectors.
JSValueRef make_array(JSContextRef context, const std::vector<value>& elements, int depth) {
  JSObjectRef array = JSObjectMakeArray(context, 0, nullptr, nullptr);
  if (!array) return nullptr;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const JSValueRef element = make(context, elements[i], depth + 1);
    if (!element) return nullptr;
    JSValueRef thrown = nullptr;
    JSObjectSetPropertyAtIndex(context, array, static_cast<unsigned>(i), element, &thrown);
    if (thrown) return nullptr;
  }
  return array;
}

JSValueRef make_map(JSContextRef context, const map_entries& entries, int depth) {
  JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
  if (!object) return nullptr;
  for (const auto& [key, member] : entries) {
    // "$" keys are escaped on the wire; "__proto__" would reach the prototype's setter here where
    // JSON.parse makes an own member.
    if (!key.empty() && key.front() == '$') return nullptr;
    if (key == "__proto__" || !is_ascii(key)) return nullptr;
    const JSValueRef made = make(context, member, depth + 1);
    if (!made) return nullptr;
    JSStringRef name = ascii_string(key);
    JSValueRef thrown = nullptr;
    JSObjectSetProperty(context, object, name, made, kJSPropertyAttributeNone, &thrown);
    JSStringRelease(name);
    if (thrown) return nullptr;
  }
  return object;
}

JSValueRef make(JSContextRef context, const value& v, int depth) {
  if (depth > max_depth) return nullptr;
  switch (v.type()) {
    case value::kind::undefined: return JSValueMakeUndefined(context);
    case value::kind::null: return JSValueMakeNull(context);
    case value::kind::boolean: return JSValueMakeBoolean(context, v.get_bool());
    case value::kind::integer:
      if (v.get_int() > max_exact_integer || v.get_int() < -max_exact_integer) return nullptr;
      return JSValueMakeNumber(context, static_cast<double>(v.get_int()));
    case value::kind::floating:
      if (!std::isfinite(v.get_float())) return nullptr;
      return JSValueMakeNumber(context, v.get_float());
    case value::kind::string: return make_text(context, v.get_string());
    case value::kind::array: return make_array(context, v.get_array(), depth);
    case value::kind::map: return make_map(context, v.get_map(), depth);
    case value::kind::function:
    case value::kind::error: return nullptr;
  }
  return nullptr;
}

}  // namespace

JSValueRef script_value_of(JSContextRef context, const value& v) { return make(context, v, 0); }

JSValueRef script_answer_of(JSContextRef context, const value& v) {
  JSObjectRef holder = JSObjectMake(context, nullptr, nullptr);
  const JSValueRef made = holder ? script_value_of(context, v) : nullptr;
  if (!made) return nullptr;
  JSStringRef name = JSStringCreateWithUTF8CString("v");
  JSValueRef thrown = nullptr;
  JSObjectSetProperty(context, holder, name, made, kJSPropertyAttributeNone, &thrown);
  JSStringRelease(name);
  return thrown ? nullptr : holder;
}

}  // namespace engine
