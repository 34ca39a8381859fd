#include "engine/value.h"
#include "engine/wire_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using engine::value;

TEST(value, map_keeps_insertion_order_and_replaces_in_place) {
  value node;
  for (const char* key : {"year", "month", "day", "hour", "min", "sec"}) node.set(key, 1);
  node.set("month", 12);
  std::vector<std::string> keys;
  for (const auto& [k, v] : node.get_map()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"year", "month", "day", "hour", "min", "sec"}));
  EXPECT_EQ(node.to_wire(), R"({"year":1,"month":12,"day":1,"hour":1,"min":1,"sec":1})");
}

TEST(value, wire_form_round_trips_every_kind) {
  value map;
  map.set("u", value());
  map.set("n", nullptr);
  map.set("b", true);
  map.set("i", -7);
  map.set("f", 2.5);
  map.set("s", "朗拓 \"quoted\"\n");
  map.set("a", std::vector<value>{1, "x"});
  map.set("fn", engine::function_ref{42});
  map.set("e", value::make_error("boom"));
  EXPECT_EQ(value::from_wire(map.to_wire()), map);
}

TEST(value, simple_text_form) {
  struct text_case {
    value v;
    std::string text;
  };
  const text_case cases[] = {
      {value(5), "5"},         {value(2.5), "2.5"},        {value(3.0), "3"},
      {value(true), "true"},   {value(nullptr), "null"},   {value(), "undefined"},
      {value("路径"), "路径"}, {value(std::vector<value>{1, 2}), "[1,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_text(), c.text);
}

TEST(value, record_reads_with_defaults) {
  value record;
  record.set("file_path", "/tmp/a");
  record.set("file_name", 5);
  record.set("year", 2024.9);
  EXPECT_EQ(engine::read_text(record, "file_path"), "/tmp/a");
  EXPECT_EQ(engine::read_text(record, "file_name"), "");
  EXPECT_EQ(engine::read_text(record, "missing"), "");
  EXPECT_EQ(engine::read_int(record, "year"), 2024);
  EXPECT_EQ(engine::read_int(record, "missing"), 0);
  EXPECT_EQ(engine::read_int(value("not a map"), "year"), 0);
}

TEST(value, integer_of_any_number_is_defined) {
  EXPECT_EQ(value(1e300).as_int(), INT64_MAX);
  EXPECT_EQ(value(-1e300).as_int(), INT64_MIN);
  EXPECT_EQ(value(-2.9).as_int(), -2);
  EXPECT_EQ(value(std::nan("")).as_int(7), 7);
  EXPECT_EQ(value("12").as_int(7), 7);
}

// Real keys that look like the wire's tags ("$fn" as a file or member name) stay map keys.
TEST(value, map_keys_that_look_like_wire_tags_stay_keys) {
  const char* keys[] = {"$fn", "$error", "$undefined", "$$fn", "$", "$$", "a$"};
  const value members[] = {value(1), value("x"), value(1), value(2), value(true), value(nullptr), value(3)};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    value single;
    single.set(keys[i], members[i]);
    EXPECT_EQ(value::from_wire(single.to_wire()), single) << keys[i];
    // The simple text form names the key as it is.
    EXPECT_EQ(single.to_text(), "{\"" + std::string(keys[i]) + "\":" + members[i].to_wire() + "}");
  }
  EXPECT_TRUE(value::from_wire(R"({"$fn":3})").is_function());
  EXPECT_TRUE(value::from_wire(R"({"$error":"e"})").is_error());
  EXPECT_TRUE(value::from_wire(R"({"$undefined":1})").is_undefined());
}

TEST(value, text_with_nul_and_astral_characters_crosses_the_wire) {
  const value text(std::string("a\0b\xF0\x9F\x98\x80\xF0\xA0\x80\x80", 11));
  EXPECT_EQ(value::from_wire(text.to_wire()), text);
  value keyed;
  keyed.set(text.get_string(), 1);
  EXPECT_EQ(value::from_wire(keyed.to_wire()), keyed);
}

// Page numbers beyond the signed 64-bit range keep their magnitude and sign as floating numbers;
// none of them names a function.
TEST(value, numbers_beyond_the_integer_range_arrive_as_floats) {
  struct number_case {
    const char* wire;
    double expected;
  };
  const number_case cases[] = {
      {"9223372036854775808", 9223372036854775808.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
  };
  for (const auto& c : cases) {
    const value v = value::from_wire(c.wire);
    ASSERT_TRUE(v.is_float()) << c.wire << " read as " << v.to_text();
    EXPECT_EQ(v.get_float(), c.expected) << c.wire;
  }
  EXPECT_EQ(value::from_wire("9223372036854775807"), value(std::int64_t{9223372036854775807}));
  for (const char* wire : {R"({"$fn":18446744073709551615})", R"({"$fn":9223372036854775808})"}) {
    const value v = value::from_wire(wire);
    EXPECT_FALSE(v.is_function()) << wire;
    EXPECT_GT(v.find("$fn") ? v.find("$fn")->as_int(0) : 0, 0) << wire;
  }
}

// A file name byte that is not UTF-8 reaches page text as a lone surrogate half (U+DCE9 for
// 0xE9), held natively in its three-byte form; JSON has no form for it, so it travels as a piece.
TEST(value, lone_surrogate_halves_cross_the_wire_as_pieces) {
  const value name("caf\xED\xB3\xA9.txt\xED\xA0\xBD");
  EXPECT_EQ(name.to_wire(), R"({"$text":["caf",56553,".txt",55357]})");
  EXPECT_EQ(value::from_wire(name.to_wire()), name);
  EXPECT_EQ(value::from_wire(R"({"$text":[56448,"x",56575]})"), value("\xED\xB2\x80x\xED\xB3\xBF"));
  const value nested(std::vector<value>{name, value(engine::map_entries{{"$text", name}})});
  EXPECT_EQ(value::from_wire(nested.to_wire()), nested);
  // Plain text forms are not the wire: no pieces there.
  EXPECT_EQ(value(std::vector<value>{name}).to_text().find("$text"), std::string::npos);
  // ED followed by a byte that continues nothing is no half: it must not come back as one.
  const std::string back = value::from_wire(value("a\xED\xC0\x80z").to_wire()).get_string();
  EXPECT_EQ(back.find('\xED'), std::string::npos) << back;
  // A "$text" whose pieces are not texts and numbers is an ordinary map.
  EXPECT_TRUE(value::from_wire(R"({"$text":[null]})").is_map());
}

TEST(value, malformed_wire_is_undefined) {
  for (const std::string text : {"{oops", "", "[1] 2", "{\"a\":}"}) EXPECT_TRUE(value::from_wire(text).is_undefined()) << text;
  // Nesting far beyond what a page sends (a crafted file) is refused, not a stack overflow.
  EXPECT_TRUE(value::from_wire(std::string(200000, '[') + std::string(200000, ']')).is_undefined());
  EXPECT_TRUE(value::from_wire(std::string(100, '[') + std::string(100, ']')).is_array());
}

TEST(value, repeated_key_keeps_its_first_place_and_last_value) {
  const value read = value::from_wire(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(read, value(engine::map_entries{{"a", value(3)}, {"b", value(2)}}));
}

TEST(value, large_maps_cross_the_wire_in_order) {
  engine::map_entries entries;
  for (int i = 50000; i > 0; --i) entries.emplace_back("k" + std::to_string(i), value(i));
  const value map(std::move(entries));
  EXPECT_EQ(value::from_wire(map.to_wire()), map);
}

// The quick reader and writer carry the calls of every list entry; wherever the quick reader
// answers, it answers as the general one, and the two writers write the same text.
TEST(value, quick_and_general_wire_paths_agree) {
  namespace paths = engine::wire_paths;
  const std::vector<std::string> texts{
      R"([{"key":1,"file_path":"/照片/a.jpg","n":-12,"z":-0,"big":123456789012345678}])",
      R"({"esc":"\"\\\/\b\f\n\r\t\u0000\u001f\u00e9\ud83d\ude00","raw":"\u007f"})",
      R"({"$$fn":{"$fn":3},"e":{"$error":"x"},"t":{"$text":["a",56448,"b"]},"u":{"$undefined":1}})",
      R"({"d":1,"x":2,"d":3})",
      R"({"$text":[1.5]})",
      "[1.5, 1e3, 12345678901234567890, -9223372036854775809, 0.1]",
      " \t\n[ true , false , null , [ ] , { } ] \r\n",
      "\"\xed\xb2\x80\"",         // a half as raw bytes: not JSON text
      "\"\xc0\xaf\"",             // an overlong form
      R"("\ud800")", R"("\udc00x")", R"([01])", R"([1,])", R"({"a" 1})", "[\"a\x01\"]", "[1] x", "",
      std::string(300, '[') + std::string(300, ']'),
      std::string(600, '[') + std::string(600, ']'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const value general = paths::read_generally(text);
    if (const auto quick = paths::read_quickly(text)) {
      EXPECT_EQ(*quick, general);
    }
    EXPECT_EQ(value::from_wire(text), general);
    EXPECT_EQ(paths::write_quickly(general), paths::write_generally(general));
  }
  // Values no page text reads as: bytes that are not UTF-8, halves in keys and texts, floats.
  value odd;
  odd.set("bad\xff", "a\xc3(b");
  odd.set("half\xed\xa0\x80", "x\xed\xb3\xbfy\xed\xa0\x80");
  odd.set("$tag", std::vector<value>{0.5, -1e300, std::nan(""), INFINITY, 1e21, 100.0});
  odd.set("ctl", std::string("\x01\x7f\0", 3));
  EXPECT_EQ(paths::write_quickly(odd), paths::write_generally(odd));
}
