/*
 * Pins down the exact text the JSON writer produces for numbers, strings and containers, and
 * checks that extreme numbers survive a trip through text and back. Number texts are checked at
 * both float widths, first through format_f64 and format_f32 and then through to_string. The
 * remaining tests cover the two policies for non-finite numbers, string escapes, and the compact
 * and pretty layouts, using both the streaming Writer and parsed Value trees.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace dravo::json {
namespace {

// The expected text is the shortest that reads back to the same number at its own width. The cases
// also fix where plain digits give way to an exponent: for double, 1e15 is still written out and
// 1e16 is not, while 0.00001 is plain and 1e-6 is not.
TEST(JsonWrite, FloatTextIsShortestPerWidth) {
  struct Case {
    double d;
    std::string text;
  };
  const Case f64_cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::lowest(), "-1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const Case& c : f64_cases) EXPECT_EQ(format_f64(c.d), c.text) << c.text;

  // Floats change form at other sizes than doubles: 1e12 is written out and 1e13 is not, and
  // 0.000001 is still plain while 1e-7 is not.
  struct Case32 {
    float f;
    std::string text;
  };
  const Case32 f32_cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1e21f, "1e21"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const Case32& c : f32_cases) EXPECT_EQ(format_f32(c.f), c.text) << c.text;
  // Once widened, the same number needs 17 digits, because the text must now single out one double
  // instead of one float.
  EXPECT_EQ(format_f64(static_cast<double>(0.1f)), "0.10000000149011612");
}

// The doubles include subnormals such as 5e-310 and a number just below the smallest normal one,
// where a parser's rounding is hardest to get right.
TEST(JsonWrite, EdgeValuesRoundTrip) {
  const double doubles[] = {std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            0.1,
                            1e21,
                            -0.0,
                            5e-310,
                            2.2250738585072011e-308,
                            1.0 / 3.0};
  for (double d : doubles) {
    auto back = from_str<double>(to_string(d));
    ASSERT_TRUE(back) << d;
    // Negative zero compares equal to zero, so a lost sign would slip past the comparison below.
    EXPECT_EQ(std::signbit(*back), std::signbit(d));
    EXPECT_EQ(*back, d) << to_string(d);
  }
  const float floats[] = {std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::lowest(),
                          std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::denorm_min(),
                          0.1f,
                          1e21f,
                          -0.0f,
                          3.3333333f};
  for (float f : floats) {
    auto back = from_str<float>(to_string(f));
    ASSERT_TRUE(back) << f;
    EXPECT_EQ(std::signbit(*back), std::signbit(f));
    EXPECT_EQ(*back, f) << to_string(f);
  }
  // The ends of the 64-bit ranges do not fit a double exactly, so these would fail if integers
  // passed through floating point on the way.
  EXPECT_EQ(to_string(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(from_str<uint64_t>("18446744073709551615").value(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(to_string(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(from_str<int64_t>("-9223372036854775808").value(), std::numeric_limits<int64_t>::min());
  // The same number as a tree value: the mark set by Value::f32 decides which of the two texts
  // comes out.
  EXPECT_EQ(to_string(Value::f32(0.1f)), "0.1");
  EXPECT_EQ(to_string(Value(static_cast<double>(0.1f))), "0.10000000149011612");
}

// By default NaN and infinities become null and writing succeeds. Under Refuse the whole write
// fails.
TEST(JsonWrite, NonFiniteIsNullOrRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(to_string(std::vector<double>{nan, inf, -inf}), "[null,null,null]");
  EXPECT_EQ(to_string(std::numeric_limits<float>::infinity()), "null");

  WriteOptions refuse{Style::Compact, NonFinite::Refuse};
  auto r = write(std::vector<double>{1.0, -inf, nan}, refuse);
  ASSERT_FALSE(r);
  // The list holds two bad numbers, and the message names the first, -inf, not the NaN after it.
  // It has no line or column, as a writer's fault has no position.
  EXPECT_EQ(r.error().to_string(), "cannot write a non-finite number (-inf)");
  EXPECT_EQ(write(std::vector<double>{1.0}, refuse).value(), "[1.0]");
}

TEST(JsonWrite, StringsEscapedAsUsual) {
  std::string s = "q\"b\\/\b\f\n\r\t";
  // Added by itself, because a zero byte inside the literal would end the string there.
  s += '\0';
  s += "\x01\x1f\x7f h\xc3\xa9 \xf0\x9f\x98\x80";
  // The slash, the 0x7f byte and the UTF-8 sequences pass through as they are; quotes, backslashes
  // and control bytes are escaped.
  EXPECT_EQ(to_string(s), "\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f h\xc3\xa9 \xf0\x9f\x98\x80\"");
}

TEST(JsonWrite, CompactAndPrettyForms) {
  Writer w(WriteOptions{Style::Pretty});
  w.begin_object();
  // The chain returns the writer each time, so a key can be followed directly by the brackets of
  // its value.
  w.field("z", 1).field("a", std::vector<int>{1, 2}).key("empty_obj").begin_object().end_object();
  w.field("empty_list", std::vector<int>{}).field("none", std::optional<int>{});
  // An empty optional given to field is written as null, but field_if leaves out the key as well.
  // That is why "none" appears in the expected text and "absent" does not.
  w.field_if("absent", std::optional<int>{}).field_if("present", std::optional<bool>{true});
  w.key("nested").begin_array().begin_object().field("k", "v").end_object().begin_array().end_array().end_array();
  w.end_object();
  EXPECT_EQ(std::move(w).finish().value(),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"empty_obj\": {},\n"
            "  \"empty_list\": [],\n"
            "  \"none\": null,\n"
            "  \"present\": true,\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    },\n"
            "    []\n"
            "  ]\n"
            "}");

  // Spacing in the source text is not kept in the tree, whereas the order of members is: z stays
  // ahead of a in both styles.
  const Value v = *parse(R"( { "z" : 1 , "a" : [ 1 , 2.5 , -3 ] , "e" : { } } )");
  EXPECT_EQ(to_string(v), R"({"z":1,"a":[1,2.5,-3],"e":{}})");
  EXPECT_EQ(to_string(v, Style::Pretty), "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    2.5,\n    -3\n  ],\n  \"e\": {}\n}");
  EXPECT_EQ(to_string(Value::array(), Style::Pretty), "[]");
  EXPECT_EQ(to_string(Value("x"), Style::Pretty), "\"x\"");
}

}  // namespace
}  // namespace dravo::json
