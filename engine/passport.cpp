#include "engine/passport.h"

#include <exception>
#include <utility>
#include <string>

namespace engine {

const method_entry* passport::find(std::string_view name) const {
  for (const auto& m : methods)
    if (m.name == name) return &m;
  return nullptr;
}

std::vector<std::string> passport::method_names() const {
  std::vector<std::string> names;
  names.reserve(methods.size());
  for (const auto& m : methods) names.push_back(m.name);
  return names;
}

namespace {

// UTF-8 has no form for a lone surrogate half: each becomes U+FFFD, as a conversion to UTF-8 makes it.
std::string without_surrogate_halves(std::string text) {
  for (std::size_t at = text.find('\xED'); at != std::string::npos; at = text.find('\xED', at + 1)) {
    const auto second = at + 2 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    if (second < 0xA0 || second > 0xBF) continue;
    text.replace(at, 3, "\xEF\xBF\xBD");
  }
  return text;
}

value convert_argument(arg_kind kind, const value& passed) {
  switch (kind) {
    case arg_kind::utf16_text:
      // Wide text holds lone surrogate halves as they are; our strings keep them in their
      // three-byte form.
      return value(passed.is_string() ? passed.get_string() : passed.to_text());
    case arg_kind::utf8_text:
      return value(without_surrogate_halves(passed.is_string() ? passed.get_string() : passed.to_text()));
    case arg_kind::script_value: return passed;
  }
  return passed;
}

value convert_result(result_kind kind, value answer) {
  switch (kind) {
    case result_kind::script_value: return answer;
    case result_kind::text: return value(answer.is_string() ? answer.get_string() : answer.to_text());
    case result_kind::boolean:
      if (answer.is_bool()) return answer;
      return value(answer.as_int(0) != 0);
    case result_kind::list: {
      // Elements are stored one by one into an undefined start value, so an empty list stays
      // undefined; callers test for undefined before walking the answer.
      if (!answer.is_array() || answer.get_array().empty()) return value();
      return answer;
    }
    case result_kind::nothing: return value();
  }
  return answer;
}

std::vector<value> converted_arguments(const method_entry& method, std::span<const value> passed) {
  std::vector<value> args(method.args.size());
  for (std::size_t i = method.args.size(); i-- > 0;) {
    const value none;
    args[i] = convert_argument(method.args[i], i < passed.size() ? passed[i] : none);
  }
  return args;
}

// A reader that answers `whole` once (when it is a value at all), then undefined.
piece_reader one_piece(value whole) {
  return [piece = std::move(whole)]() mutable { return std::exchange(piece, value()); };
}

value error_of_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return value::make_error(e.what());
  } catch (...) {
    return value::make_error("unknown native error");
  }
}

}  // namespace

value invoke(const method_entry& method, std::span<const value> passed) {
  try {
    return convert_result(method.result, method.call(converted_arguments(method, passed)));
  } catch (...) {
    return error_of_current_exception();
  }
}

piece_reader begin_pieces(const method_entry& method, std::span<const value> passed) {
  if (!method.pieces) return one_piece(invoke(method, passed));
  try {
    piece_reader read = method.pieces(converted_arguments(method, passed));
    if (!read) return one_piece(value());
    return [read = std::move(read), ended = false]() mutable -> value {
      if (ended) return value();
      try {
        value piece = convert_result(result_kind::list, read());
        ended = piece.is_undefined();
        return piece;
      } catch (...) {
        ended = true;
        return error_of_current_exception();
      }
    };
  } catch (...) {
    return one_piece(error_of_current_exception());
  }
}

}  // namespace engine
