// Script values made straight in a JavaScriptCore context, for answers of direct methods.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "engine/value.h"

namespace engine {

// Script strings for member names made once and used again (a time node's six names at every
// answer), for as long as this lives. One per thread that makes values.
class script_names {
 public:
  script_names() = default;
  ~script_names();
  script_names(const script_names&) = delete;
  script_names& operator=(const script_names&) = delete;

  // The script string of an ASCII name, held by this.
  JSStringRef name(const std::string& ascii);

 private:
  struct spare_release {
    void operator()(OpaqueJSString* s) const;
  };
  std::unordered_map<std::string, JSStringRef> made_;
  std::unique_ptr<OpaqueJSString, spare_release> spare_;  // a name beyond those kept
};

// `v` as a script value of `context`, the same value the page's runtime would make from v's wire
// form; nullptr when v holds anything that only the wire path makes rightly (errors, functions,
// texts outside ASCII, keys beginning with "$", non-finite or unsafe numbers, deep nesting).
JSValueRef script_value_of(JSContextRef context, const value& v, script_names* names = nullptr);

// A direct method's answer as the page's runtime takes it made: a plain object whose member "v"
// holds script_value_of(v) (`holder` when given, a new object otherwise); nullptr where v must
// travel as wire text.
JSValueRef script_answer_of(JSContextRef context, const value& v, JSObjectRef holder = nullptr,
                            script_names* names = nullptr);

// The value that the page's runtime would send as v's wire form, read straight from the page's
// objects without making that text; nullopt where only the wire path reads v rightly (functions,
// errors, dates, objects of other classes than Object, texts with a lone surrogate half, keys
// beginning with "$" or "__proto__", undefined or holes in arrays, integers beyond 2^53, deep
// nesting) or where reading it threw. With `members`, a record v is read for those members only,
// each where the record has it, in that order: for a method that reads no other. The members'
// names come from `names` where given (they must be ASCII then).
std::optional<value> value_of_script(JSContextRef context, JSValueRef v, std::span<const std::string> members = {},
                                     script_names* names = nullptr);

}  // namespace engine
