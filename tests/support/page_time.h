// Time as a page lives it: a test that must show that a page's timer did nothing lets the page's
// own timers run instead of waiting a fixed time, which a busy machine could spend elsewhere.
#pragma once

#include <string>

#include "engine/test_driver.h"

namespace test_support {

// Waits until a timer of `period_ms` has run `ticks` times in the page of `w`: every timer of
// that period or shorter the page had set has had at least as many turns.
inline bool page_timers_ran(engine::window& w, int ticks, int period_ms) {
  engine::test_driver::run_script(
      w, "window.test_ticks = 0; (() => { const t = setInterval(() => { if (++test_ticks >= " + std::to_string(ticks) +
             ") clearInterval(t); }, " + std::to_string(period_ms) + "); })(); true");
  return engine::test_driver::wait_until(w, "test_ticks >= " + std::to_string(ticks));
}

}  // namespace test_support
