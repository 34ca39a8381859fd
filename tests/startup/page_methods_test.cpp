// What the start page can call: exactly the rows of the window's method table, a long list
// answer read in pieces through the table's own method, and an engine that knows none of the
// program's method names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "engine/test_driver.h"
#include "main/frame.h"
#include "main/frame_methods.h"

namespace fs = std::filesystem;
namespace driver = engine::test_driver;

namespace {

struct unused_page : engine::page_caller {
  engine::value call_page_function(const std::string&, std::vector<engine::value>) override { return {}; }
  engine::value call_function(const engine::function_ref&, std::vector<engine::value>) override { return {}; }
  void release_function(const engine::function_ref&) override {}
};

std::vector<std::string> table_names() {
  unused_page page;
  std::vector<std::string> names;
  for (const auto& m : main_window::frame_methods({page, {}, nullptr})) names.push_back(m.name);
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

class page_methods : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!driver::init()) GTEST_SKIP() << "needs a display";
    char pattern[] = "/tmp/ltq-page-methods-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::ofstream(folder_ / "settings.json") << R"({"profile_scrambler_key": "abcdef"})";
    setenv("LTQ_SETTINGS", (folder_ / "settings.json").c_str(), 1);
    page_ = std::make_unique<main_window::frame>();
    page_->window().load(main_window::start_page_url());
    ASSERT_TRUE(driver::wait_for_load(page_->window()));
  }
  void TearDown() override {
    page_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
    unsetenv("LTQ_SETTINGS");
  }

  engine::value run(const std::string& script) { return driver::run_script(page_->window(), script, std::chrono::seconds(60)); }

  fs::path folder_;
  std::unique_ptr<main_window::frame> page_;
};

}  // namespace

TEST_F(page_methods, frame_holds_exactly_the_tables_methods) {
  const auto names = table_names();
  EXPECT_EQ(names.size(), 23u);
  EXPECT_EQ(run("Object.getOwnPropertyNames(Window.this.frame).join(',')"), engine::value(joined(names)));
  // What the runtime takes from the web process extension is not left to the page, and the
  // runtime's own uses of it still work.
  EXPECT_EQ(run("Object.getOwnPropertyNames(globalThis).filter(n => /^__ltq_(direct|begin|next|end|collect)/.test(n))"
                ".join(',')"),
            engine::value(""));
  EXPECT_EQ(run("(() => { try { Window.this.collectGarbage(); return 'collected'; } catch (e) { return String(e); } })()"),
            engine::value("collected"));
}

// Only a method of the table answers in pieces; a name outside it is refused, whatever it is.
TEST_F(page_methods, pieces_come_only_from_the_tables_methods) {
  ASSERT_EQ(run("typeof Window.this.answerInPieces"), engine::value("function"));
  for (const char* outside : {"files_from_folder_piece", "toString", "constructor", "__proto__", "hasOwnProperty", ""}) {
    const std::string name = outside;
    EXPECT_EQ(run("(() => { try { for (const piece of Window.this.answerInPieces('" + name +
                  "', '/')) return 'a piece'; return 'nothing'; } catch (e) { return e instanceof TypeError ? 'refused' : String(e); } })()"),
              engine::value("refused"))
        << name;
  }
}

// A tree larger than one piece: the pieces put together are the method's whole answer, in its
// order; a reading stopped early does not disturb the next; answers that are no list give nothing.
TEST_F(page_methods, listing_in_pieces_is_the_whole_listing) {
  const fs::path tree = folder_ / "tree";
  for (int i = 0; i < 9000; ++i) {
    const fs::path sub = tree / ("part" + std::to_string(i / 2500));
    if (i % 2500 == 0) fs::create_directories(sub);
    std::ofstream(sub / (std::to_string(i) + ".txt")) << i;
  }
  fs::create_directories(folder_ / "empty");
  const std::string folder = "'" + tree.string() + "'";
  const engine::value seen = run("(() => { const whole = Window.this.frame.get_files_from_folder(" + folder + ");"
                                " const first = Window.this.answerInPieces('get_files_from_folder', " + folder + ").next().value;"
                                " const pieces = [...Window.this.answerInPieces('get_files_from_folder', " + folder + ")];"
                                " return [pieces.length > 1, first.length < whole.length, whole.length,"
                                " JSON.stringify(pieces.flat()) === JSON.stringify(whole)]; })()");
  EXPECT_EQ(seen, engine::value(std::vector<engine::value>{true, true, 9000, true})) << seen.to_wire();
  for (const std::string& nothing : {"'" + (folder_ / "empty").string() + "'", "'" + (folder_ / "missing").string() + "'",
                                    "'" + (folder_ / "settings.json").string() + "'"})
    EXPECT_EQ(run("[...Window.this.answerInPieces('get_files_from_folder', " + nothing + ")].length"), engine::value(0))
        << nothing;
  // A method whose answer is no list yields nothing, in the web process or not.
  for (const char* call : {"'is_dir', '/'", "'get_desktop_path'"})
    EXPECT_EQ(run(std::string("[...Window.this.answerInPieces(") + call + ")].length"), engine::value(0)) << call;
}

// The engine serves any program: no method name of the main program's table appears in it.
TEST(engine_sources, name_no_method_of_the_program) {
  const auto names = table_names();
  for (const auto& file : fs::recursive_directory_iterator(LTQ_ENGINE_SOURCES)) {
    const auto ext = file.path().extension();
    if (ext != ".js" && ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& name : names)
      EXPECT_FALSE(std::regex_search(text.str(), std::regex("\\b" + name + "\\b"))) << name << " in " << file.path();
  }
}
