// Windows, the page bridge and the page runtime, in real windows under Xvfb.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/file_addresses.h"
#include "engine/options.h"
#include "engine/test_driver.h"
#include "engine/window.h"
#include "tests/support/page_time.h"

const engine::archive& engine_test_pages();

namespace engine {
void PrintTo(const value& v, std::ostream* out) { *out << v.to_wire(); }
}  // namespace engine

namespace {

namespace driver = engine::test_driver;
using engine::value;
using namespace std::chrono_literals;

std::vector<value> as_list(std::vector<value> v) { return v; }

// Waits until the main loop has run all it had queued when called: an idle of the lowest
// priority, added now, runs only after every source of higher priority that is ready.
bool main_loop_drained() {
  auto ran = std::make_shared<bool>(false);
  g_idle_add_full(G_PRIORITY_LOW, [](gpointer p) { *static_cast<std::shared_ptr<bool>*>(p)->get() = true; return G_SOURCE_REMOVE; },
                  new std::shared_ptr<bool>(ran), [](gpointer p) { delete static_cast<std::shared_ptr<bool>*>(p); });
  return driver::wait_for([&] { return *ran; });
}

// Waits until the window's frame clock has ticked `frames` times: a size asked of the window
// before the call has been laid out and handed to the X server by then.
bool window_frames_passed(GtkWidget* window, int frames) {
  struct count { int left; bool done = false; };
  auto counter = std::make_shared<count>(count{frames});
  gtk_widget_add_tick_callback(
      window, [](GtkWidget*, GdkFrameClock*, gpointer p) -> gboolean {
        auto& c = **static_cast<std::shared_ptr<count>*>(p);
        if (--c.left > 0) return G_SOURCE_CONTINUE;
        c.done = true;
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<count>(counter), [](gpointer p) { delete static_cast<std::shared_ptr<count>*>(p); });
  return driver::wait_for([&] { return counter->done; });
}

// How native code sees a value, kinds spelled out (a function or error is not a map).
std::string native_view(const value& v) {
  switch (v.type()) {
    case value::kind::undefined: return "undefined";
    case value::kind::function: return "function";
    case value::kind::error: return "error(" + v.get_error() + ")";
    case value::kind::array: {
      std::string out = "[";
      for (const auto& e : v.get_array()) out += native_view(e) + ",";
      return out + "]";
    }
    case value::kind::map: {
      std::string out = "{";
      for (const auto& [k, e] : v.get_map()) out += k + ":" + native_view(e) + ",";
      return out + "}";
    }
    default: return v.to_wire();
  }
}

// Native methods of the test page, one per behaviour the binding must show.
engine::passport test_passport(engine::window*& self, std::optional<engine::function_ref>& kept, std::string& note) {
  using engine::arg_kind;
  using engine::result_kind;
  engine::passport p{"test", {}};
  auto add = [&p](std::string name, std::vector<arg_kind> args, result_kind result, engine::native_method m) {
    p.methods.push_back({std::move(name), std::move(args), result, std::move(m)});
  };
  const auto any = arg_kind::script_value;
  add("echo", {any}, result_kind::script_value, [](std::vector<value> a) { return a[0]; });
  add("as_text", {arg_kind::utf16_text}, result_kind::script_value, [](std::vector<value> a) { return a[0]; });
  add("empty_list", {}, result_kind::list, [](std::vector<value>) { return value::make_array(); });
  add("two_list", {}, result_kind::list, [](std::vector<value>) { return value(as_list({value(1), value(2)})); });
  add("nothing", {any}, result_kind::nothing, [](std::vector<value>) { return value(42); });
  add("throw_runtime", {}, result_kind::script_value, [](std::vector<value>) -> value {
    throw std::runtime_error("runtime boom");
  });
  add("throw_logic", {}, result_kind::script_value, [](std::vector<value>) -> value {
    throw std::invalid_argument("logic boom");
  });
  add("throw_filesystem", {}, result_kind::script_value, [](std::vector<value>) -> value {
    throw std::filesystem::filesystem_error("cannot create", std::make_error_code(std::errc::no_space_on_device));
  });
  add("throw_other", {}, result_kind::script_value, [](std::vector<value>) -> value { throw 7; });
  add("call_add", {any, any}, result_kind::script_value, [&self](std::vector<value> a) {
    return self->call_page_function("add", {a[0], a[1]});
  });
  add("call_failing", {}, result_kind::script_value, [&self](std::vector<value>) -> value {
    try {
      self->call_page_function("fail", {});
      return value("no error");
    } catch (const engine::script_error& e) {
      return value(std::string("caught: ") + e.what());
    }
  });
  add("call_missing", {}, result_kind::script_value, [&self](std::vector<value>) -> value {
    return self->call_page_function("no_such_function", {});  // the script_error becomes an error value
  });
  // Calls back twice in one method: the second call must travel through the new prompt.
  add("call_twice", {}, result_kind::script_value, [&self](std::vector<value>) {
    const value first = self->call_page_function("add", {value(1), value(2)});
    const value second = self->call_page_function("nested_echo", {value("deep")});
    return value(as_list({first, second}));
  });
  add("call_given", {any, any}, result_kind::script_value, [&self](std::vector<value> a) {
    return self->call_function(a[0].get_function(), {a[1]});
  });
  add("keep_function", {any}, result_kind::nothing, [&kept](std::vector<value> a) {
    kept = a[0].get_function();
    return value();
  });
  add("native_view", {any}, result_kind::script_value, [](std::vector<value> a) { return value(native_view(a[0])); });
  add("text_size", {arg_kind::utf8_text}, result_kind::script_value,
      [](std::vector<value> a) { return value(static_cast<std::int64_t>(a[0].get_string().size())); });
  // The bytes a text argument arrives as, in hex, for each text kind.
  auto hex = [](std::vector<value> a) {
    std::string out;
    for (unsigned char c : a[0].get_string()) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return value(out);
  };
  add("wide_bytes", {arg_kind::utf16_text}, result_kind::script_value, hex);
  add("narrow_bytes", {arg_kind::utf8_text}, result_kind::script_value, hex);
  // A native text holding the escapes of a file name that is not UTF-8 ("caf\xE9" + "\xFF").
  add("escaped_name", {}, result_kind::text, [](std::vector<value>) { return value("caf\xED\xB3\xA9\xED\xB3\xBF"); });
  // Maps whose only key looks like a wire tag, as a file name or a profile member could.
  add("tag_like_keys", {}, result_kind::script_value, [](std::vector<value>) {
    std::vector<value> maps;
    for (const char* key : {"$fn", "$error", "$undefined", "$$fn", "__proto__"}) {
      value m;
      m.set(key, key[1] == 'e' ? value("text") : value(1));
      maps.push_back(std::move(m));
    }
    return value(std::move(maps));
  });
  add("call_page", {any}, result_kind::script_value, [&self](std::vector<value> a) {
    return self->call_page_function(a[0].to_text(), {});
  });
  // Calls a page function that never returns; the page's web process is ended meanwhile.
  add("call_while_page_dies", {}, result_kind::script_value, [&self, &note](std::vector<value>) -> value {
    g_timeout_add(100, [](gpointer view) -> gboolean {
      webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view));
      return G_SOURCE_REMOVE;
    }, self->web_view());
    try {
      self->call_page_function("spin", {});
      note = "returned";
    } catch (const engine::script_error& e) {
      note = std::string("caught: ") + e.what();
    }
    return value(note);
  });
  // Holds the page's parsing until its window is on the screen (shown without waiting any longer).
  add("wait_until_shown", {}, result_kind::script_value, [&self](std::vector<value>) {
    return value(driver::wait_for_shown(*self, 60s));
  });
  add("post_from_worker", {any}, result_kind::nothing, [&self](std::vector<value> a) {
    const auto count = a[0].as_int();
    std::thread([poster = self->poster(), count] {
      for (std::int64_t i = 0; i < count; ++i)
        poster->post([i](engine::page_caller& page) { page.call_page_function("record", {value(i)}); });
    }).detach();
    return value();
  });
  return p;
}

