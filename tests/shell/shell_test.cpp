/*
 * Checks the methods that show a file or open a folder on the desktop, using `recording_desktop`
 * in place of the real launcher and an `ostringstream` for error text. It also checks how
 * `platform::file_uri` forms URIs, and the two trivial methods. Each method is built from a
 * launcher and an error stream, then invoked with one path. Tests inspect which URIs reached which
 * callback and what was written.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/passport.h"
#include "main/folder_methods.h"
#include "test_folders.h"

using engine::value;
using shell_test::temp_folder;

namespace {

// A desktop that records what it was asked and accepts or refuses as told.
struct recording_desktop {
  // Set to false to make the matching callback refuse.
  bool file_manager_answers = true;
  bool folder_opener_answers = true;
  std::vector<std::string> shown;
  std::vector<std::string> opened;

  // The first callback receives a file to show in the file manager and the second a folder to
  // open; both record the URI. They capture `this`, so the desktop must outlive the launcher.
  platform::desktop_launcher launcher() {
    return {[this](const std::string& uri) {
              shown.push_back(uri);
              return file_manager_answers;
            },
            [this](const std::string& uri) {
              opened.push_back(uri);
              return folder_opener_answers;
            }};
  }
};

class open_folder : public ::testing::Test {
 protected:
  temp_folder tmp;
  recording_desktop desktop;
  // Collects one "Failed to open folder: <path>" line per failure.
  std::ostringstream errors;

  value call(const engine::method_entry& method, const std::string& path) {
    return engine::invoke(method, std::vector<value>{value(path)});
  }
};

}  // namespace

TEST_F(open_folder, file_is_shown_selected_in_the_file_manager) {
  const auto file = tmp.file("照片 1.jpg");
  const auto method = main_window::open_folder_by_filepath_method(desktop.launcher(), errors);
  EXPECT_TRUE(call(method, file.string()).is_undefined());
  ASSERT_EQ(desktop.shown.size(), 1u);
  EXPECT_EQ(desktop.shown[0], platform::file_uri(file.string()));
  EXPECT_EQ(desktop.shown[0].rfind("file:///", 0), 0u);
  // The name's UTF-8 bytes and its space appear percent-encoded in the URI.
  EXPECT_NE(desktop.shown[0].find("%E7%85%A7%E7%89%87%201.jpg"), std::string::npos) << desktop.shown[0];
  EXPECT_TRUE(desktop.opened.empty());
  EXPECT_EQ(errors.str(), "");
}

TEST_F(open_folder, without_a_file_manager_the_files_folder_is_opened) {
  const auto file = tmp.file("sub/a.jpg");
  // If the file manager refuses, the file's parent folder goes to the opener instead. Only when
  // both refuse is an error line written, naming the file path given.
  desktop.file_manager_answers = false;
  call(main_window::open_folder_by_filepath_method(desktop.launcher(), errors), file.string());
  EXPECT_EQ(desktop.opened, std::vector<std::string>{platform::file_uri((tmp.path() / "sub").string())});
  EXPECT_EQ(errors.str(), "");

  desktop.folder_opener_answers = false;
  call(main_window::open_folder_by_filepath_method(desktop.launcher(), errors), file.string());
  EXPECT_EQ(errors.str(), "Failed to open folder: " + file.string() + "\n");
}

TEST_F(open_folder, only_a_folder_is_opened) {
  const auto folder = tmp.folder("export");
  const auto file = tmp.file("run_me.sh");
  const auto method = main_window::open_folder_by_folderpath_method(desktop.launcher(), errors);

  EXPECT_TRUE(call(method, folder.string()).is_undefined());
  EXPECT_EQ(desktop.opened, std::vector<std::string>{platform::file_uri(folder.string())});

  desktop.opened.clear();
  // A file and a missing path are both refused before the opener and each writes its own error
  // line, in call order.
  call(method, file.string());
  call(method, (tmp.path() / "missing").string());
  EXPECT_TRUE(desktop.opened.empty()) << "a file or a missing path must never reach the opener";
  EXPECT_EQ(errors.str(), "Failed to open folder: " + file.string() + "\nFailed to open folder: " +
                              (tmp.path() / "missing").string() + "\n");
}

TEST_F(open_folder, empty_path_does_nothing_and_writes_nothing) {
  // An empty path reaches neither callback and writes no error.
  call(main_window::open_folder_by_filepath_method(desktop.launcher(), errors), "");
  call(main_window::open_folder_by_folderpath_method(desktop.launcher(), errors), "");
  EXPECT_TRUE(desktop.shown.empty());
  EXPECT_TRUE(desktop.opened.empty());
  EXPECT_EQ(errors.str(), "");
}

TEST_F(open_folder, relative_path_becomes_an_absolute_uri) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  const std::string uri = platform::file_uri("a b.jpg");
  std::filesystem::current_path(previous);
  EXPECT_EQ(uri, "file://" + tmp.str() + "/a%20b.jpg");
}

TEST(trivial_methods, drop_handle_answers_nothing_and_w2utf_echoes_after_showing) {
  // The drop handler ignores its argument and answers undefined.
  EXPECT_TRUE(engine::invoke(main_window::on_drop_handle_method(), std::vector<value>{value(3)}).is_undefined());

  std::vector<std::pair<std::string, std::string>> shown;
  // `w2utf` passes ("info", text) to the display function and then answers the same text. A number
  // argument is turned into its text, so 12 gives "12".
  const auto w2utf = main_window::func_w2utf_method(
      [&](const std::string& caption, const std::string& text) { shown.emplace_back(caption, text); });
  EXPECT_EQ(engine::invoke(w2utf, std::vector<value>{value("朗拓 ok")}), value("朗拓 ok"));
  EXPECT_EQ(engine::invoke(w2utf, std::vector<value>{value(12)}), value("12"));
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"info", "朗拓 ok"}, {"info", "12"}}));
}
