// The web process side of engine/web_extension.h. Built into a program's extension module only.
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <map>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/script_values.h"
#include "engine/web_extension.h"
#include "platform/errors.h"
#include "platform/volume_flushes.h"

// Exported by JavaScriptCore without a public header: a full collection, now.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef context);
// Exported the same way: the script engine's allocator gives its free pages back to the system
// now, as the engine does under memory pressure, rather than a little at a time later.
namespace WTF {
void releaseFastMallocFreeMemory();
}

namespace engine {
namespace {

// A script engine string, released with its owner.
struct js_string_release {
  void operator()(OpaqueJSString* text) const { JSStringRelease(text); }
};
using js_string = std::unique_ptr<OpaqueJSString, js_string_release>;

js_string js_string_of(const char* utf8) { return js_string(JSStringCreateWithUTF8CString(utf8)); }

// The text of a script value, as UTF-8.
std::string utf8_of(JSContextRef context, JSValueRef v) {
  const js_string text(JSValueToStringCopy(context, v, nullptr));
  if (!text) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(text.get()), '\0');
  const std::size_t written = JSStringGetUTF8CString(text.get(), out.data(), out.size());
  out.resize(written > 0 ? written - 1 : 0);  // without the closing NUL
  return out;
}

JSValueRef script_string(JSContextRef context, const char* utf8) {
  return JSValueMakeString(context, js_string_of(utf8).get());
}

// The member `name` of `object` when it is an object itself; nullptr otherwise, or when reading it
// threw.
JSObjectRef object_member(JSContextRef context, JSObjectRef object, const char* name) {
  JSValueRef thrown = nullptr;
  const JSValueRef member = JSObjectGetProperty(context, object, js_string_of(name).get(), &thrown);
  if (thrown || !member || !JSValueIsObject(context, member)) return nullptr;
  return JSValueToObject(context, member, nullptr);
}

void set_global(JSGlobalContextRef context, const char* name, JSValueRef v) {
  JSObjectSetProperty(context, JSContextGetGlobalObject(context), js_string_of(name).get(), v, kJSPropertyAttributeNone,
                      nullptr);
}

// Reaches the page whose script is calling a direct method now, through the runtime's own entry
// for calls from native code.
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
  platform::unflushed_volumes* written_volumes() override { return &unflushed_; }

  // The page's context for the length of one direct call (calls may nest: a page function the
  // method calls back may call a direct method itself).
  class calling {
   public:
    calling(current_page& page, JSContextRef context) : page_(page), before_(page.context_) { page.context_ = context; }
    ~calling() { page_.context_ = before_; }
    calling(const calling&) = delete;
    calling& operator=(const calling&) = delete;

   private:
    current_page& page_;
    JSContextRef before_;
  };

 private:
  value run(const value& request) {
    if (!context_) throw script_error("no page is running");
    JSObjectRef bridge = object_member(context_, JSContextGetGlobalObject(context_), "__ltq_bridge");
    JSObjectRef entry = bridge ? object_member(context_, bridge, "callFromNative") : nullptr;
    if (!entry || !JSObjectIsFunction(context_, entry)) throw script_error("the page has no runtime");
    JSValueRef thrown = nullptr;
    const JSValueRef text = script_string(context_, request.to_wire().c_str());
    const JSValueRef reply = JSObjectCallAsFunction(context_, entry, bridge, 1, &text, &thrown);
    if (thrown) throw script_error(utf8_of(context_, thrown));
    const value answer = value::from_wire(reply ? utf8_of(context_, reply) : std::string());
    if (read_text(answer, "op") == "throw") throw script_error(read_text(answer, "message"));
    const value* result = answer.find("value");
    return result ? *result : value();
  }

  JSContextRef context_ = nullptr;
  // Volumes written in place by this process's method calls since the page last flushed them.
  platform::unflushed_volumes unflushed_;
};

// The web-process entries of a program's table; any other entry stays on the bridge.
std::vector<method_entry> only_web_process(std::vector<method_entry> made) {
  std::erase_if(made, [](const method_entry& m) { return m.where != runs_in::web_process; });
  return made;
}