// The first moment the user could see a window: mapped, opaque and on the screen. Its time is
// wall-clock milliseconds, the clock of the page's Date.now().
struct first_sight {
  bool seen = false;
  gint64 at_ms = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

void look_at(GtkWidget* widget, first_sight& sight) {
  if (sight.seen || !gtk_widget_get_mapped(widget) || gtk_widget_get_opacity(widget) < 0.99) return;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window) return;
  int x = 0, y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  const int width = gdk_window_get_width(gdk_window), height = gdk_window_get_height(gdk_window);
  GdkWindow* root = gdk_get_default_root_window();
  if (x + width <= 0 || y + height <= 0 || x >= gdk_window_get_width(root) || y >= gdk_window_get_height(root)) return;
  sight = {true, g_get_real_time() / 1000, x, y, width, height};
}

// Watches a window from now on (and looks at it at once: it may be on the screen already).
void watch_first_sight(GtkWindow* window, first_sight& sight) {
  GtkWidget* widget = GTK_WIDGET(window);
  const auto on_event = +[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
    look_at(w, *static_cast<first_sight*>(data));
    return FALSE;
  };
  g_signal_connect_after(widget, "map-event", G_CALLBACK(on_event), &sight);
  g_signal_connect_after(widget, "configure-event", G_CALLBACK(on_event), &sight);
  g_signal_connect_after(widget, "notify::opacity", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer data) {
                           look_at(GTK_WIDGET(w), *static_cast<first_sight*>(data));
                         }), &sight);
  look_at(widget, sight);
}

// The window has the size and stands centred on the screen's work area; the X server answers
// size and place requests in its own time, so this waits for them first.
void expect_centred_at_size(engine::window& w, int expected_width, int expected_height) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  const int centred_x = area.x + (area.width - expected_width) / 2, centred_y = area.y + (area.height - expected_height) / 2;
  int width = 0, height = 0, x = 0, y = 0;
  driver::wait_for([&] {
    gtk_window_get_size(w.gtk_window(), &width, &height);
    gtk_window_get_position(w.gtk_window(), &x, &y);
    return width == expected_width && height == expected_height && std::abs(x - centred_x) <= 2 &&
           std::abs(y - centred_y) <= 2;
  });
  EXPECT_EQ(width, expected_width);
  EXPECT_EQ(height, expected_height);
  EXPECT_NEAR(x, centred_x, 2);
  EXPECT_NEAR(y, centred_y, 2);
}

class engine_window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!driver::init()) GTEST_SKIP() << "no display";
    driver::clear_window_handlers();
  }

  engine::window& open(const std::string& page, unsigned flags = engine::window::caption_bar | engine::window::resizable) {
    w = std::make_unique<engine::window>(test_passport(self, kept, note), engine_test_pages(), flags);
    self = w.get();
    w->load("this://app/" + page);
    w->show();
    EXPECT_TRUE(driver::wait_for_load(*w)) << page;
    return *w;
  }

  value run(const std::string& script) { return driver::run_script(*w, script); }

  engine::window* self = nullptr;
  std::optional<engine::function_ref> kept;
  std::string note;
  std::unique_ptr<engine::window> w;
};

