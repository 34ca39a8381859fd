/*
 * Checks engine::invoke, which calls a method_entry's function with the page's arguments converted
 * by each arg_kind. It then turns the function's answer into a value by its result_kind. Any
 * exception thrown inside comes back as an error value instead of leaving invoke.
 */
#include "engine/passport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using engine::arg_kind;
using engine::result_kind;
using engine::value;

namespace {

// Builds a method that answers its first converted argument, or undefined when it got none, so
// each case shows exactly what the conversion did.
engine::method_entry echo_method(std::vector<arg_kind> args, result_kind result) {
  return {"echo", std::move(args), result, [](std::vector<value> a) {
            return a.empty() ? value() : a.front();
          }};
}

// Builds a method with no arguments whose function runs thrower; the value after it is reached
// only when thrower returns.
engine::method_entry throwing_method(std::function<void()> thrower) {
  return {"boom", {}, result_kind::script_value, [thrower](std::vector<value>) -> value {
            thrower();
            return value(0);
          }};
}

}  // namespace

TEST(binding, converts_arguments_and_results_by_kind) {
  struct binding_case {
    const char* what;
    std::vector<arg_kind> args;
    result_kind result;
    std::vector<value> passed;
    value expected;
  };
  // For example, value(5) passed as utf16_text arrives as the text "5". An empty list result comes
  // back undefined, result_kind::nothing discards the answer, and boolean turns 1 into true.
  const binding_case cases[] = {
      {"number as UTF-16 text", {arg_kind::utf16_text}, result_kind::script_value, {value(5)}, value("5")},
      {"number as UTF-8 text", {arg_kind::utf8_text}, result_kind::script_value, {value(2.5)}, value("2.5")},
      {"string stays", {arg_kind::utf16_text}, result_kind::script_value, {value("/tmp/x")}, value("/tmp/x")},
      {"script value copied", {arg_kind::script_value}, result_kind::script_value, {value(7)}, value(7)},
      {"missing argument", {arg_kind::script_value}, result_kind::script_value, {}, value()},
      {"extra argument ignored", {arg_kind::script_value}, result_kind::script_value, {value(1), value(2)}, value(1)},
      {"empty list is undefined", {arg_kind::script_value}, result_kind::list, {value::make_array()}, value()},
      {"list stays", {arg_kind::script_value}, result_kind::list, {value(std::vector<value>{"a"})},
       value(std::vector<value>{"a"})},
      {"nothing is undefined", {arg_kind::script_value}, result_kind::nothing, {value(3)}, value()},
      {"text result", {arg_kind::script_value}, result_kind::text, {value(3)}, value("3")},
      {"boolean result", {arg_kind::script_value}, result_kind::boolean, {value(1)}, value(true)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::invoke(echo_method(c.args, c.result), c.passed), c.expected) << c.what;
}

TEST(binding, arguments_keep_their_positions) {
  engine::method_entry m{"two", {arg_kind::utf8_text, arg_kind::utf8_text}, result_kind::script_value,
                         [](std::vector<value> a) { return value(a[0].get_string() + a[1].get_string()); }};
  // Each number is converted to UTF-8 text before the call, so 1 and 2 join in order to "12";
  // swapped positions would give "21".
  EXPECT_EQ(engine::invoke(m, std::vector<value>{value(1), value(2)}), value("12"));
}

TEST(binding, every_exception_becomes_an_error_value) {
  struct throw_case {
    const char* what;
    std::function<void()> thrower;
    std::string message;
  };
  const throw_case cases[] = {
      {"runtime error", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
      {"logic error", [] { throw std::out_of_range("index"); }, "index"},
      {"file-system error",
       [] { throw std::filesystem::filesystem_error("cannot create", std::error_code(13, std::generic_category())); },
       ""},
      {"bad alloc", [] { throw std::bad_alloc(); }, ""},
      {"not a std exception", [] { throw 42; }, "unknown native error"},
  };
  for (const auto& c : cases) {
    value answer = engine::invoke(throwing_method(c.thrower), {});
    ASSERT_TRUE(answer.is_error()) << c.what;
    // An empty expected message means the text comes from the standard library's exception and is
    // not fixed, so only its presence is required below.
    if (!c.message.empty()) {
      EXPECT_EQ(answer.get_error(), c.message) << c.what;
    }
    EXPECT_FALSE(answer.get_error().empty()) << c.what;
  }
}
