/*
 * Implements value's map and array editing, number conversion and text forms, and hands wire
 * reading and writing to wire_paths. Maps are vectors of pairs searched linearly, so they keep
 * insertion order and lookup cost grows with the entry count. from_wire tries a quick reader first
 * and falls back to a general one when it declines.
 */
#include "engine/value.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/wire_form.h"
#include "engine/wire_paths.h"

namespace engine {

// Linear scan that answers the first entry whose key matches.
const value* value::find(std::string_view key) const {
  if (!is_map()) return nullptr;
  for (const auto& [k, v] : get_map())
    if (k == key) return &v;
  return nullptr;
}

void value::set(std::string_view key, value v) {
  // Any non-map value, such as a string, is discarded and replaced by an empty map.
  if (!is_map()) data_ = map_entries{};
  auto& entries = get_map();
  for (auto& [k, existing] : entries)
    if (k == key) {
      existing = std::move(v);
      return;
    }
  entries.emplace_back(std::string(key), std::move(v));
}

void value::push(value v) {
  if (!is_array()) data_ = std::vector<value>{};
  get_array().push_back(std::move(v));
}

std::int64_t value::as_int(std::int64_t fallback) const {
  if (is_int()) return get_int();
  if (!is_float() || !std::isfinite(get_float())) return fallback;
  // Out of range floats saturate: converting them directly has no defined result.
  constexpr double limit = 9223372036854775807.0;  // 2^63
  const double d = get_float();
  // INT64_MAX is not representable as a double; the constant rounds to 2^63, so >= catches every
  // overflow. -2^63 is exact, so that bound yields INT64_MIN correctly.
  if (d >= limit) return INT64_MAX;
  if (d <= -limit) return INT64_MIN;
  // Truncates toward zero: 2.9 becomes 2, and -2.9 becomes -2.
  return static_cast<std::int64_t>(d);
}

namespace {

std::string number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Integral values below 1e15 print as integers: 3.0 gives "3", and -0.0 gives "0".
  if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Prefer the shortest form that reads back the same, as script prints it.
  for (int precision = 1; precision <= 17; ++precision) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
    if (std::strtod(shorter, nullptr) == d) return shorter;
  }
  return buf;
}

}  // namespace

std::string value::to_text() const {
  switch (type()) {
    case kind::undefined: return "undefined";
    case kind::null: return "null";
    case kind::boolean: return get_bool() ? "true" : "false";
    case kind::integer: return std::to_string(get_int());
    case kind::floating: return number_text(get_float());
    case kind::string: return get_string();
    case kind::error: return get_error();
    // Arrays, maps and functions are dumped as compact JSON, with invalid UTF-8 replaced rather
    // than thrown on.
    default: return wire_form::to_json(*this, false).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::string value::to_wire() const { return wire_paths::write_quickly(*this); }

value value::from_wire(std::string_view json) {
  if (auto quick = wire_paths::read_quickly(json)) return std::move(*quick);
  return wire_paths::read_generally(json);
}

std::string read_text(const value& record, std::string_view key) {
  const value* v = record.find(key);
  return v && v->is_string() ? v->get_string() : std::string();
}

std::int64_t read_int(const value& record, std::string_view key) {
  const value* v = record.find(key);
  // A floating value is truncated through as_int; a missing key or a non-number reads as 0.
  return v ? v->as_int(0) : 0;
}

}  // namespace engine