TEST_F(engine_window, binding_rule_through_a_real_page) {
  open("bridge.htm");
  struct binding_case {
    const char* script;
    value expected;
  };
  const binding_case cases[] = {
      {"Window.this.frame.as_text(5)", value("5")},
      {"Window.this.frame.as_text(2.5)", value("2.5")},
      {"Window.this.frame.as_text(true)", value("true")},
      {"Window.this.frame.as_text('中文')", value("中文")},
      {"Window.this.frame.empty_list() === undefined", value(true)},
      {"Window.this.frame.two_list()", value(as_list({value(1), value(2)}))},
      {"Window.this.frame.nothing(1) === undefined", value(true)},
      {"Window.this.frame.echo() === undefined", value(true)},
      {"Window.this.frame.echo(null) === null", value(true)},
      {"Window.this.frame.echo({b: [1, 'x', null], a: {c: 1.5}})",
       value(engine::map_entries{{"b", value(as_list({value(1), value("x"), value(nullptr)}))},
                                 {"a", value(engine::map_entries{{"c", value(1.5)}})}})},
      {"(f => Window.this.frame.echo(f) === f)(function () {})", value(true)},
      {"(r => r instanceof Error && r.message)(Window.this.frame.throw_runtime())", value("runtime boom")},
      {"(r => r instanceof Error && r.message)(Window.this.frame.throw_logic())", value("logic boom")},
      {"(r => r instanceof Error && r.message.includes('cannot create'))(Window.this.frame.throw_filesystem())", value(true)},
      {"(r => r instanceof Error)(Window.this.frame.throw_other())", value(true)},
      {"typeof Window.this.frame.no_such_method", value("undefined")},
      {"Object.keys(Window.this.frame).length", value(25)},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.script), c.expected) << c.script;
  // The window stays usable after every error.
  EXPECT_EQ(run("Window.this.frame.echo('still here')"), value("still here"));
}

// Text of every kind and maps whose keys look like the wire's own tags reach the other side as
// they are, in both directions.
TEST_F(engine_window, values_cross_the_bridge_unchanged) {
  open("bridge.htm");
  struct view_case {
    const char* script;
    const char* native_sees;
  };
  const view_case page_to_native[] = {
      {"({$fn: 1})", "{$fn:1,}"},
      {"({$error: 'x'})", R"({$error:"x",})"},
      {"({$undefined: 1})", "{$undefined:1,}"},
      {"({$$fn: 2})", "{$$fn:2,}"},
      {"[{$fn: 1, b: 2}, undefined, () => 0, new Error('e')]", "[{$fn:1,b:2,},undefined,function,error(e),]"},
      {R"(JSON.parse('{"__proto__": 5}'))", "{__proto__:5,}"},
      // A key's lone surrogate half arrives as U+FFFD; string values keep theirs (below).
      {R"(({['k\udc00']: 'v'}))", R"({k�:"v",})"},
      {R"('\ud83d\ude00\u0000\ud840\udc00')", R"("😀\u0000𠀀")"},
  };
  for (const auto& c : page_to_native)
    EXPECT_EQ(run(std::string("Window.this.frame.native_view(") + c.script + ")"), value(c.native_sees)) << c.script;

  const char* round_trips[] = {
      R"('\ud83d\ude00 𠀀 中文 \u0000 end')", "({$fn: 1})", "({$error: 'x'})", "({$undefined: 1})", "({$$x: [{$fn: 2}]})",
      R"(JSON.parse('{"__proto__": {"a": 1}}'))", "'x'.repeat(1 << 24)", "Array.from({length: 200000}, (_, i) => i)",
      // Lone surrogate halves, as file names that are not UTF-8 carry them, anywhere in a text.
      R"('a\ud83d|\ude00b')", R"(['caf\udce9.txt', {p: '\udc80\udcff'}, '\udcff中\ud83d\ude00\udc80'])",
      R"('\ud83d'.repeat(3) + '\ude00')", R"(({$text: ['a', 56448]}))",
  };
  for (const char* script : round_trips) {
    const std::string check = std::string("(v => { const r = Window.this.frame.echo(v);"
                                          " return JSON.stringify(r) === JSON.stringify(v) &&"
                                          " Object.getPrototypeOf(r) === Object.getPrototypeOf(v); })(") + script + ")";
    EXPECT_EQ(run(check), value(true)) << script;
  }
  EXPECT_EQ(run(R"(Window.this.frame.text_size('\ud83d\ude00'))"), value(4));
  // Wide text keeps a lone half in its three-byte form; UTF-8 text has none and gets U+FFFD.
  EXPECT_EQ(run(R"(Window.this.frame.wide_bytes('caf\udce9/\ud83d\ude00'))"), value("636166edb3a92ff09f9880"));
  EXPECT_EQ(run(R"(Window.this.frame.narrow_bytes('caf\udce9/\ud83d\ude00'))"), value("636166efbfbd2ff09f9880"));
  EXPECT_EQ(run("Window.this.frame.escaped_name() === 'caf\\udce9\\udcff'"), value(true));
  // A value that holds itself is refused; one object held twice is no cycle.
  EXPECT_EQ(run("(() => { const a = {}; a.x = a; a.y = a; a.z = [a, a];"
                " try { Window.this.frame.echo(a); return 'sent'; } catch (e) { return e instanceof TypeError; } })()"),
            value(true));
  EXPECT_EQ(run("(s => JSON.stringify(Window.this.frame.echo({x: s, y: [s, s]})))({a: 1})"),
            value(R"({"x":{"a":1},"y":[{"a":1},{"a":1}]})"));
  EXPECT_EQ(run("JSON.stringify(Window.this.frame.tag_like_keys().map(m => [Object.keys(m), typeof Object.values(m)[0]]))"),
            value(R"([[["$fn"],"number"],[["$error"],"string"],[["$undefined"],"number"],[["$$fn"],"number"],[["__proto__"],"number"]])"));
  // A page function answering a lone surrogate half: the native method gets it as it is.
  EXPECT_EQ(run("Window.this.frame.call_page('half_of_emoji')"), value("\xED\xA0\xBD"));
  EXPECT_EQ(run("Window.this.frame.echo('still here')"), value("still here"));
}

