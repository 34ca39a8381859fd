// The general reader and writer of the wire form (engine/wire_paths.h), through the JSON library.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/wire_form.h"
#include "engine/wire_paths.h"

namespace engine {

using namespace wire_form;

namespace {

// Reads wire text straight into values (no intermediate JSON tree: an object's keys are then
// never looked up one by one, which made large maps quadratic). Keys stay as they came until their
// object ends, so that a tag is told from an escaped key.
class wire_reader {
 public:
  // Deeper values are refused: the page's runtime sends at most 64 levels, and destroying a
  // value is recursive.
  static constexpr std::size_t max_depth = 512;

  bool null() { return put(value(nullptr)); }
  bool boolean(bool b) { return put(value(b)); }
  bool number_integer(std::int64_t i) { return put(value(i)); }
  // Above the signed range the page's number is kept as script keeps it, as a double: a cast
  // would turn it negative (and a function id of 2^64-1 into function -1).
  bool number_unsigned(std::uint64_t u) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return put(value(static_cast<double>(u)));
    return put(value(static_cast<std::int64_t>(u)));
  }
  bool number_float(double d, const std::string&) { return put(value(d)); }
  bool string(std::string& s) { return put(value(std::move(s))); }
  bool binary(std::vector<std::uint8_t>&) { return put(value()); }
  bool start_object(std::size_t) { return open(value::make_map()); }
  bool key(std::string& k) {
    open_.back().get_map().emplace_back(std::move(k), value());
    return true;
  }
  bool end_object() {
    value done = std::move(open_.back());
    open_.pop_back();
    return put(finish_object(std::move(done.get_map())));
  }
  bool start_array(std::size_t) { return open(value::make_array()); }
  bool end_array() {
    value done = std::move(open_.back());
    open_.pop_back();
    return put(std::move(done));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  value result;

 private:
  bool open(value container) {
    if (open_.size() >= max_depth) return false;
    open_.push_back(std::move(container));
    return true;
  }

  bool put(value v) {
    if (open_.empty()) {
      result = std::move(v);
    } else if (value& parent = open_.back(); parent.is_array()) {
      parent.get_array().push_back(std::move(v));
    } else {
      parent.get_map().back().second = std::move(v);
    }
    return true;
  }

  std::vector<value> open_;
};

}  // namespace

namespace wire_paths {

value read_generally(std::string_view text) {
  wire_reader reader;
  if (!ordered_json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true))
    return value();
  return std::move(reader.result);
}

std::string write_generally(const value& v) {
  return to_json(v, true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace wire_paths

}  // namespace engine
