// Passports: the native methods a window's script may call by name, and the one binding rule
// that turns script arguments into native ones and native results back into one script value.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/value.h"

namespace engine {

enum class arg_kind { utf16_text, utf8_text, script_value };
enum class result_kind { script_value, text, boolean, list, nothing };

// A native method sees its arguments already converted: text kinds arrive as string values.
// What it answers is shaped by its result kind (a list answers an array value).
using native_method = std::function<value(std::vector<value> args)>;

// Where a method runs: in the program's process, through the window's bridge, or inside the page's
// own web process, through the program's web process extension module (engine/web_extension.h).
// A web-process method still has its binding in the program's process: the bridge carries its
// calls when the module is missing.
enum class runs_in { program, web_process };

// Reads one list answer in pieces: each call answers the list's next piece (a non-empty array
// value), and undefined once the list has ended.
using piece_reader = std::function<value()>;

struct method_entry {
  std::string name;
  std::vector<arg_kind> args;  // the declared arguments; their count is what the binding reads
  result_kind result = result_kind::script_value;
  native_method call;
  runs_in where = runs_in::program;
  // For a list answer that may be long: begins the same list from the converted arguments, to be
  // read in pieces that, put together, are what `call` answers. Empty: the answer comes whole.
  std::function<piece_reader(std::vector<value> args)> pieces = {};
  // The members of its one record argument that the method reads; empty: all of its arguments.
  // Where arguments are read straight from the page's objects, only these members are read.
  std::vector<std::string> record_members = {};
};

struct passport {
  std::string class_name;
  std::vector<method_entry> methods;

  const method_entry* find(std::string_view name) const;
  std::vector<std::string> method_names() const;
};

// Calls one method by the binding rule: reads exactly the declared number of arguments (missing
// ones are undefined), converts them last to first, and turns the result, or any exception
// escaping the conversions or the call, into one script value.
value invoke(const method_entry& method, std::span<const value> passed);

// Begins `method`'s answer in pieces, the arguments converted as invoke converts them. A method
// without pieces gives its whole answer as one piece; a failure gives its error value as the one
// piece. The list's pieces follow the binding rule for lists: an empty list gives no piece.
piece_reader begin_pieces(const method_entry& method, std::span<const value> passed);

}  // namespace engine