TEST_F(engine_window, native_method_calls_page_functions_mid_call) {
  open("bridge.htm");
  EXPECT_EQ(run("Window.this.frame.call_add(2, 3)"), value(5));
  EXPECT_EQ(run("Window.this.frame.call_add('a', 'b')"), value("ab"));
  EXPECT_EQ(run("Window.this.frame.call_failing()"), value("caught: page failed"));
  EXPECT_EQ(run("(r => r instanceof Error && r.message)(Window.this.frame.call_missing())"),
            value("no page function no_such_function"));
  EXPECT_EQ(run("Window.this.frame.call_twice()"), value(as_list({value(3), value("deep")})));
  EXPECT_EQ(run("Window.this.frame.call_given(x => x * 2, 21)"), value(42));
  EXPECT_EQ(run("Window.this.frame.call_given(() => { throw new TypeError('typed'); }, 0).message"), value("typed"));
}

TEST_F(engine_window, native_code_calls_the_page_when_no_call_is_pending) {
  open("bridge.htm");
  EXPECT_EQ(w->call_page_function("add", {value(40), value(2)}), value(42));
  EXPECT_THROW(w->call_page_function("fail", {}), engine::script_error);
  EXPECT_THROW(w->call_page_function("no_such_function", {}), engine::script_error);

  run("Window.this.frame.keep_function(function (x) { return 'got ' + x; })");
  ASSERT_TRUE(kept);
  EXPECT_EQ(w->call_function(*kept, {value(1)}), value("got 1"));
  w->release_function(*kept);
  EXPECT_THROW(w->call_function(*kept, {value(2)}), engine::script_error);
  EXPECT_EQ(w->evaluate("1 + 1"), value(2));
  EXPECT_EQ(w->evaluate("Promise.resolve('later')"), value("later"));
  EXPECT_THROW(w->evaluate("throw new Error('x')"), engine::script_error);
}

TEST_F(engine_window, worker_posts_reach_script_in_order) {
  open("bridge.htm");
  run("Window.this.frame.post_from_worker(200)");
  ASSERT_TRUE(driver::wait_until(*w, "records.length === 200"));
  EXPECT_EQ(run("records.every((n, i) => n === i)"), value(true));
}

// Native code that must not talk to a page before it has loaded waits for this handler.
TEST_F(engine_window, document_ready_handler_runs_for_each_document_once_its_functions_exist) {
  w = std::make_unique<engine::window>(test_passport(self, kept, note), engine_test_pages(),
                                       engine::window::caption_bar);
  self = w.get();
  std::vector<std::string> answers;
  w->on_document_ready([&] { answers.push_back(w->call_page_function("add", {value(2), value(3)}).to_text()); });
  for (std::size_t loads = 1; loads <= 2; ++loads) {
    w->load("this://app/bridge.htm");
    if (loads == 1) w->show();
    ASSERT_TRUE(driver::wait_for([&] { return answers.size() == loads; }));
  }
  // A second run for the same document would come from a later message of the page: let the
  // page finish loading and take some turns, then let the work they posted run.
  ASSERT_TRUE(driver::wait_until(*w, "document.readyState === 'complete'"));
  ASSERT_TRUE(test_support::page_timers_ran(*w, 3, 20));
  ASSERT_TRUE(main_loop_drained());
  EXPECT_EQ(answers, (std::vector<std::string>{"5", "5"}));
}

