// A direct method's answer made as script values must be the very value the page's runtime makes
// from the same answer's wire text. The runtime runs here in a bare script context (stubs for the
// few page objects it touches), its direct entry answered once each way for a table of values.
#include "engine/script_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

using engine::value;

namespace {

struct js_string {
  explicit js_string(const std::string& utf8) : text(JSStringCreateWithUTF8CString(utf8.c_str())) {}
  ~js_string() { JSStringRelease(text); }
  js_string(const js_string&) = delete;
  js_string& operator=(const js_string&) = delete;
  JSStringRef text;
};

std::string utf8_of(JSContextRef context, JSValueRef v) {
  JSStringRef text = JSValueToStringCopy(context, v, nullptr);
  if (!text) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
  out.resize(JSStringGetUTF8CString(text, out.data(), out.size()) - 1);
  JSStringRelease(text);
  return out;
}

// What the fake direct entry answers next, and which way.
struct answering {
  value answer;
  bool made = false;   // as script values; otherwise as wire text
  bool took = false;   // whether the made form was taken (nullptr means the wire text was sent)
};
answering* current = nullptr;

// What the fake direct entries received of a call's arguments, each way.
struct receiving {
  bool straight = false;                  // whether the arguments may be read straight
  std::vector<std::string> members;       // of the first argument, where not empty
  std::optional<std::vector<value>> got;  // the arguments as the native side read them
  bool took_straight = false;
};
receiving* receiver = nullptr;
engine::script_names names;

JSValueRef fake_direct_values(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef passed[],
                              JSValueRef*) {
  // (place, the runtime's holder of made answers, the arguments...)
  if (!receiver || !receiver->straight || count < 3) return JSValueMakeBoolean(context, false);
  std::vector<value> args;
  for (std::size_t i = 2; i < count; ++i) {
    const auto read = engine::value_of_script(context, passed[i],
                                              i == 2 ? std::span<const std::string>(receiver->members)
                                                     : std::span<const std::string>(),
                                              &names);
    if (!read) return JSValueMakeBoolean(context, false);
    args.push_back(*read);
  }
  receiver->got = std::move(args);
  receiver->took_straight = true;
  return engine::script_answer_of(context, value(), JSValueToObject(context, passed[1], nullptr), &names);
}

JSValueRef fake_direct(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef passed[],
                       JSValueRef*) {
  if (receiver) {
    value args = value::from_wire(count > 1 ? utf8_of(context, passed[1]) : std::string("[]"));
    receiver->got = args.is_array() ? args.get_array() : std::vector<value>{};
    return JSValueMakeString(context, js_string(R"({"$undefined":1})").text);
  }
  if (current->made) {
    const JSValueRef made = engine::script_answer_of(context, current->answer);
    current->took = made != nullptr;
    if (made) return made;
  }
  return JSValueMakeString(context, js_string(current->answer.to_wire()).text);
}

std::string runtime_source() {
  std::ifstream in(LTQ_RUNTIME_CORE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The runtime with one direct method, "answer", and a deep comparison that tells undefined from
// a missing member, -0 from 0, an Error by its message, a function by its name and members by
// their order.
class runtime_context {
 public:
  runtime_context() : context_(JSGlobalContextCreate(nullptr)) {
    JSObjectRef global = JSContextGetGlobalObject(context_);
    JSObjectSetProperty(context_, global, js_string("__ltq_direct").text,
                        JSObjectMakeFunctionWithCallback(context_, js_string("__ltq_direct").text, fake_direct),
                        kJSPropertyAttributeNone, nullptr);
    JSObjectSetProperty(context_, global, js_string("__ltq_direct_values").text,
                        JSObjectMakeFunctionWithCallback(context_, js_string("__ltq_direct_values").text,
                                                         fake_direct_values),
                        kJSPropertyAttributeNone, nullptr);
    run(R"(
      globalThis.window = globalThis;
      window.prompt = () => "";
      window.addEventListener = () => {};
      globalThis.document = { readyState: "loading", addEventListener() {} };
      globalThis.EventTarget = class {};
      globalThis.Window = function () {};
      globalThis.__ltq_direct_names = ["answer"];
      globalThis.__ltq_direct_value_names = ["answer"];
      globalThis.__ltq_config = { methods: ["answer"], debug: false };
    )");
    run(runtime_source());
    run(R"(
      globalThis.sameValue = function same(a, b) {
        if (typeof a !== typeof b) return false;
        // A released function is made anew at each reading.
        if (typeof a === "function") return a.name === b.name;
        if (typeof a !== "object" || a === null || b === null) return Object.is(a, b);
        if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
        if (a instanceof Error) return a.message === b.message;
        const ka = Reflect.ownKeys(a), kb = Reflect.ownKeys(b);
        if (ka.length !== kb.length) return false;
        for (let i = 0; i < ka.length; i++)
          if (ka[i] !== kb[i] || !same(a[ka[i]], b[ka[i]])) return false;
        return true;
      };
      globalThis.frame = Window.this.frame;
    )");
  }
  ~runtime_context() { JSGlobalContextRelease(context_); }
  runtime_context(const runtime_context&) = delete;
  runtime_context& operator=(const runtime_context&) = delete;

  std::string run(const std::string& script) {
    JSValueRef thrown = nullptr;
    const JSValueRef result = JSEvaluateScript(context_, js_string(script).text, nullptr, nullptr, 1, &thrown);
    if (thrown) return "thrown: " + utf8_of(context_, thrown);
    return result ? utf8_of(context_, result) : std::string();
  }

 private:
  JSGlobalContextRef context_;
};

value time_node(int year, int month, int day, int hour, int minute, int second) {
  value node = value::make_map();
  node.set("year", year);
  node.set("month", month);
  node.set("day", day);
  node.set("hour", hour);
  node.set("minute", minute);
  node.set("second", second);
  return node;
}

value map_of(std::vector<std::pair<std::string, value>> entries) { return value(engine::map_entries(std::move(entries))); }

value nested(int depth) {
  value v = value(1);
  for (int i = 0; i < depth; ++i) v = value(std::vector<value>{v});
  return v;
}

}  // namespace

TEST(script_values, made_answer_is_the_value_the_wire_text_gives) {
  constexpr std::int64_t exact = std::int64_t{1} << 53;
  struct row {
    const char* what;
    value answer;
    bool made;  // whether the answer is made directly, not sent as wire text
  };
  const std::vector<row> rows = {
      {"an entry's times and capture date",
       value(std::vector<value>{time_node(2024, 2, 29, 23, 59, 58), time_node(1601, 1, 1, 0, 0, 0),
                                time_node(2026, 12, 17, 13, 5, 9), time_node(2019, 7, 4, 8, 30, 0)}),
       true},
      {"no capture date", value(std::vector<value>{time_node(2020, 1, 2, 3, 4, 5), value("")}), true},
      {"a failure code", value(2), true},
      {"undefined", value(), true},
      {"null", value(nullptr), true},
      {"booleans", value(std::vector<value>{true, false}), true},
      {"undefined and null inside",
       map_of({{"u", value()}, {"n", value(nullptr)}, {"a", value(std::vector<value>{value(), value(nullptr)})}}), true},
      {"keys that look like indices", map_of({{"b", 1}, {"2", 2}, {"1", 3}, {"", 4}, {"-1", 5}}), true},
      {"integers at the exact edge", value(std::vector<value>{exact, -exact, std::int64_t{0}}), true},
      {"fractions and minus zero", value(std::vector<value>{2.5, -0.0, 1e300, 0.1 + 0.2}), true},
      {"ASCII with NUL, controls, quotes", value(std::string("a\0b\x01\t\"\\/", 9)), true},
      {"empty array and map", value(std::vector<value>{value::make_array(), value::make_map()}), true},
      {"a list of texts mixed with a number", value(std::vector<value>{"a", 1}), true},
      {"deep but within the runtime's depth", nested(60), true},
      {"integer beyond the exact range", value(exact + 1), false},
      {"not a finite number", value(std::vector<value>{std::nan("")}), false},
      {"infinity", value(std::numeric_limits<double>::infinity()), false},
      {"text outside ASCII", value("朗拓 2024"), false},
      {"text with a lone surrogate byte run", value(std::string("a\xed\xa0\x80z")), false},
      {"text not UTF-8", value(std::string("a\xff")), false},
      {"a key beginning with $", map_of({{"$error", value("x")}}), false},
      {"a key __proto__", map_of({{"__proto__", value(1)}}), false},
      {"a key outside ASCII", map_of({{"年", value(1)}}), false},
      {"an error", value::make_error("no native method x"), false},
      {"an error inside", value(std::vector<value>{value::make_error("e")}), false},
      {"a function", value(engine::function_ref{7}), false},
      {"deeper than the runtime goes", nested(70), false},
  };
  runtime_context page;
  for (const auto& r : rows) {
    answering old_way{r.answer, false};
    current = &old_way;
    ASSERT_EQ(page.run("globalThis.old = frame.answer(); 'ok'"), "ok") << r.what;
    answering new_way{r.answer, true};
    current = &new_way;
    ASSERT_EQ(page.run("globalThis.made = frame.answer(); 'ok'"), "ok") << r.what;
    current = nullptr;
    EXPECT_EQ(new_way.took, r.made) << r.what;
    EXPECT_EQ(page.run("String(sameValue(old, made))"), "true")
        << r.what << ": " << page.run("JSON.stringify([old, made])");
  }
}

// An argument read straight from the page's objects must be the very value the native side
// reads from the runtime's wire text of it; where it cannot be, it travels as wire text.
TEST(script_values, argument_read_straight_is_the_value_its_wire_text_gives) {
  struct row {
    const char* argument;  // script
    bool straight;         // whether it is read straight rather than sent as wire text
  };
  const std::vector<row> rows = {
      {"'/home/user/a b/c.txt'", true},
      {"'朗拓 2024/照片.jpg'", true},
      {"'emoji \\u{1F600} pair'", true},
      {"'a\\uD800z'", false},
      {"'z\\uDC80'", false},
      {"''", true},
      {"'with\\u0000nul'", true},
      {"12", true},
      {"2.5", true},
      {"-0", true},
      {"0.1 + 0.2", true},
      {"NaN", true},
      {"-Infinity", true},
      {"2 ** 53", true},
      {"2 ** 53 + 2", false},
      {"true", true},
      {"null", true},
      {"undefined", true},
      {"({year: 2024, month: 2, day: 29, hour: 23, min: 59, sec: 58})", true},
      {"({b: 1, 2: 2, 1: 3, a: {c: [1, 'x', null]}})", true},
      {"({a: undefined, b: 1})", true},
      {"({get a() { return 5; }})", true},
      {"Object.assign(Object.create(null), {k: 1})", true},
      {"[1, 'a', [2, [3]]]", true},
      {"[1, , 3]", false},
      {"[undefined]", false},
      {"({$error: 'x'})", false},
      {"JSON.parse('{\"__proto__\": 1}')", false},
      {"({'': 1})", false},
      {"({'\\uD800': 1})", false},
      {"new Date(0)", false},
      {"new Error('e')", false},
      {"() => 1", false},
      {"new (class K { constructor() { this.a = 1; } })()", false},
      {"Symbol('s')", false},
      {"10n", false},
      {"({f: () => 1})", false},
      {"(() => { let v = 1; for (let i = 0; i < 70; i++) v = [v]; return v; })()", false},
  };
  runtime_context page;
  for (const auto& r : rows) {
    receiving wire_way;
    receiver = &wire_way;
    const std::string wire_outcome = page.run(std::string("frame.answer(") + r.argument + "); 'ok'");
    receiving straight_way;
    straight_way.straight = true;
    receiver = &straight_way;
    // What the runtime refuses to send (nested too deeply) it refuses either way.
    EXPECT_EQ(page.run(std::string("frame.answer(") + r.argument + "); 'ok'"), wire_outcome) << r.argument;
    receiver = nullptr;
    EXPECT_EQ(straight_way.took_straight, r.straight) << r.argument;
    // Otherwise the wire text was sent both times (a function kept each time under a new number).
    if (!r.straight) continue;
    ASSERT_TRUE(wire_way.got && straight_way.got) << r.argument;
    EXPECT_EQ(*straight_way.got, *wire_way.got) << r.argument << ": " << value(*straight_way.got).to_wire() << " against "
                                                << value(*wire_way.got).to_wire();
  }
}

// A method that reads only some members of its record argument gets those, where the record holds
// them, as the wire text has them; the rest of the record is not read at all (a function there
// would otherwise send the whole record as wire text).
TEST(script_values, record_is_read_for_the_members_asked_for) {
  const std::string record =
      "({cur_state: '待操作', file_path: '/p/a.txt', write_time_node: {year: 2021, month: 6, day: 15, hour: 8, min: 30, sec: 0},"
      " create_time_node: {year: 0, month: 0, day: 0, hour: 0, min: 0, sec: 0}, on_click: () => 1, key: 3})";
  const std::vector<std::string> members = {"file_path", "create_time_node", "access_time_node", "write_time_node"};
  runtime_context page;
  receiving wire_way;
  receiver = &wire_way;
  ASSERT_EQ(page.run("frame.answer(" + record + "); 'ok'"), "ok");
  receiving straight_way;
  straight_way.straight = true;
  straight_way.members = members;
  receiver = &straight_way;
  ASSERT_EQ(page.run("frame.answer(" + record + "); 'ok'"), "ok");
  receiver = nullptr;
  ASSERT_TRUE(straight_way.took_straight);
  ASSERT_TRUE(wire_way.got && straight_way.got);
  value expected = value::make_map();
  for (const auto& name : members)
    if (const value* member = wire_way.got->at(0).find(name)) expected.set(name, *member);
  EXPECT_EQ(straight_way.got->at(0), expected) << straight_way.got->at(0).to_wire();
  EXPECT_EQ(expected.get_map().size(), 3u);
  // Not a record: read whole, as any argument.
  for (const char* other : {"'/p/a.txt'", "[1, 2]", "7"}) {
    receiving whole;
    whole.straight = true;
    whole.members = members;
    receiver = &whole;
    ASSERT_EQ(page.run(std::string("frame.answer(") + other + "); 'ok'"), "ok") << other;
    receiver = nullptr;
    EXPECT_TRUE(whole.took_straight) << other;
  }
}
