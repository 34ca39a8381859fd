/*
 * Tests the settings reader: parse turns a JSON object's text into values read by key, with int
 * and bool reads that fall back to a default; load gives empty settings for a missing file or any
 * text that is not one whole object; and the settings file's path is the override variable's file
 * if set, else settings.json beside the running program.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/service/temp_folder.h"

namespace {

using service::settings;

TEST(settings, read_keys_of_every_json_kind_with_defaults_for_the_rest) {
  const settings values = settings::parse(
      R"({"host":"svc.example","port":9601,"debug":true,"nothing":null,"pem":"-----BEGIN X-----\nAB\n","list":[1,"a"]})");
  EXPECT_EQ(values.get("host"), "svc.example");
  EXPECT_EQ(values.get("pem"), "-----BEGIN X-----\nAB\n");
  // A number read as text comes back in its text form.
  EXPECT_EQ(values.get("port"), "9601");
  EXPECT_EQ(values.get_int("port", 1), 9601);
  // A value that is not a number gives the default.
  EXPECT_EQ(values.get_int("host", 7), 7);
  EXPECT_TRUE(values.get_bool("debug", false));
  EXPECT_FALSE(values.get_bool("host", false));
  // An array is read back as its compact JSON text.
  EXPECT_EQ(values.get("list"), R"([1,"a"])");
  // A null value counts as absent, so get falls back to its default.
  EXPECT_FALSE(values.has("nothing"));
  EXPECT_EQ(values.get("nothing", "fallback"), "fallback");
  EXPECT_EQ(values.get("missing", "fallback"), "fallback");
}

TEST(settings, a_file_that_is_missing_or_not_an_object_gives_empty_settings) {
  const test_support::temp_folder folder;
  const auto file = folder.path() / "settings.json";
  EXPECT_FALSE(settings::load(file).has("host"));
  // Empty text, an array, a string, an unfinished object and an object followed by more text: each
  // must give settings with no host.
  for (const char* text : {"", "[1,2]", "\"host\"", "{\"host\":", "{\"host\":\"a\"} trailing"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_FALSE(settings::load(file).has("host")) << text;
  }
  std::ofstream(file, std::ios::trunc) << R"({"host":"a"})";
  EXPECT_EQ(settings::load(file).get("host"), "a");
}

TEST(settings, live_beside_the_program_unless_the_environment_names_a_file) {
  unsetenv(service::settings_override_variable);
  // On Linux, /proc/self/exe links to the running program, so this is settings.json in the
  // program's folder.
  EXPECT_EQ(service::settings_file_path(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings.json");

  const test_support::temp_folder folder;
  const auto file = folder.path() / "other.json";
  std::ofstream(file) << R"({"service_port":1234})";
  setenv(service::settings_override_variable, file.c_str(), 1);
  EXPECT_EQ(service::settings_file_path(), file);
  EXPECT_EQ(service::load_program_settings().get_int("service_port", 0), 1234);
  unsetenv(service::settings_override_variable);
}

}  // namespace