TEST_F(engine_window, posts_after_the_window_is_gone_are_dropped) {
  open("bridge.htm");
  auto poster = w->poster();
  std::atomic<int> ran{0};
  w.reset();
  std::thread([&] {
    for (int i = 0; i < 50; ++i) poster->post([&ran](engine::page_caller&) { ++ran; });
  }).join();
  ASSERT_TRUE(main_loop_drained());
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(engine_window, missing_or_empty_entries_fail_only_that_request) {
  open("bridge.htm");
  EXPECT_TRUE(driver::wait_until(*w, "window.imageFailed === true && window.imageLoaded === true"));
  EXPECT_EQ(run("typeof helpersLoaded"), value("boolean"));
  EXPECT_EQ(run("getComputedStyle(document.body).marginTop"), value("0px"));
  EXPECT_EQ(run("Window.this.frame.echo(7)"), value(7));
  EXPECT_EQ(run("fetch('nothing.txt').then(() => 'loaded', () => 'failed')"), value("failed"));
  EXPECT_EQ(run("fetch('empty.js').then(() => 'loaded', () => 'failed')"), value("failed"));
  EXPECT_EQ(run("fetch('helpers.js').then(r => r.headers.get('content-type'))"), value("text/javascript; charset=utf-8"));
}

// Only the archive answers "this://app/": query and fragment are cut, escapes decoded, and no form
// of the address reaches anything beside the archive's own entries.
TEST_F(engine_window, app_addresses_name_archive_entries_only) {
  open("bridge.htm");
  const std::pair<const char*, const char*> cases[] = {
      {"helpers.js?v=2", "loaded"},
      {"helpers.js#top", "loaded"},
      {"help%65rs.js", "loaded"},
      {"this://app/dialogs/../helpers.js", "loaded"},
      {"this://app//helpers.js", "loaded"},
      {"this://app/..%2Fhelpers.js", "failed"},
      {"this://app/dialogs%2F..%2F..%2Fetc%2Fpasswd", "failed"},
      {"this://app/../../../../etc/passwd", "failed"},
      {"this://app/helpers.js%00.png", "failed"},
      {"this://other/helpers.js", "failed"},
      {"this://app/", "failed"},
  };
  for (const auto& [address, outcome] : cases) {
    const std::string script = std::string("fetch('") + address + "').then(r => r.ok ? 'loaded' : 'failed', () => 'failed')";
    EXPECT_EQ(run(script), value(outcome)) << address;
  }
  EXPECT_EQ(run("Window.this.frame.echo(1)"), value(1));
}

TEST_F(engine_window, module_scripts_load_from_the_archive) {
  open("modules.htm");
  EXPECT_TRUE(driver::wait_until(*w, "window.moduleAnswer === 42"));
}

TEST_F(engine_window, windows_with_different_archives_serve_their_own_entries) {
  open("bridge.htm");
  static const char other_page[] = "<html><head><title>other</title></head><body>x</body></html>";
  static const char other_helpers[] = "var helpersLoaded = 'other';";
  const engine::archive other({{"bridge.htm", {reinterpret_cast<const unsigned char*>(other_page), sizeof other_page - 1}},
                               {"helpers.js", {reinterpret_cast<const unsigned char*>(other_helpers), sizeof other_helpers - 1}}});
  engine::window second(engine::passport{"other", {}}, other, engine::window::caption_bar);
  second.load("this://app/bridge.htm");
  ASSERT_TRUE(driver::wait_for_load(second));
  EXPECT_EQ(second.caption(), "other");
  EXPECT_EQ(driver::run_script(second, "fetch('helpers.js').then(r => r.text())"), value(other_helpers));
  EXPECT_EQ(run("fetch('helpers.js').then(r => r.text())"), value("var helpersLoaded = true;\n"));
  EXPECT_EQ(driver::run_script(second, "Object.keys(Window.this.frame).length"), value(0));
}

// A worker that issues page calls faster than the page answers them (an updater unpacking a
// package of many entries) builds up a long queue: each call runs on its own, after the one
// before has returned, and never inside another's wait for the page.
TEST_F(engine_window, a_long_queue_of_posted_page_calls_runs_one_after_another_in_order) {
  open("bridge.htm");
  constexpr int count = 100000;
  auto poster = w->poster();
  int running = 0, deepest = 0;
  std::thread worker([&] {
    for (int i = 0; i < count; ++i)
      poster->post([i, &running, &deepest](engine::page_caller& page) {
        deepest = std::max(deepest, ++running);
        page.call_page_function("record", {value(i)});
        --running;
      });
  });
  const bool arrived = driver::wait_until(*w, "records.length === " + std::to_string(count), 300s);
  worker.join();
  ASSERT_TRUE(arrived) << run("records.length").to_text();
  EXPECT_EQ(run("records.every((n, i) => n === i)"), value(true));
  EXPECT_EQ(deepest, 1) << "posted work ran inside other posted work";
}

TEST_F(engine_window, posted_work_that_throws_leaves_the_window_working) {
  open("bridge.htm");
  w->poster()->post([](engine::page_caller& page) { page.call_page_function("fail", {}); });
  w->poster()->post([](engine::page_caller&) { throw std::runtime_error("posted failure"); });
  w->poster()->post([](engine::page_caller&) { throw 7; });
  w->poster()->post([](engine::page_caller& page) { page.call_page_function("record", {value(1)}); });
  ASSERT_TRUE(driver::wait_until(*w, "records.length === 1"));
}

TEST_F(engine_window, pages_from_elsewhere_get_no_native_methods) {
  open("bridge.htm");
  w->load("about:blank");
  ASSERT_TRUE(driver::wait_until(*w, "location.href === 'about:blank' && document.readyState === 'complete'"));
  EXPECT_EQ(run("(r => r instanceof Error && r.message)(Window.this.frame.echo(1))"), value("not allowed"));
}

TEST_F(engine_window, res_addresses_are_discarded) {
  open("bridge.htm");
  EXPECT_FALSE(w->load("res:main_ui.htm"));
  EXPECT_EQ(run("Window.this.frame.echo(1)"), value(1));
}

TEST_F(engine_window, modal_child_returns_its_value_while_the_parent_waits) {
  open("bridge.htm");
  bool parent_was_waiting = false;
  std::string child_title;
  driver::on_window_opened("dialogs/child.htm", [&](engine::window& child) {
    EXPECT_EQ(child.parent(), w.get());
    // The child's timers run while the parent's script waits in the modal call.
    EXPECT_TRUE(driver::wait_until(child, "Number(document.getElementById('ticks').textContent) > 3"));
    child_title = driver::run_script(child, "document.getElementById('label_title').textContent").to_text();
    parent_was_waiting = !driver::run_script(*w, "1", 300ms).is_int();
    EXPECT_FALSE(gtk_window_get_decorated(child.gtk_window()));
    driver::snapshot(child, "engine_modal_child");
    driver::run_script(child, "document.getElementById('btn_ok').click()");
  });
  EXPECT_EQ(run("Window.this.modal({url: 'dialogs/child.htm', parameters: ['<b>标题</b>', 'text', 2]})"), value(42));
  EXPECT_EQ(child_title, "<b>标题</b>");  // set as text, never as markup
  EXPECT_TRUE(parent_was_waiting);
  EXPECT_EQ(run("records.length"), value(0));  // still usable afterwards
}

TEST_F(engine_window, modal_child_closed_without_a_value_answers_undefined) {
  open("bridge.htm");
  driver::on_window_opened("child.htm", [](engine::window& child) {
    driver::run_script(child, "document.getElementById('btn_close').click()");
  });
  EXPECT_EQ(run("Window.this.modal('dialogs/child.htm', ['t', 'i', 0]) === undefined"), value(true));
  driver::on_window_opened("child.htm", [](engine::window& child) { child.close(); });  // the system's close
  EXPECT_EQ(run("Window.this.modal('dialogs/child.htm', ['t', 'i', 0]) === undefined"), value(true));
}

TEST_F(engine_window, worker_posts_reach_the_parent_while_a_modal_child_runs) {
  open("bridge.htm");
  bool posted_ran = false;
  driver::on_window_opened("child.htm", [&](engine::window& child) {
    // The parent is blocked in the modal call; posted work reaches it through that call.
    w->poster()->post([&posted_ran](engine::page_caller& page) {
      page.call_page_function("record", {value(9)});
      posted_ran = true;
    });
    EXPECT_TRUE(driver::wait_for([&] { return posted_ran; }));
    child.close(value("done"));
  });
  EXPECT_EQ(run("Window.this.modal('dialogs/child.htm', ['t', 'i', 0])"), value("done"));
  EXPECT_EQ(run("records"), value(as_list({value(9)})));
}

// A page whose web process ends cannot answer: a native method waiting for it gets an error, the
// window closes (its frame may have no system buttons to close it by), and later calls fail at once.
TEST_F(engine_window, window_whose_page_dies_closes_instead_of_hanging) {
  open("bridge.htm");
  value seen("not closed");
  w->on_closed([&](const value& v) { seen = v; });
  run("Window.this.frame.call_while_page_dies()");
  EXPECT_EQ(note, "caught: the page's web process ended");
  ASSERT_TRUE(w->is_closed());
  EXPECT_TRUE(seen.is_undefined());
  EXPECT_THROW(w->call_page_function("add", {value(1), value(2)}), engine::script_error);
  EXPECT_THROW(w->evaluate("1"), engine::script_error);
}

TEST_F(engine_window, modal_child_whose_page_dies_hands_back_undefined) {
  open("bridge.htm");
  driver::on_window_opened("child.htm", [](engine::window& child) {
    webkit_web_view_terminate_web_process(child.web_view());
  });
  EXPECT_EQ(run("Window.this.modal('dialogs/child.htm', ['t', 'i', 0]) === undefined"), value(true));
  EXPECT_EQ(run("Window.this.frame.echo(5)"), value(5));
}

TEST_F(engine_window, state_changes_reach_listeners) {
  open("bridge.htm");
  EXPECT_EQ(run("Window.this.state === Window.WINDOW_SHOWN"), value(true));
  w->set_state(engine::window_state::maximised);
  ASSERT_TRUE(driver::wait_until(*w, "states.length === 1"));
  EXPECT_EQ(run("states[0] === Window.WINDOW_MAXIMIZED"), value(true));
  run("Window.this.addEventListener('statechange', () => window.viaListener = Window.this.state)");
  run("Window.this.state = Window.WINDOW_MINIMIZED");
  ASSERT_TRUE(driver::wait_until(*w, "window.viaListener === Window.WINDOW_MINIMIZED"));
  EXPECT_EQ(w->state(), engine::window_state::minimised);
  run("Window.this.state = Window.WINDOW_SHOWN");
  ASSERT_TRUE(driver::wait_until(*w, "states.length === 3"));
  EXPECT_EQ(run("states"), value(as_list({value(3), value(2), value(1)})));
}

// What programs ask of their window without a page: to come to the front (another instance
// was started) and to be moved by the pointer (the updater's caption drag).
TEST_F(engine_window, native_code_brings_the_window_forward_and_starts_a_drag) {
  engine::window unshown(test_passport(self, kept, note), engine_test_pages(), engine::window::caption_bar);
  unshown.begin_caption_drag();  // never shown: nothing to move, and no complaint
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(unshown.gtk_window())));

  open("bridge.htm");
  w->set_state(engine::window_state::hidden);
  ASSERT_TRUE(driver::wait_until(*w, "states.includes(Window.WINDOW_HIDDEN)"));
  w->bring_to_front();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w->gtk_window())));
  ASSERT_TRUE(driver::wait_until(*w, "states[states.length - 1] === Window.WINDOW_SHOWN"));
  // This display has no window manager, so GTK runs the move itself: it holds the pointer, whose
  // moves then move the window, until the button is let go.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->gtk_window()));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  ASSERT_FALSE(gdk_display_device_is_grabbed(display, pointer));
  w->begin_caption_drag();
  EXPECT_TRUE(driver::wait_for([&] { return gdk_display_device_is_grabbed(display, pointer); }))
      << "no move took the pointer";
  gdk_seat_ungrab(gdk_display_get_default_seat(display));  // whatever runs next gets the pointer
  EXPECT_EQ(run("Window.this.state === Window.WINDOW_SHOWN"), value(true));

  w->close();
  w->bring_to_front();  // a closed window stays closed
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w->gtk_window())));
}

