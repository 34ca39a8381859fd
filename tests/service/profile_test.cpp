/*
 * Tests the profile store: a base64 codec; scramble_text, which base64-encodes its input and masks
 * it with the key, or undoes this; and the profile file, a scrambled GBK form of a JSON object
 * holding dist and title. The file tests run inside a fresh temporary folder, so the relative
 * profile_file_name lands there and no two tests share it. get_dist_profile reads that file with a
 * key and answers a map value; write_profile_file writes it, or writes nothing when it fails.
 */
#include "service/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/code_pages.h"
#include "tests/service/temp_folder.h"

namespace {

using engine::value;
using service::base64_decode;
using service::base64_encode;
using service::scramble_text;

// The key for every scramble here, except where another key is tested.
constexpr const char* key = "abcdef";
// The title the default profile carries.
constexpr const char* product_name = "朗拓时戳工坊";

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets dist first, then title, the order the default profile holds them in (its first key is
// dist).
value profile_of(const std::string& dist, const std::string& title) {
  value profile = value::make_map();
  profile.set("dist", dist);
  profile.set("title", title);
  return profile;
}

TEST(base64, encodes_with_fill_for_short_groups) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // Bytes above 0x7F and a zero byte are encoded too; this group uses the alphabet's last two
  // characters.
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(base64, decodes_every_text_to_its_computed_length) {
  EXPECT_EQ(base64_decode(""), "");
  EXPECT_EQ(base64_decode("Zg=="), "f");
  EXPECT_EQ(base64_decode("Zm8="), "fo");
  EXPECT_EQ(base64_decode("//4A"), std::string("\xff\xfe\x00", 3));
  // Below three characters no fill is counted: "Zg" is one byte.
  EXPECT_EQ(base64_decode("Zg"), "f");
  // Characters outside the alphabet count as 0 bits and are not rejected.
  EXPECT_EQ(base64_decode("Z*=="), std::string("\x64", 1));
  // Four characters outside the alphabet give three zero bytes.
  EXPECT_EQ(base64_decode("****"), std::string(3, '\0'));
}

TEST(scramble_text, matches_the_stored_format) {
  // "A" is "QQ==" in base64; the key "abcdef" is "YWJjZGVm", whose complements mask the bytes.
  EXPECT_EQ(scramble_text("A", key, false), "\xf7\xf9\x88\xa8");
  EXPECT_EQ(scramble_text("\xf7\xf9\x88\xa8", key, true), "A");
}

TEST(scramble_text, undoes_itself_for_every_length_and_byte) {
  std::string every_byte;
  // 37 is odd, so every run of 256 indices yields all 256 byte values once; i=0 gives 11 and i=1
  // gives 48.
  for (int i = 0; i < 5000; ++i) every_byte += static_cast<char>((i * 37 + 11) & 0xFF);
  // Lengths 0 to 4 cover the empty text and each remainder of the length modulo 3; 4097 goes past
  // 4096 bytes.
  for (const std::size_t length : {0, 1, 2, 3, 4, 4097, 5000}) {
    const std::string plain = every_byte.substr(0, length);
    const std::string scrambled = scramble_text(plain, key, false);
    // The output length is the base64 length, four bytes for each started group of three: 4097
    // gives 4099/3 = 1366 groups, or 5464 bytes.
    EXPECT_EQ(scrambled.size(), (length + 2) / 3 * 4);
    for (const char c : scrambled) EXPECT_TRUE(static_cast<unsigned char>(c) & 0x80);
    EXPECT_EQ(scramble_text(scrambled, key, true), plain) << length;
  }
  // A scramble with an empty key is rejected with invalid_argument.
  EXPECT_THROW(scramble_text("x", "", false), std::invalid_argument);
}

class profile_file_test : public ::testing::Test {
 protected:
  test_support::temp_folder folder_;
  // Declared after folder_, so it is built once the folder exists and destroyed first, restoring
  // the working folder before the folder is removed.
  test_support::working_in inside_{folder_.path()};
};

TEST_F(profile_file_test, without_a_file_the_default_profile_is_answered) {
  // The fresh folder holds no profile file.
  EXPECT_EQ(service::get_dist_profile(key), profile_of("default", product_name));
  EXPECT_EQ(service::default_profile().get_map().front().first, "dist");
}

TEST_F(profile_file_test, a_written_profile_reads_back_and_is_stored_as_scrambled_gbk) {
  service::write_profile_file("shop-7", "朗拓时戳工坊 专业版", service::profile_file_name, key);
  const std::string stored = bytes_of(service::profile_file_name);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.size() % 4, 0u);
  for (const char c : stored) EXPECT_TRUE(static_cast<unsigned char>(c) & 0x80);
  // The stored bytes are unscrambled and converted from GBK to UTF-8, then compared with the JSON
  // text of the expected map.
  EXPECT_EQ(platform::gbk_to_utf8(scramble_text(stored, key, true)),
            profile_of("shop-7", "朗拓时戳工坊 专业版").to_text());

  EXPECT_EQ(service::get_dist_profile(key), profile_of("shop-7", "朗拓时戳工坊 专业版"));
}

TEST_F(profile_file_test, an_emptied_file_answers_the_profile_read_last) {
  service::write_profile_file("shop-8", "标题", service::profile_file_name, key);
  ASSERT_EQ(service::get_dist_profile(key), profile_of("shop-8", "标题"));
  // The file is emptied after a read; the profile read just before is the one expected back.
  write_bytes(service::profile_file_name, "");
  EXPECT_EQ(service::get_dist_profile(key), profile_of("shop-8", "标题"));
}

TEST_F(profile_file_test, only_the_first_4096_bytes_are_read) {
  // A title long enough that the scrambled file is exactly 4096 bytes, then bytes that would
  // spoil the text if they were read.
  const std::string prefix = R"({"dist":"d","title":")";
  // Plain text of 3072 bytes scrambles to exactly 3072/3*4 = 4096. The prefix is 21 characters and
  // the closing quote and brace are 2, so the title is 3072-21-2 = 3049 't's, one byte each in
  // GBK.
  const std::string title(3072 - prefix.size() - 2, 't');
  service::write_profile_file("d", title, service::profile_file_name, key);
  std::string stored = bytes_of(service::profile_file_name);
  ASSERT_EQ(stored.size(), 4096u);
  // Bytes after the first 4096 that would spoil the decoded text if they were read.
  write_bytes(service::profile_file_name, stored + "\xff\xff\xff\xff garbage");
  EXPECT_EQ(service::get_dist_profile(key), profile_of("d", title));
}

