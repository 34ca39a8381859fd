// Script values made straight in a JavaScriptCore context, for answers of direct methods.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include "engine/value.h"

namespace engine {

// `v` as a script value of `context`, the same value the page's runtime would make from v's wire
// form; nullptr when v holds anything that only the wire path makes rightly (errors, functions,
// texts outside ASCII, keys beginning with "$", non-finite or unsafe numbers, deep nesting).
JSValueRef script_value_of(JSContextRef context, const value& v);

// A direct method's answer as the page's runtime takes it made: a plain object whose member "v"
// holds script_value_of(v); nullptr where v must travel as wire text.
JSValueRef script_answer_of(JSContextRef context, const value& v);

}  // namespace engine
