/*
 * Checks the three folder and file picker methods through an installed chooser answerer instead of
 * a real dialog. Each fixture call to `answer_with` fixes what every later dialog returns and
 * records every `chooser_request`. Tests then compare the method answer with an array of path
 * values or "", and check the request's kind, title and `multiple` flag. `TearDown` removes the
 * answerer after each test.
 */
#include <gtest/gtest.h>

#include "engine/passport.h"
#include "main/picker_methods.h"
#include "platform/dialogs.h"
#include "test_folders.h"

using engine::value;
using platform::chooser_kind;
using platform::chooser_request;

namespace {

// Installs an answerer for one test and takes it away again; records every request.
class pickers : public ::testing::Test {
 protected:
  void answer_with(platform::chooser_answer answer) {
    // The lambda captures the fixture by pointer, so it must not outlive it. A later `answer_with`
    // replaces it while `requests` keeps accumulating.
    platform::install_chooser_answerer([this, answer](const chooser_request& request) {
      requests.push_back(request);
      return answer;
    });
  }
  // Installing an empty answerer keeps later tests from calling into a fixture that no longer
  // exists.
  void TearDown() override { platform::install_chooser_answerer({}); }

  value call(const engine::method_entry& method) { return engine::invoke(method, {}); }

  // Passed as the function each method asks for its parent window.
  static engine::window* no_parent() { return nullptr; }

  shell_test::temp_folder tmp;
  std::vector<chooser_request> requests;
};

// Builds the expected array value, keeping the order given.
value array_of(std::vector<std::string> paths) {
  std::vector<value> list;
  for (auto& p : paths) list.emplace_back(std::move(p));
  return value(std::move(list));
}

}  // namespace

TEST_F(pickers, file_dialog_answers_chosen_files_in_order) {
  const auto a = tmp.file("a.jpg").string();
  const auto b = tmp.file("照片.jpg").string();
  const auto latin1 = tmp.file("caf\xE9.jpg").string();
  // The chooser's order `b`, `a`, `latin1` must be kept in the answer. The byte 0xE9 becomes the
  // three bytes ED B3 A9 (U+DCE9) on the way to the page.
  answer_with(std::vector<std::string>{b, a, latin1});
  // A name that is not UTF-8 reaches the page with its byte as a lone surrogate half.
  EXPECT_EQ(call(main_window::file_dialog_method(no_parent)),
            array_of({b, a, tmp.str() + "/caf\xED\xB3\xA9.jpg"}));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, chooser_kind::open_files);
  EXPECT_EQ(requests[0].title, "打开一个或者多个文件");
  EXPECT_TRUE(requests[0].multiple);

  answer_with(std::vector<std::string>{a});
  EXPECT_EQ(call(main_window::file_dialog_method(no_parent)), array_of({a}));
}

TEST_F(pickers, cancel_answers_empty_text_in_every_picker) {
  answer_with(std::nullopt);
  // Cancel (`nullopt`) gives "" from all three pickers, not an empty array.
  for (const auto& method : {main_window::file_dialog_method(no_parent), main_window::open_folder_dialog_method(no_parent),
                             main_window::folder_dialog_method(no_parent)})
    EXPECT_EQ(call(method), value("")) << method.name;
  // Accepted with nothing chosen is the same as a cancel.
  answer_with(std::vector<std::string>{});
  EXPECT_EQ(call(main_window::file_dialog_method(no_parent)), value(""));
}

TEST_F(pickers, folder_multi_select_passes_roots_over) {
  const auto folder = tmp.folder("photos").string();
  // A choice of the root alone gives "", as if nothing were chosen.
  answer_with(std::vector<std::string>{"/"});
  EXPECT_EQ(call(main_window::open_folder_dialog_method(no_parent)), value(""));

  answer_with(std::vector<std::string>{"/", folder});
  // Alongside the root, the other folder is answered on its own; `requests[1]` is the request from
  // this second call.
  EXPECT_EQ(call(main_window::open_folder_dialog_method(no_parent)), array_of({folder}));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].kind, chooser_kind::select_folders);
  EXPECT_EQ(requests[1].title, "选择一个或者多个文件夹");
  EXPECT_TRUE(requests[1].multiple);
}

TEST_F(pickers, export_folder_picker_takes_one_folder_root_included) {
  const auto folder = tmp.folder("export").string();
  const auto file = tmp.file("not_a_folder.txt").string();
  struct export_case {
    std::string chosen;
    std::string expected;
  };
  // The export picker keeps the root, and gives "" for a file and for a path that no longer
  // exists.
  for (const auto& c : {export_case{folder, folder}, export_case{"/", "/"}, export_case{file, ""},
                        export_case{tmp.str() + "/gone", ""}}) {
    answer_with(std::vector<std::string>{c.chosen});
    EXPECT_EQ(call(main_window::folder_dialog_method(no_parent)), value(c.expected)) << c.chosen;
  }
  // `requests.back()` is the request from the last case.
  EXPECT_EQ(requests.back().kind, chooser_kind::select_folders);
  EXPECT_EQ(requests.back().title, "请选择一个文件夹");
  EXPECT_FALSE(requests.back().multiple);
}

TEST_F(pickers, parent_window_is_asked_at_each_call) {
  int asked = 0;
  answer_with(std::nullopt);
  // The supplier is counted so the test can show it is called once per invocation rather than once
  // when the method is built.
  const auto method = main_window::file_dialog_method([&]() -> engine::window* {
    ++asked;
    return nullptr;
  });
  call(method);
  call(method);
  EXPECT_EQ(asked, 2);
}
