// Measures synchronous page-to-native calls (Window.this.frame.NAME) through a real window,
// native-to-page calls made in the middle of a native method, and large values going both ways.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/test_driver.h"
#include "engine/window.h"

namespace {

// The page's twice function is what the call_back method below reaches through call_page_function.
constexpr char page[] = "<html><head><title>bench</title><script>function twice(x) { return x * 2; }</script></head><body></body></html>";

// Runs `call` count times in one page script, adding each answer into sum, and answers count
// divided by the elapsed seconds from performance.now; 20000 calls in 0.5 s give 40000.
double rate_of(engine::window& w, const char* call, int count) {
  const std::string script = "(() => { const n = " + std::to_string(count) +
                             "; const t0 = performance.now(); let sum = 0;"
                             " for (let i = 0; i < n; ++i) sum += " + call + ";"
                             " return n / ((performance.now() - t0) / 1000); })()";
  const engine::value rate = engine::test_driver::run_script(w, script, std::chrono::minutes(5));
  // The page's number may come back as an integer or a float; anything else gives -1.
  return rate.is_number() ? (rate.is_int() ? static_cast<double>(rate.get_int()) : rate.get_float()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (!engine::test_driver::init()) {
    std::fprintf(stderr, "engine_calls: no display (run under xvfb-run -a)\n");
    return 1;
  }
  const engine::archive docs({{"bench.htm", {reinterpret_cast<const unsigned char*>(page), std::strlen(page)}}});
  // Set only once the window exists, since the methods must be built before the window that takes
  // them; call_back must not run before that.
  engine::window* self = nullptr;
  engine::passport methods{"bench", {}};
  methods.methods.push_back({"inc", {engine::arg_kind::script_value}, engine::result_kind::script_value,
                             [](std::vector<engine::value> a) { return engine::value(a[0].as_int() + 1); }});
  methods.methods.push_back({"text", {engine::arg_kind::utf16_text}, engine::result_kind::script_value,
                             [](std::vector<engine::value> a) { return engine::value(static_cast<std::int64_t>(a[0].get_string().size())); }});
  // Each call crosses twice, page to native and native back to the page inside the method.
  methods.methods.push_back({"call_back", {engine::arg_kind::script_value}, engine::result_kind::script_value,
                             [&self](std::vector<engine::value> a) { return self->call_page_function("twice", {a[0]}); }});
  methods.methods.push_back({"echo", {engine::arg_kind::script_value}, engine::result_kind::script_value,
                             [](std::vector<engine::value> a) { return a[0]; }});
  engine::window w(methods, docs, engine::window::caption_bar);
  self = &w;
  w.load("this://app/bench.htm");
  w.show();
  if (!engine::test_driver::wait_for_load(w)) {
    std::fprintf(stderr, "engine_calls: page did not load\n");
    return 1;
  }
  // A short run whose figure is thrown away.
  rate_of(w, "Window.this.frame.inc(i)", 500);  // warm up
  std::printf("page -> native, integer argument:   %10.0f calls/s\n", rate_of(w, "Window.this.frame.inc(i)", count));
  std::printf("page -> native, text argument:      %10.0f calls/s\n",
              rate_of(w, "Window.this.frame.text('路径/文件名.jpg')", count));
  std::printf("page -> native -> page (call back): %10.0f calls/s\n",
              rate_of(w, "Window.this.frame.call_back(i)", count / 2));
  // Builds the large values once in the page's globals, so the echo rows time only the calls: '路径'
  // repeated 1 << 19 times is 1,048,576 characters, about 3 MB as UTF-8; the trailing 1 gives the
  // script a plain result.
  engine::test_driver::run_script(
      w, "globalThis.bigMap = Object.fromEntries(Array.from({length: 20000}, (_, i) => ['k' + i, i]));"
         "globalThis.bigText = '路径'.repeat(1 << 19); 1");
  // The map is turned into 1 or 0 so that sum stays a number.
  std::printf("echo of a map of 20000 keys:        %10.1f calls/s\n", rate_of(w, "(Window.this.frame.echo(bigMap) ? 1 : 0)", 20));
  std::printf("echo of a text of 3 MB:             %10.1f calls/s\n", rate_of(w, "Window.this.frame.echo(bigText).length", 20));
  return 0;
}
