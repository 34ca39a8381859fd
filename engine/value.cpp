#include "engine/value.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace engine {

using ordered_json = nlohmann::ordered_json;

const value* value::find(std::string_view key) const {
  if (!is_map()) return nullptr;
  for (const auto& [k, v] : get_map())
    if (k == key) return &v;
  return nullptr;
}

void value::set(std::string_view key, value v) {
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
  if (d >= limit) return INT64_MAX;
  if (d <= -limit) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

namespace {

std::string number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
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

// On the wire a map key that begins with "$" gets one more "$", so that no real key (a file or
// member name such as "$fn") can be read back as one of the tags; the tags themselves never have
// a second "$".
std::string wire_key(const std::string& key) { return !key.empty() && key.front() == '$' ? "$" + key : key; }

std::string key_from_wire(const std::string& key) {
  return key.size() > 1 && key[0] == '$' && key[1] == '$' ? key.substr(1) : key;
}

// `wire`: the tagged form with escaped keys; otherwise the plain JSON text form (keys as they are).
ordered_json to_json(const value& v, bool wire) {
  switch (v.type()) {
    case value::kind::undefined: return ordered_json{{"$undefined", 1}};
    case value::kind::null: return nullptr;
    case value::kind::boolean: return v.get_bool();
    case value::kind::integer: return v.get_int();
    case value::kind::floating: return v.get_float();
    case value::kind::string: return v.get_string();
    case value::kind::array: {
      ordered_json a = ordered_json::array();
      for (const auto& e : v.get_array()) a.push_back(to_json(e, wire));
      return a;
    }
    case value::kind::map: {
      ordered_json m = ordered_json::object();
      for (const auto& [k, e] : v.get_map()) m[wire ? wire_key(k) : k] = to_json(e, wire);
      return m;
    }
    case value::kind::function: return ordered_json{{"$fn", v.get_function().id}};
    case value::kind::error: return ordered_json{{"$error", v.get_error()}};
  }
  return nullptr;
}

value from_json(const ordered_json& j) {
  switch (j.type()) {
    case ordered_json::value_t::null: return value(nullptr);
    case ordered_json::value_t::boolean: return value(j.get<bool>());
    case ordered_json::value_t::number_integer: return value(j.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned: return value(static_cast<std::int64_t>(j.get<std::uint64_t>()));
    case ordered_json::value_t::number_float: return value(j.get<double>());
    case ordered_json::value_t::string: return value(j.get<std::string>());
    case ordered_json::value_t::array: {
      std::vector<value> a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(from_json(e));
      return value(std::move(a));
    }
    case ordered_json::value_t::object: {
      if (j.size() == 1) {
        const auto first = j.begin();
        const std::string& k = first.key();
        const ordered_json& e = first.value();
        if (k == "$undefined") return value();
        if (k == "$fn" && e.is_number_integer()) return value(function_ref{e.get<std::int64_t>()});
        if (k == "$error" && e.is_string()) return value::make_error(e.get<std::string>());
      }
      map_entries m;
      m.reserve(j.size());
      for (const auto& item : j.items()) m.emplace_back(key_from_wire(item.key()), from_json(item.value()));
      return value(std::move(m));
    }
    default: return value();
  }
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
    default: return to_json(*this, false).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::string value::to_wire() const {
  return to_json(*this, true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

value value::from_wire(std::string_view json) {
  auto parsed = ordered_json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return value();
  return from_json(parsed);
}

std::string read_text(const value& record, std::string_view key) {
  const value* v = record.find(key);
  return v && v->is_string() ? v->get_string() : std::string();
}

std::int64_t read_int(const value& record, std::string_view key) {
  const value* v = record.find(key);
  return v ? v->as_int(0) : 0;
}

}  // namespace engine
