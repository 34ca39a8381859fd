#include "engine/script_values.h"

#include <cmath>
#include <cstdint>
#include <memory>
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

// object[key] = member, the key's script string from `names` where given; false where it threw.
bool set_member(JSContextRef context, JSObjectRef object, const std::string& key, JSValueRef member,
                script_names* names) {
  JSValueRef thrown = nullptr;
  if (names) {
    JSObjectSetProperty(context, object, names->name(key), member, kJSPropertyAttributeNone, &thrown);
  } else {
    JSStringRef name = ascii_string(key);
    JSObjectSetProperty(context, object, name, member, kJSPropertyAttributeNone, &thrown);
    JSStringRelease(name);
  }
  return !thrown;
}

// Makes script values in one context; member names come from `names` where given.
class script_maker {
 public:
  script_maker(JSContextRef context, script_names* names) : context_(context), names_(names) {}

  JSValueRef make(const value& v, int depth) {
    if (depth > max_depth) return nullptr;
    switch (v.type()) {
      case value::kind::undefined: return JSValueMakeUndefined(context_);
      case value::kind::null: return JSValueMakeNull(context_);
      case value::kind::boolean: return JSValueMakeBoolean(context_, v.get_bool());
      case value::kind::integer:
        if (v.get_int() > max_exact_integer || v.get_int() < -max_exact_integer) return nullptr;
        return JSValueMakeNumber(context_, static_cast<double>(v.get_int()));
      case value::kind::floating:
        if (!std::isfinite(v.get_float())) return nullptr;
        return JSValueMakeNumber(context_, v.get_float());
      case value::kind::string: return make_text(v.get_string());
      case value::kind::array: return make_array(v.get_array(), depth);
      case value::kind::map: return make_map(v.get_map(), depth);
      case value::kind::function:
      case value::kind::error: return nullptr;
    }
    return nullptr;
  }

 private:
  JSValueRef make_text(const std::string& text) {
    if (!is_ascii(text)) return nullptr;
    JSStringRef s = ascii_string(text);
    const JSValueRef made = JSValueMakeString(context_, s);
    JSStringRelease(s);
    return made;
  }

  // Each container is made before its members and holds each as soon as it is made: the
  // collector sees the stack and the script heap, not our vectors.
  JSValueRef make_array(const std::vector<value>& elements, int depth) {
    JSObjectRef array = JSObjectMakeArray(context_, 0, nullptr, nullptr);
    if (!array) return nullptr;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const JSValueRef element = make(elements[i], depth + 1);
      if (!element) return nullptr;
      JSValueRef thrown = nullptr;
      JSObjectSetPropertyAtIndex(context_, array, static_cast<unsigned>(i), element, &thrown);
      if (thrown) return nullptr;
    }
    return array;
  }

  JSValueRef make_map(const map_entries& entries, int depth) {
    JSObjectRef object = JSObjectMake(context_, nullptr, nullptr);
    if (!object) return nullptr;
    for (const auto& [key, member] : entries) {
      // "$" keys are escaped on the wire; "__proto__" would reach the prototype's setter here where
      // JSON.parse makes an own member.
      if (!key.empty() && key.front() == '$') return nullptr;
      if (key == "__proto__" || !is_ascii(key)) return nullptr;
      const JSValueRef made = make(member, depth + 1);
      if (!made) return nullptr;
      if (!set_member(context_, object, key, made, names_)) return nullptr;
    }
    return object;
  }

  JSContextRef context_;
  script_names* names_;
};

// --- from script values -------------------------------------------------------------------------