TEST_F(engine_window, caption_follows_the_title_until_set) {
  open("bridge.htm");
  EXPECT_EQ(w->caption(), "Bridge page");
  run("Window.this.caption = '新标题'");
  EXPECT_EQ(w->caption(), "新标题");
  EXPECT_STREQ(gtk_window_get_title(w->gtk_window()), "新标题");
  w->set_caption("native");
  EXPECT_EQ(run("Window.this.caption"), value("native"));
}

TEST_F(engine_window, close_from_the_page_hands_its_value_over) {
  open("bridge.htm");
  value seen;
  w->on_closed([&](const value& v) { seen = v; });
  run("setTimeout(() => Window.this.close(7), 0); 1");
  ASSERT_TRUE(driver::wait_for([&] { return w->is_closed(); }));
  EXPECT_TRUE(w->is_closed());
  EXPECT_EQ(w->close_value(), value(7));
  EXPECT_EQ(seen, value(7));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w->gtk_window())));
}

TEST_F(engine_window, main_window_close_ends_the_main_loop_with_its_value) {
  open("bridge.htm", engine::window::caption_bar | engine::window::main_window);
  run("setTimeout(() => Window.this.close(3), 50); 1");
  EXPECT_EQ(engine::run_main_loop(), 3);
  EXPECT_EQ(engine::run_main_loop(), 3);  // already closed: answers at once
}

