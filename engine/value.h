// Script values: the one currency between page script and native code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class value;

// A map that keeps insertion order: the key order of a record is visible to script.
using map_entries = std::vector<std::pair<std::string, value>>;

// A reference to a script function, held by its id in the page that owns it.
struct function_ref {
  std::int64_t id = 0;
  bool operator==(const function_ref&) const = default;
};

// A string of the error kind: what a native method hands script when it failed by exception.
struct error_text {
  std::string message;
  bool operator==(const error_text&) const = default;
};

class value {
 public:
  enum class kind { undefined, null, boolean, integer, floating, string, array, map, function, error };

  value() = default;
  value(std::nullptr_t) : data_(null_tag{}) {}
  value(bool b) : data_(b) {}
  value(int i) : data_(std::int64_t{i}) {}
  value(std::int64_t i) : data_(i) {}
  value(double d) : data_(d) {}
  value(const char* s) : data_(std::string(s)) {}
  value(std::string s) : data_(std::move(s)) {}
  value(std::string_view s) : data_(std::string(s)) {}
  value(std::vector<value> a) : data_(std::move(a)) {}
  value(map_entries m) : data_(std::move(m)) {}
  value(function_ref f) : data_(f) {}
  value(error_text e) : data_(std::move(e)) {}

  static value make_array() { return value(std::vector<value>{}); }
  static value make_map() { return value(map_entries{}); }
  static value make_error(std::string message) { return value(error_text{std::move(message)}); }

  kind type() const { return static_cast<kind>(data_.index()); }
  bool is_undefined() const { return type() == kind::undefined; }
  bool is_null() const { return type() == kind::null; }
  bool is_bool() const { return type() == kind::boolean; }
  bool is_int() const { return type() == kind::integer; }
  bool is_float() const { return type() == kind::floating; }
  bool is_number() const { return is_int() || is_float(); }
  bool is_string() const { return type() == kind::string; }
  bool is_array() const { return type() == kind::array; }
  bool is_map() const { return type() == kind::map; }
  bool is_function() const { return type() == kind::function; }
  bool is_error() const { return type() == kind::error; }

  bool get_bool() const { return std::get<bool>(data_); }
  std::int64_t get_int() const { return std::get<std::int64_t>(data_); }
  double get_float() const { return std::get<double>(data_); }
  const std::string& get_string() const { return std::get<std::string>(data_); }
  const std::vector<value>& get_array() const { return std::get<std::vector<value>>(data_); }
  std::vector<value>& get_array() { return std::get<std::vector<value>>(data_); }
  const map_entries& get_map() const { return std::get<map_entries>(data_); }
  map_entries& get_map() { return std::get<map_entries>(data_); }
  function_ref get_function() const { return std::get<function_ref>(data_); }
  const std::string& get_error() const { return std::get<error_text>(data_).message; }

  // Map access. `find` answers nullptr for a missing key or a non-map value.
  const value* find(std::string_view key) const;
  // Sets a key, keeping the position of an existing key; turns a non-map into an empty map first.
  void set(std::string_view key, value v);
  // Appends to an array; turns a non-array into an empty array first.
  void push(value v);

  // Integer of a number value, truncated; `fallback` for anything else.
  std::int64_t as_int(std::int64_t fallback = 0) const;

  // The simple text form: strings as they are, numbers as script prints them, true/false,
  // "null", "undefined", arrays and maps as JSON, an error as its message.
  std::string to_text() const;

  // Wire form between the page runtime and native code: JSON, where the kinds JSON lacks are
  // tagged objects ({"$undefined":1}, {"$fn":id}, {"$error":msg}); maps keep their key order, and
  // a key that begins with "$" travels with one more "$" ("$fn" as "$$fn"), so it stays a key.
  // Strings are UTF-8, except that a lone surrogate half of page text keeps its three-byte form
  // (U+DC80 as ED B2 80); a string holding one travels as {"$text": [runs and halves as numbers]},
  // so that it comes back unchanged. Map keys carry no halves (they become U+FFFD).
  std::string to_wire() const;
  static value from_wire(std::string_view json);

  bool operator==(const value&) const = default;

 private:
  struct undefined_tag {
    bool operator==(const undefined_tag&) const = default;
  };
  struct null_tag {
    bool operator==(const null_tag&) const = default;
  };
  std::variant<undefined_tag, null_tag, bool, std::int64_t, double, std::string, std::vector<value>,
               map_entries, function_ref, error_text>
      data_;
};

// Reads a map key with a default: a missing key or one that is not a string reads as "".
std::string read_text(const value& record, std::string_view key);
// Reads a map key with a default: a missing key or one that is not a number reads as 0.
std::int64_t read_int(const value& record, std::string_view key);

}  // namespace engine