// Whether a method's arguments are read straight from the page's objects: texts and plain
// values, or the few members of the one record it reads. A whole record of many members is
// cheaper as the wire text the runtime makes of it.
bool reads_arguments_straight(const method_entry& method) {
  if (!method.record_members.empty()) return method.args.size() == 1;
  return std::none_of(method.args.begin(), method.args.end(), [](arg_kind kind) { return kind == arg_kind::script_value; });
}

// Answers being read in pieces, by the number handed to the page. A page that goes away in the
// middle of one leaves it open, so only the latest few are kept.
class open_answers {
 public:
  double open(piece_reader read) {
    constexpr std::size_t most_open = 8;
    if (readers_.size() >= most_open) readers_.erase(readers_.begin());
    readers_.emplace(++last_, std::move(read));
    return static_cast<double>(last_);
  }
  // The next piece; undefined for an answer that has ended or is not open.
  value next(double id) {
    const auto found = readers_.find(static_cast<std::uint64_t>(id));
    if (found == readers_.end()) return value();
    value piece = found->second();
    if (!piece.is_array()) readers_.erase(found);
    return piece;
  }
  void close(double id) { readers_.erase(static_cast<std::uint64_t>(id)); }

 private:
  std::map<std::uint64_t, piece_reader> readers_;
  std::uint64_t last_ = 0;
};

struct extension_state {
  explicit extension_state(web_process_table table) : methods{"web-process", only_web_process(table(page))} {
    for (const auto& method : methods.methods)
      if (reads_arguments_straight(method)) read_straight.push_back(&method);
  }
  current_page page;  // made before the methods, which hold it
  passport methods;
  std::vector<const method_entry*> read_straight;  // in the order the page is given their names
  open_answers in_pieces;
  script_names names;
};

// Made once, when WebKit starts the module, and kept as long as the web process.
extension_state* served = nullptr;

extension_state& state() { return *served; }

// One method call: the method and its arguments in, its result out.
value call_method(const method_entry& method, std::vector<value> args) {
  try {
    return invoke(method, args);
  } catch (const std::exception& e) {
    return value::make_error(e.what());
  } catch (...) {
    return value::make_error("unknown native error");
  }
}

// One method call by name, its arguments in wire form.
value call_method(const std::string& name, const std::string& arguments) {
  try {
    const method_entry* method = state().methods.find(name);
    if (!method) return value::make_error("no native method " + name);
    value passed = value::from_wire(arguments);
    std::vector<value> args;
    if (passed.is_array()) args = std::move(passed.get_array());
    return call_method(*method, std::move(args));
  } catch (const std::exception& e) {
    return value::make_error(e.what());
  } catch (...) {
    return value::make_error("unknown native error");
  }
}

// The arguments of a call, read straight from the page's values; nullopt where one of them must
// travel as wire text.
std::optional<std::vector<value>> arguments_of(JSContextRef context, const method_entry& method, const JSValueRef passed[],
                                               std::size_t count, script_names& names) {
  count = std::min(count, method.args.size());
  std::vector<value> args;
  args.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto read = value_of_script(context, passed[i],
                                i == 0 ? std::span<const std::string>(method.record_members) : std::span<const std::string>(),
                                &names);
    if (!read) return std::nullopt;
    args.push_back(std::move(*read));
  }
  return args;
}