// A script string as UTF-8; nullopt for a lone surrogate half, which only the wire form carries.
std::optional<std::string> utf8_of(JSStringRef text) {
  const JSChar* units = JSStringGetCharactersPtr(text);
  const std::size_t length = JSStringGetLength(text);
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t c = units[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c > 0xDBFF || i + 1 >= length || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

struct string_release {
  void operator()(OpaqueJSString* s) const { JSStringRelease(s); }
};
using owned_string = std::unique_ptr<OpaqueJSString, string_release>;

class script_reader {
 public:
  explicit script_reader(JSContextRef context) : context_(context) {}

  std::optional<value> read(JSValueRef v, int depth) {
    if (depth > max_depth) return std::nullopt;
    switch (JSValueGetType(context_, v)) {
      case kJSTypeUndefined: return value();
      case kJSTypeNull: return value(nullptr);
      case kJSTypeBoolean: return value(JSValueToBoolean(context_, v));
      case kJSTypeNumber: return number(JSValueToNumber(context_, v, nullptr));
      case kJSTypeString: {
        const owned_string text(JSValueToStringCopy(context_, v, nullptr));
        if (!text) return std::nullopt;
        auto utf8 = utf8_of(text.get());
        if (!utf8) return std::nullopt;
        return value(std::move(*utf8));
      }
      case kJSTypeObject: break;
      default: return std::nullopt;  // symbols, big integers
    }
    JSObjectRef object = JSValueToObject(context_, v, nullptr);
    if (!object || JSObjectIsFunction(context_, object)) return std::nullopt;
    if (JSValueIsArray(context_, v)) return array(object, depth);
    if (!is_plain(object)) return std::nullopt;
    return record(object, depth);
  }

  // Only `members` of a plain record, each where the record has it.
  std::optional<value> members_of(JSValueRef v, std::span<const std::string> members, script_names* names) {
    if (!JSValueIsObject(context_, v) || JSValueIsArray(context_, v)) return read(v, 0);
    JSObjectRef object = JSValueToObject(context_, v, nullptr);
    if (!object || JSObjectIsFunction(context_, object) || !is_plain(object)) return std::nullopt;
    value out = value::make_map();
    for (const auto& name : members) {
      owned_string made;
      if (!names) made.reset(JSStringCreateWithUTF8CString(name.c_str()));
      JSStringRef key = names ? names->name(name) : made.get();
      JSValueRef thrown = nullptr;
      const JSValueRef member = JSObjectGetProperty(context_, object, key, &thrown);
      if (thrown || !member) return std::nullopt;
      // A member that reads as undefined may be one the record does not have.
      if (JSValueIsUndefined(context_, member) && !JSObjectHasProperty(context_, object, key)) continue;
      auto read = this->read(member, 1);
      if (!read) return std::nullopt;
      out.set(name, std::move(*read));
    }
    return out;
  }

 private:
  static std::optional<value> number(double n) {
    if (!std::isfinite(n)) return value(nullptr);  // as JSON writes it
    if (std::trunc(n) == n) {
      if (std::fabs(n) > static_cast<double>(max_exact_integer)) return std::nullopt;
      return value(static_cast<std::int64_t>(n));
    }
    return value(n);
  }

  std::optional<value> member_of(JSObjectRef object, JSStringRef key, int depth) {
    JSValueRef thrown = nullptr;
    const JSValueRef member = JSObjectGetProperty(context_, object, key, &thrown);
    if (thrown || !member) return std::nullopt;
    return read(member, depth + 1);
  }

  std::optional<value> array(JSObjectRef object, int depth) {
    const owned_string length_key(JSStringCreateWithUTF8CString("length"));
    const double length = JSValueToNumber(context_, JSObjectGetProperty(context_, object, length_key.get(), nullptr), nullptr);
    if (!(length >= 0) || length > 1e7) return std::nullopt;
    std::vector<value> elements;
    elements.reserve(static_cast<std::size_t>(length));
    for (unsigned i = 0; i < static_cast<unsigned>(length); ++i) {
      JSValueRef thrown = nullptr;
      const JSValueRef element = JSObjectGetPropertyAtIndex(context_, object, i, &thrown);
      // A hole reads as undefined here but is null on the wire: the wire path tells them apart.
      if (thrown || !element || JSValueIsUndefined(context_, element)) return std::nullopt;
      auto made = read(element, depth + 1);
      if (!made) return std::nullopt;
      elements.push_back(std::move(*made));
    }
    return value(std::move(elements));
  }

  std::optional<value> record(JSObjectRef object, int depth) {
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(context_, object);
    const std::size_t count = JSPropertyNameArrayGetCount(names);
    value out = value::make_map();
    out.get_map().reserve(count);
    bool readable = true;
    for (std::size_t i = 0; readable && i < count; ++i) {
      JSStringRef key = JSPropertyNameArrayGetNameAtIndex(names, i);
      auto name = utf8_of(key);
      readable = name && !name->empty() && name->front() != '$' && *name != "__proto__";
      if (!readable) break;
      auto member = member_of(object, key, depth);
      readable = member.has_value();
      if (readable) out.set(*name, std::move(*member));
    }
    JSPropertyNameArrayRelease(names);
    if (!readable) return std::nullopt;
    return out;
  }

  // An object of no other class than Object (or of none): what the runtime sends member by member.
  bool is_plain(JSObjectRef object) {
    const JSValueRef prototype = JSObjectGetPrototype(context_, object);
    // An object made with no class of ours has the context's Object.prototype, whatever the
    // page did with its global "Object".
    if (!object_prototype_) object_prototype_ = JSObjectGetPrototype(context_, JSObjectMake(context_, nullptr, nullptr));
    if (object_prototype_ && JSValueIsStrictEqual(context_, prototype, object_prototype_)) return true;
    return JSValueIsNull(context_, prototype);
  }

  JSContextRef context_;
  JSValueRef object_prototype_ = nullptr;
};

}  // namespace

std::optional<value> value_of_script(JSContextRef context, JSValueRef v, std::span<const std::string> members,
                                     script_names* names) {
  script_reader reader(context);
  return members.empty() ? reader.read(v, 0) : reader.members_of(v, members, names);
}

script_names::~script_names() {
  for (const auto& [text, name] : made_) JSStringRelease(name);
}

JSStringRef script_names::name(const std::string& ascii) {
  if (const auto found = made_.find(ascii); found != made_.end()) return found->second;
  JSStringRef made = ascii_string(ascii);
  // Names of answers are few (a time node's six, a record's); one beyond those kept lives until
  // the next.
  constexpr std::size_t most_kept = 256;
  if (made_.size() >= most_kept) {
    spare_.reset(made);
    return made;
  }
  made_.emplace(ascii, made);
  return made;
}

void script_names::spare_release::operator()(OpaqueJSString* s) const { JSStringRelease(s); }

JSValueRef script_value_of(JSContextRef context, const value& v, script_names* names) {
  return script_maker(context, names).make(v, 0);
}

JSValueRef script_answer_of(JSContextRef context, const value& v, JSObjectRef holder, script_names* names) {
  if (!holder) holder = JSObjectMake(context, nullptr, nullptr);
  const JSValueRef made = holder ? script_value_of(context, v, names) : nullptr;
  if (!made || !set_member(context, holder, "v", made, names)) return nullptr;
  return holder;
}

}  // namespace engine