TEST_F(engine_window, window_attributes_of_the_document_apply) {
  open("attributes.htm", engine::window::caption_bar | engine::window::resizable);
  expect_centred_at_size(*w, 420, 310);  // window-alignment 5: centred on the screen
  int width = 0, height = 0;
  EXPECT_FALSE(gtk_window_get_resizable(w->gtk_window()));
  EXPECT_FALSE(gtk_window_get_decorated(w->gtk_window()));
  EXPECT_NE(gtk_window_get_icon(w->gtk_window()), nullptr);
  EXPECT_EQ(w->caption(), "属性窗口");
  gtk_window_resize(w->gtk_window(), 100, 100);  // below the document's minimum
  ASSERT_TRUE(window_frames_passed(GTK_WIDGET(w->gtk_window()), 3));
  ASSERT_TRUE(main_loop_drained());
  gtk_window_get_size(w->gtk_window(), &width, &height);
  EXPECT_GE(width, 300);
  EXPECT_GE(height, 200);
  const std::string shot = driver::snapshot(*w, "engine_attributes");
  ASSERT_FALSE(shot.empty());
  EXPECT_GT(std::filesystem::file_size(shot), 0u);
}

// A window appears where and as large as its document asks, with the document painted: not at a
// default size in the corner while a busy page is still being parsed, nor blank before its first
// frame.
TEST_F(engine_window, window_appears_only_once_its_document_is_placed_sized_and_painted) {
  w = std::make_unique<engine::window>(test_passport(self, kept, note), engine_test_pages(), engine::window::caption_bar);
  self = w.get();
  first_sight sight;
  watch_first_sight(w->gtk_window(), sight);
  w->load("this://app/slow_start.htm");
  w->show();
  ASSERT_TRUE(driver::wait_for([&] { return sight.seen; }, 20s));
  ASSERT_TRUE(driver::wait_until(*w, "firstFrameAt > 0"));
  const value first_frame = run("firstFrameAt");
  EXPECT_GE(sight.at_ms, first_frame.as_int(0)) << "shown before the document's first frame";
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  EXPECT_EQ(sight.width, 420);
  EXPECT_EQ(sight.height, 310);
  EXPECT_NEAR(sight.x, area.x + (area.width - 420) / 2, 2);
  EXPECT_NEAR(sight.y, area.y + (area.height - 310) / 2, 2);
}

// A window that gave up waiting for its document and appeared at the default size takes the
// document's size when it arrives after all, and stays centred.
TEST_F(engine_window, size_given_after_the_window_appeared_still_applies) {
  w = std::make_unique<engine::window>(test_passport(self, kept, note), engine_test_pages(),
                                       engine::window::caption_bar | engine::window::controls);
  self = w.get();
  w->load("this://app/late_size.htm");
  w->show();
  ASSERT_TRUE(driver::wait_for_shown(*w, 60s));
  ASSERT_TRUE(driver::wait_for_load(*w, 60s));
  expect_centred_at_size(*w, 355, 111);
  int width = 0, height = 0;
  EXPECT_TRUE(driver::wait_until(*w, "innerWidth === 355 && innerHeight === 111")) << run("[innerWidth, innerHeight]").to_wire();
  // Still of a fixed size.
  gtk_window_resize(w->gtk_window(), 600, 400);
  EXPECT_FALSE(driver::wait_for([&] {
    gtk_window_get_size(w->gtk_window(), &width, &height);
    return width != 355 || height != 111;
  }, 300ms)) << width << "x" << height;
}

TEST_F(engine_window, window_whose_document_never_paints_still_appears) {
  w = std::make_unique<engine::window>(test_passport(self, kept, note), engine_test_pages(), engine::window::caption_bar);
  self = w.get();
  first_sight sight;
  watch_first_sight(w->gtk_window(), sight);
  w->load("this://app/never_paints.htm");
  w->show();
  ASSERT_TRUE(driver::wait_for_load(*w));
  EXPECT_TRUE(driver::wait_for([&] { return sight.seen; }, 20s));
  EXPECT_EQ(run("document.body.textContent.trim()"), value("broken"));
}