// True when every byte is ASCII, eight at a time.
bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// A list of texts as script strings of many texts each, "\x01" between them, which the runtime
// splits instead of parsing JSON: a folder's listing of 100,000 paths reaches the page several
// times faster so. Pieces of about 64 KB keep every buffer small enough to be used again, where
// one text of megabytes would be new memory at every step. Only for a list of UTF-8 texts without
// the separator or NUL (which would end a text early); nothing otherwise.
JSValueRef list_in_pieces(JSContextRef context, const value& result) {
  if (!result.is_array() || result.get_array().empty()) return nullptr;
  const auto& elements = result.get_array();
  for (const auto& element : elements)
    if (!element.is_string()) return nullptr;
  constexpr std::size_t piece_size = 64 * 1024;
  // Made first and filled as each piece is made: the collector scans the stack, not our memory.
  JSObjectRef pieces = JSObjectMakeArray(context, 0, nullptr, nullptr);
  if (!pieces) return nullptr;
  std::string piece;
  piece.reserve(piece_size * 2);
  unsigned made = 0;
  for (std::size_t first = 0; first < elements.size();) {
    piece.clear();
    std::size_t end = first;
    while (end < elements.size() && (end == first || piece.size() < piece_size)) {
      if (end > first) piece += '\x01';
      piece += elements[end++].get_string();
    }
    if (std::memchr(piece.data(), '\0', piece.size()) != nullptr ||
        static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\x01')) != end - first - 1 ||
        (!is_ascii(piece) && !g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)))
      return nullptr;
    JSObjectSetPropertyAtIndex(context, pieces, made++, script_string(context, piece.c_str()), nullptr);
    first = end;
  }
  return pieces;
}

// An answer as the runtime takes it: a list of texts in pieces, made script values held by {v},
// or wire text.
JSValueRef script_answer(JSContextRef context, const value& result) {
  if (JSValueRef pieces = list_in_pieces(context, result)) return pieces;
  if (JSValueRef made = script_answer_of(context, result)) return made;
  return script_string(context, result.to_wire().c_str());
}

// __ltq_direct(name, arguments in wire form): a list of texts in pieces (an array of strings),
// the result made as script values held by {v} (an entry's three time nodes so cost a fraction
// of their wire text, JSON.parse and the runtime's walk over it), or the result in wire form.
JSValueRef direct_call(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef passed[],
                       JSValueRef*) {
  // Nothing may be thrown through JavaScriptCore's C code: every failure becomes an error value.
  try {
    const std::string name = count > 0 ? utf8_of(context, passed[0]) : std::string();
    const std::string arguments = count > 1 ? utf8_of(context, passed[1]) : std::string("[]");
    value result;
    {
      const current_page::calling during(state().page, context);
      result = call_method(name, arguments);
    }
    return script_answer(context, result);
  } catch (...) {
    return script_string(context, R"({"$error":"native call failed"})");
  }
}

// __ltq_direct_values(place, holder, arguments...): a method of read_straight by its place, its
// arguments read straight from the page's values; the answer as __ltq_direct gives it, a made one
// in `holder`. false, with nothing run, where the arguments must come as wire text instead.
JSValueRef direct_values_call(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef passed[],
                              JSValueRef*) {
  try {
    const auto& methods = state().read_straight;
    const double place = count > 1 && JSValueIsNumber(context, passed[0]) ? JSValueToNumber(context, passed[0], nullptr) : -1;
    if (!(place >= 0 && place < static_cast<double>(methods.size())) || !JSValueIsObject(context, passed[1]))
      return JSValueMakeBoolean(context, false);
    const method_entry& method = *methods[static_cast<std::size_t>(place)];
    auto args = arguments_of(context, method, passed + 2, count - 2, state().names);
    if (!args) return JSValueMakeBoolean(context, false);
    value result;
    {
      const current_page::calling during(state().page, context);
      result = call_method(method, std::move(*args));
    }
    JSObjectRef holder = JSValueToObject(context, passed[1], nullptr);
    if (JSValueRef made = script_answer_of(context, result, holder, &state().names)) return made;
    return script_answer(context, result);
  } catch (...) {
    return script_string(context, R"({"$error":"native call failed"})");
  }
}

// __ltq_begin_pieces(name, arguments in wire form): the number of the method's answer opened to
// be read in pieces, or its error value in wire form.
JSValueRef begin_pieces_call(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef passed[],
                             JSValueRef*) {
  try {
    const std::string name = count > 0 ? utf8_of(context, passed[0]) : std::string();
    const method_entry* method = state().methods.find(name);
    if (!method) return script_string(context, value::make_error("no native method " + name).to_wire().c_str());
    value arguments = value::from_wire(count > 1 ? utf8_of(context, passed[1]) : std::string("[]"));
    std::vector<value> args;
    if (arguments.is_array()) args = std::move(arguments.get_array());
    const current_page::calling during(state().page, context);
    return JSValueMakeNumber(context, state().in_pieces.open(begin_pieces(*method, args)));
  } catch (...) {
    return script_string(context, R"({"$error":"native call failed"})");
  }
}

