// The two ways the wire form is read and written (see value::to_wire): a quick hand-written one
// for the texts pages send all the time, and the general JSON library, which the quick reader
// hands every text it is not sure of. value::from_wire and value::to_wire choose between them;
// the two are only declared here so that a fuzz target can hold them against each other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/value.h"

namespace engine::wire_paths {

// The value of a wire text, or nothing where the text is not plain enough to read quickly (a
// fraction or an exponent, a number beyond 18 digits, an escaped lone surrogate half, bytes that
// are not UTF-8, too deep, or any fault): then the general reader decides.
std::optional<value> read_quickly(std::string_view text);
// The general reader: undefined for text that is not a wire value.
value read_generally(std::string_view text);

// Both writers give the same text for every value.
std::string write_quickly(const value& v);
std::string write_generally(const value& v);

}  // namespace engine::wire_paths