// A modal window too: the user first sees it with its document drawn.
TEST_F(engine_window, modal_child_appears_only_once_its_document_is_painted) {
  open("bridge.htm");
  first_sight sight;
  value first_frame;
  driver::on_window_opened("dialogs/child.htm", [&](engine::window& child) {
    watch_first_sight(child.gtk_window(), sight);
    driver::wait_for([&] { return sight.seen; }, 20s);
    driver::wait_until(child, "firstFrameAt > 0");
    first_frame = driver::run_script(child, "firstFrameAt");
    driver::run_script(child, "document.getElementById('btn_ok').click(); 0");
  });
  EXPECT_EQ(run("Window.this.modal('dialogs/child.htm', ['t', 'i', 2])"), value(42));
  ASSERT_TRUE(sight.seen);
  EXPECT_GE(sight.at_ms, first_frame.as_int(0)) << "shown before the document's first frame";
}

TEST_F(engine_window, dropped_files_reach_the_innermost_element_as_filedrop) {
  open("bridge.htm");
  driver::drop_files(*w, {"file:///tmp/a%20b.txt"}, 20, 20);
  ASSERT_TRUE(driver::wait_until(*w, "drops.length === 1"));
  EXPECT_EQ(run("drops[0]"), value(engine::map_entries{{"target", value("drop_inner")}, {"type", value("file")},
                                                       {"data", value("file:///tmp/a%20b.txt")}}));
  driver::drop_files(*w, {"file:///tmp/1.jpg", "file:///tmp/2.jpg"}, 150, 80);
  ASSERT_TRUE(driver::wait_until(*w, "drops.length === 2"));
  EXPECT_EQ(run("drops[1].target"), value("drop_zone"));
  EXPECT_EQ(run("drops[1].data"), value(as_list({value("file:///tmp/1.jpg"), value("file:///tmp/2.jpg")})));
}

TEST_F(engine_window, runtime_helpers) {
  open("bridge.htm");
  // Escapes decode to the name's bytes; a byte that is not UTF-8 comes as a lone surrogate half.
  const std::pair<const char*, const char*> paths[] = {
      {"file:///tmp/a%20b/%E4%B8%AD.txt", "'/tmp/a b/中.txt'"},
      {"file:///tmp/caf%E9.txt", R"('/tmp/caf\udce9.txt')"},
      {"file:///tmp/%D5%D5%C6%AC%ED%B2%80", R"('/tmp/\udcd5\udcd5\u01ac\udced\udcb2\udc80')"},
      {"file://localhost/tmp/x%25y", "'/tmp/x%y'"},
  };
  for (const auto& [address, path] : paths)
    EXPECT_EQ(run(std::string("URL.toPath('") + address + "') === " + path), value(true)) << address;
  for (const char* address : {"this://app/x", "file:///tmp/%ZZ", "/tmp/plain"})
    EXPECT_EQ(run(std::string("(() => { try { URL.toPath('") + address + "'); return 'no'; } catch (e) { return 'thrown'; } })()"),
              value("thrown")) << address;
  EXPECT_EQ(engine::path_of_file_address("file:///tmp/caf%E9%201%23.txt"), "/tmp/caf\xE9 1#.txt");
  EXPECT_EQ(run("env.launch('--help')"), value(false));
  EXPECT_EQ(run("[Window.WINDOW_SHOWN, Window.WINDOW_MINIMIZED, Window.WINDOW_MAXIMIZED, Window.WINDOW_HIDDEN, "
                "Window.WINDOW_FULL_SCREEN].every(n => typeof n === 'number')"),
            value(true));
}

TEST_F(engine_window, file_pages_load_and_reach_native_methods) {
  const auto folder = std::filesystem::temp_directory_path() / ("ltq_engine_file_page_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  {
    std::FILE* f = std::fopen((folder / "page.htm").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<html><head><title>file page</title></head><body>x</body></html>", f);
    std::fclose(f);
  }
  w = std::make_unique<engine::window>(test_passport(self, kept, note), engine_test_pages(), engine::window::caption_bar);
  self = w.get();
  w->load("file://" + (folder / "page.htm").string());
  ASSERT_TRUE(driver::wait_for_load(*w));
  EXPECT_EQ(run("Window.this.frame.as_text(12)"), value("12"));
  std::filesystem::remove_all(folder);
}

TEST_F(engine_window, debug_mode_reports_console_and_errors_with_prefixes) {
  std::vector<std::string> lines;
  engine::set_debug_output([&](std::string_view line) { lines.emplace_back(line); });
  engine::set_debug_mode(true);
  open("bridge.htm");
  run("console.warn('careful'); console.log('note', 1); 0");
  run("setTimeout(() => { throw new Error('uncaught here'); }, 0); 0");
  auto has = [&](const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) == 0) return true;
    return false;
  };
  driver::wait_for([&] { return has("error:script: Error: uncaught here") || has("error:script: uncaught here"); });
  engine::set_debug_mode(false);
  engine::set_debug_output({});
  EXPECT_TRUE(has("warning:script: careful"));
  EXPECT_TRUE(has("info:script: note 1"));
  EXPECT_TRUE(has("error:script: Error: uncaught here") || has("error:script: uncaught here"));
  EXPECT_TRUE(has("error:DOM: failed to load this://app/missing.js"));
}

}  // namespace