// The number of an opened answer as the page passed it; 0, which names none, for anything else.
double answer_number(JSContextRef context, size_t count, const JSValueRef passed[]) {
  const double number = count > 0 && JSValueIsNumber(context, passed[0]) ? JSValueToNumber(context, passed[0], nullptr) : 0;
  return number >= 1 && number <= 9007199254740992.0 ? number : 0;
}

// __ltq_next_piece(number): the next piece of an opened answer, as __ltq_direct answers.
JSValueRef next_piece_call(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef passed[],
                           JSValueRef*) {
  try {
    value piece;
    {
      const current_page::calling during(state().page, context);
      piece = state().in_pieces.next(answer_number(context, count, passed));
    }
    return script_answer(context, piece);
  } catch (...) {
    return script_string(context, R"({"$error":"native call failed"})");
  }
}

// __ltq_end_pieces(number): lets go of an answer the page stopped reading.
JSValueRef end_pieces_call(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef passed[],
                           JSValueRef*) {
  state().in_pieces.close(answer_number(context, count, passed));
  return JSValueMakeUndefined(context);
}

void define_function(JSGlobalContextRef context, const char* name, JSObjectCallAsFunctionCallback callback) {
  set_global(context, name, JSObjectMakeFunctionWithCallback(context, js_string_of(name).get(), callback));
}

// __ltq_collect_garbage(): collects the page's heap now and gives the allocator's free memory
// back to the system, for a page that has just let go of much (a cleared list).
JSValueRef collect_garbage(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  JSSynchronousGarbageCollectForDebugging(context);
  WTF::releaseFastMallocFreeMemory();
  ::malloc_trim(0);
  return JSValueMakeUndefined(context);
}

// __ltq_flush_writes(): makes what this process's methods wrote in place durable, one flush per
// volume; answers 0 or the Windows error number of the first flush that failed.
JSValueRef flush_writes(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  const int err = served ? state().page.written_volumes()->flush() : 0;
  return JSValueMakeNumber(context, err == 0 ? 0 : platform::windows_error_from_errno(err));
}

// Only the program's own documents get native methods, as on the bridge.
bool serves_native_calls(const char* uri) {
  return uri && (g_str_has_prefix(uri, "this://app/") || g_str_has_prefix(uri, "file://"));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!served || !webkit_frame_is_main_frame(frame) || !serves_native_calls(webkit_frame_get_uri(frame))) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  define_function(context, "__ltq_direct", direct_call);
  define_function(context, "__ltq_collect_garbage", collect_garbage);
  define_function(context, "__ltq_direct_values", direct_values_call);
  define_function(context, "__ltq_begin_pieces", begin_pieces_call);
  define_function(context, "__ltq_next_piece", next_piece_call);
  define_function(context, "__ltq_end_pieces", end_pieces_call);
  define_function(context, "__ltq_flush_writes", flush_writes);
  const auto names = state().methods.method_names();
  JSObjectRef list = JSObjectMakeArray(context, 0, nullptr, nullptr);
  for (std::size_t i = 0; i < names.size(); ++i)
    JSObjectSetPropertyAtIndex(context, list, static_cast<unsigned>(i), script_string(context, names[i].c_str()), nullptr);
  set_global(context, "__ltq_direct_names", list);
  JSObjectRef straight = JSObjectMakeArray(context, 0, nullptr, nullptr);
  unsigned made = 0;
  for (const method_entry* method : state().read_straight)
    JSObjectSetPropertyAtIndex(context, straight, made++, script_string(context, method->name.c_str()), nullptr);
  set_global(context, "__ltq_direct_value_names", straight);
}

}  // namespace

void serve_web_process_methods(web_process_table table) {
  if (served || !table) return;
  served = new extension_state(table);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

}  // namespace engine