TEST_F(profile_file_test, a_file_that_decodes_to_anything_but_an_object_answers_the_default) {
  // An array, a string, a number, null, broken JSON and an object with a "$fn" key; each must
  // answer the default profile.
  const std::string not_objects[] = {R"(["dist","title"])", R"("朗拓")", "42", "null", "{broken",
                                     R"({"$fn":3})"};
  for (const std::string& text : not_objects) {
    write_bytes(service::profile_file_name,
                scramble_text(*platform::utf8_to_gbk(text), key, false));
    EXPECT_EQ(service::get_dist_profile(key), profile_of("default", product_name)) << text;
  }
  // Bytes that are no GBK, and a file scrambled with another key.
  write_bytes(service::profile_file_name, scramble_text("{\"title\":\"\x81\"}", key, false));
  EXPECT_EQ(service::get_dist_profile(key), profile_of("default", product_name));
  // Written with another key, so reading with key yields no object.
  service::write_profile_file("x", "y", service::profile_file_name, "otherk");
  EXPECT_EQ(service::get_dist_profile(key), profile_of("default", product_name));
}

TEST_F(profile_file_test, another_object_is_answered_as_it_is) {
  const std::string text = R"({"title":"只有标题","extra":[1,2]})";
  write_bytes(service::profile_file_name, scramble_text(*platform::utf8_to_gbk(text), key, false));
  // Any other object is answered whole, keys in their stored order and extra members kept.
  EXPECT_EQ(service::get_dist_profile(key).to_text(), text);
}

TEST_F(profile_file_test, the_writer_leaves_nothing_when_it_cannot_write) {
  // A missing folder, an empty key and a title with no GBK form: none of these writes may leave a
  // file behind.
  service::write_profile_file("d", "t", (folder_.path() / "missing" / "p.cfg").string(), key);
  service::write_profile_file("d", "t", "no_key.cfg", "");
  service::write_profile_file("d", "emoji 😀 has no GBK form", "no_gbk.cfg", key);
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(profile_file_test, the_method_reads_the_key_from_the_settings) {
  std::ofstream(folder_.path() / "settings.json") << R"({"profile_scrambler_key":"qzlmtp"})";
  setenv(service::settings_override_variable, (folder_.path() / "settings.json").c_str(), 1);
  // With no key argument the writer takes the key from the settings named by the override
  // variable; the file is then moved to the name the reader uses.
  service::write_profile_file("default", product_name, "profile_default.cfg");
  std::filesystem::rename("profile_default.cfg", service::profile_file_name);

  // Arguments the page passes by mistake change nothing.
  const engine::method_entry method = service::get_dist_profile_method();
  EXPECT_EQ(engine::invoke(method, {}), profile_of("default", product_name));
  const engine::value stray = "other.cfg";
  EXPECT_EQ(engine::invoke(method, std::span<const engine::value>(&stray, 1)), profile_of("default", product_name));
  // The stored file unscrambles with the settings' key to text starting with '{', so the method
  // and the writer used that key.
  EXPECT_EQ(scramble_text(bytes_of(service::profile_file_name), "qzlmtp", true).front(), '{');
  unsetenv(service::settings_override_variable);
}

}  // namespace
