/*
 * Checks the JSON reader through two entrances: parse(), which builds a tree, and Cursor, which
 * steps through the same text. Fixed tables pin down the tree reader's messages, positions, number
 * kinds and decoded strings. The cursor is then run over similar texts and has to accept, refuse
 * and decode as the tree does. The remaining tests cover wide and nested containers, and how
 * values copy, move and are edited. Each test builds its own input and shares no state with the
 * others.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/base/json_cursor.h"

namespace dravo::json {
namespace {

using namespace std::string_literals;

// A text that parses gives "(parsed)", so a case that should have failed shows up as an ordinary
// mismatch of strings and does not touch a missing error.
std::string parse_error(std::string_view text) {
  auto v = parse(text);
  return v ? std::string("(parsed)") : v.error().to_string();
}

TEST(JsonRead, SyntaxErrorsNameTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12g4")", "invalid escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"[\n1,\n2 x]", "expected `,` or `]` at line 3 column 3"},
      {"{\r\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonRead, NestingDeeperThan127IsRefused) {
  // 127 levels are the deepest accepted. One more is refused at its own opening bracket, hence
  // column 128 below.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  // An object needs a key before it can nest, so this text fails at the second brace and never
  // comes near the depth limit.
  EXPECT_EQ(parse_error(std::string(100000, '{')), "key must be a string at line 1 column 2");
}

TEST(JsonRead, NumbersKeepIntegerAndFloatApart) {
  struct Case {
    std::string text;
    Value::Kind kind;
  };
  // The integers stand in pairs on either side of a limit: 2^64 - 1 is a UInt and 2^64 a Float,
  // -2^63 is an Int and one less a Float. A fraction or an exponent makes a Float even where the
  // value is whole, as with 2.0 and 1e3. Both 1e-400 and 0e99999999999 read as zero and are not
  // refused.
  const Case cases[] = {
      {"0", Value::Kind::UInt},
      {"18446744073709551615", Value::Kind::UInt},
      {"18446744073709551616", Value::Kind::Float},
      {"-1", Value::Kind::Int},
      {"-9223372036854775808", Value::Kind::Int},
      {"-9223372036854775809", Value::Kind::Float},
      {"-0", Value::Kind::Float},
      {"2.0", Value::Kind::Float},
      {"1e3", Value::Kind::Float},
      {"1E-2", Value::Kind::Float},
      {"1e-400", Value::Kind::Float},
      {"0e99999999999", Value::Kind::Float},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    // An assertion and not an expectation, as the next line reads the value and must not run
    // without one.
    ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<int64_t>::min());
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(*parse("-0")->as_f64()));
  EXPECT_EQ(*parse("1e-400")->as_f64(), 0.0);
  EXPECT_EQ(*parse("2.5e+3")->as_f64(), 2500.0);
  // Correctly rounded, also where a naive significand * 10^exp is not.
  EXPECT_EQ(*parse("2.2250738585072011e-308")->as_f64(), 2.2250738585072011e-308);
  EXPECT_EQ(*parse("0.1")->as_f64(), 0.1);
  EXPECT_EQ(*parse("1.7976931348623157e308")->as_f64(), std::numeric_limits<double>::max());
}

// The cursor reads integers and short decimals on a path of its own: each number, alone
// and inside a list, reads as the tree reads it (the same kind and value, or refused
// alike).
TEST(JsonRead, CursorNumbersReadAsTheTreeDoes) {
  const std::string numbers[] = {
      "0",
      "7",
      "10",
      "-0",
      "-12",
      "01",
      "00",
      "0.5",
      "1.",
      "1e3",
      "1E3",
      "12e",
      "5x",
      "1234567890123456789",   // 19 digits
      "9999999999999999999",   // 19 digits, the largest
      "12345678901234567890",  // 20 digits
      "18446744073709551615",  // the largest u64
      "18446744073709551616",  // beyond u64
      "123456789012345678901234567890",
      "-922337203685477580",   // 18 digits, negative
      "-9223372036854775808",  // the smallest i64
      "-9223372036854775809",  // below i64
      "-23.5",
      "-3.25",
      "12.5",
      "0.125",
      "0.00042",
      "0.1",
      "0.3",
      "-0.0",
      "-0.5",
      "0.0",
      "1.0",
      "123456789.12345678",  // 17 digits
      "0.9007199254740992",  // 2^53 as the digits
      "0.9007199254740993",  // one past
      "9007199254740993.0",
      "0.1000000000000000055511151231257827",
      "0.0000000000000000000001",   // 22 after the point
      "0.00000000000000000000001",  // 23
      "1.5e3",
      "-1.",
      "-.5",
      "-",
      "1.2.3",
      "-01.5",
      "0.5x",
      "2.5E-1",
  };
  for (const std::string& number : numbers) {
    // The number is tried alone, between spaces, as the last item and before another item, because
    // what follows it decides where reading has to stop.
    for (const std::string& text : {number, " " + number + " ", "[" + number + "]", "[" + number + ",1]"}) {
      auto tree = parse(text);
      Cursor c(text);
      Cursor::Number n;
      bool read;
      if (text[0] == '[') {
        read = c.begin_array() && c.next_element() == 1 && c.number(n);
        // Takes the rest of the list so that at_end() can be asked. A 0 is the closing bracket, a
        // 1 the extra item, and a -1 turns `read` false and ends the loop.
        while (read) {
          const int r = c.next_element();
          if (r == 0) break;
          Cursor::Number rest;
          read = r == 1 && c.number(rest);
        }
        read = read && c.at_end();
      } else {
        read = c.number(n) && c.at_end();
      }
      // Both readers have to agree on refusal as well. Only then is a refused text skipped, which
      // also makes sure that `tree` holds a value below.
      ASSERT_EQ(read, tree.has_value()) << text;
      if (!read) continue;
      const Value& v = text[0] == '[' ? tree->as_array()->front() : *tree;
      EXPECT_EQ(n.kind, v.kind()) << text;
      if (n.kind == Value::Kind::UInt) {
        EXPECT_EQ(n.u, *v.as_u64()) << text;
      } else if (n.kind == Value::Kind::Int) {
        EXPECT_EQ(n.i, *v.as_i64()) << text;
      } else if (n.kind == Value::Kind::Float) {
        EXPECT_EQ(n.d, *v.as_f64()) << text;
        // Both read through the cursor's number step: the text's correctly rounded value.
        EXPECT_EQ(n.d, std::strtod(number.c_str(), nullptr)) << text;
      }
    }
  }
}

TEST(JsonRead, StringsDecodeEscapes) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000")");
  ASSERT_TRUE(v);
  // The zero byte is appended on its own, because a string made from a literal would end at it.
  EXPECT_EQ(*v->as_string(), std::string("a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80") + std::string(1, '\0'));
  EXPECT_EQ(*parse("\"h\xc3\xa9\"")->as_string(), "h\xc3\xa9");
}

// Strings are scanned several bytes at a time: whatever stops or marks a run (an escape,
// a control character, a byte of 0x80 or above, the end of the text) is found wherever it
// falls in a run, both by the tree reader and by the cursor.
TEST(JsonRead, StringRunsOfEveryLength) {
  struct Insert {
    std::string text;
    std::optional<std::string> decoded;  // none: refused
  };
  const Insert inserts[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\u00e9", "\xc3\xa9"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\x01", std::nullopt},
      {"\x1f", std::nullopt},
      {"\xff", std::nullopt},
      {"\xc3", std::nullopt},
      {"\xed\xa0\x80", std::nullopt},
  };
  // Every length from 0 to 23 is combined with every place within it, so the inserted text falls
  // at each offset of a multi-byte scan, with both short and long tails after it.
  for (std::size_t length = 0; length < 24; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      // The two fillers differ, so text lost or doubled around the insert changes the comparison.
      const std::string before(at, 'a'), after(length - at, '~');
      for (const Insert& insert : inserts) {
        const std::string text = "\"" + before + insert.text + after + "\"";
        auto v = parse(text);
        Cursor c(text);
        std::string_view view;
        // The view may point into the cursor's own scratch text, so `c` has to outlive the
        // comparisons below.
        const bool read = c.text(view) && c.at_end();
        if (insert.decoded) {
          ASSERT_TRUE(v) << text << ": " << v.error().to_string();
          EXPECT_EQ(*v->as_string(), before + *insert.decoded + after) << text;
          ASSERT_TRUE(read) << text;
          EXPECT_EQ(view, before + *insert.decoded + after) << text;
        } else {
          const bool control = static_cast<unsigned char>(insert.text[0]) < 0x20;
          // A control character is named where it stands: the opening quote is column 1, so after
          // three letters it is at column 5. Broken UTF-8 is found only after the closing quote,
          // which is the last byte of the text.
          const std::string expected =
              control ? "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                            std::to_string(at + 2)
                      : "invalid unicode code point at line 1 column " + std::to_string(text.size());
          EXPECT_EQ(parse_error(text), expected) << text;
          EXPECT_FALSE(read) << text;
        }
      }
      // Without the closing quote the end of the text is reported, at its last byte.
      const std::string open = "\"" + before + after;
      EXPECT_EQ(parse_error(open), "EOF while parsing a string at line 1 column " + std::to_string(open.size()));
    }
  }
}

TEST(JsonRead, TreeKeepsOrderDuplicatesAndPositions) {
  auto v = parse("{\"b\": 1,\n \"a\": [true, null],\n \"b\": \"x\"}");
  ASSERT_TRUE(v);
  const Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_EQ(o[1].key, "a");
  EXPECT_EQ(o[2].key, "b");
  EXPECT_EQ(*v->find("b")->as_string(), "x");  // later duplicates win in find()
  // Positions count the bytes before them on the line. The second line starts with a space and "a"
  // in quotes, so the key ends at 4; after the colon and a space the list begins at 6, and its 12
  // bytes end at 18.
  EXPECT_EQ(o[1].key_end, (Position{2, 4}));
  EXPECT_EQ(o[1].value.begin(), (Position{2, 6}));
  EXPECT_EQ(o[1].value.end(), (Position{2, 18}));
  EXPECT_EQ(o[2].value.end(), (Position{3, 9}));
  EXPECT_EQ(v->end(), (Position{3, 10}));
}

// Arrays and objects of every width around the reader's chunk of 32 items, nested in
// one another: each reads whole, in order, with its places, and a fault after many
// items is still named where it is.
TEST(JsonRead, WideAndNestedContainers) {
  // 32 fills one chunk exactly and 64 two; the neighbouring widths stop just short of a border or
  // pass it by one.
  for (std::size_t width : {0, 1, 2, 31, 32, 33, 64, 65, 100}) {
    std::string array = "[", object = "{";
    for (std::size_t k = 0; k < width; ++k) {
      const std::string n = std::to_string(k);
      if (k > 0) array += ',', object += ',';
      // Each item holds a smaller container of its own, read while the outer items wait.
      array += "[" + n + ",\"s" + n + "\",{\"k\":[" + n + "]}]";
      object += "\"key number " + n + "\":{\"a\":[" + n + ",true],\"b\":null}";
    }
    array += "]", object += "}";
    // The list appears twice, the second time one level deeper, so its items are also gathered
    // after the stacks have been used and released. The text holds no spaces that to_string()
    // would drop, which lets the round trip be compared byte for byte.
    const std::string text = "{\"array\":" + array + ",\"object\":" + object + ",\"end\":[" + array + "]}";
    auto v = parse(text);
    ASSERT_TRUE(v) << width << ": " << v.error().to_string();
    EXPECT_EQ(to_string(*v), text) << width;
    ASSERT_EQ(v->find("array")->size(), width);
    ASSERT_EQ(v->find("object")->size(), width);
    if (width > 0) {
      const Member& last = v->find("object")->as_object()->back();
      EXPECT_EQ(last.key, "key number " + std::to_string(width - 1));
      const std::size_t at = text.find("\"key number " + std::to_string(width - 1) + "\"");
      // The whole text is one line, so a column equals a byte offset. The key's two quotes add 2,
      // and the colon one more for the value's start.
      EXPECT_EQ(last.key_end, (Position{1, static_cast<uint32_t>(at + last.key.size() + 2)}));
      EXPECT_EQ(last.value.begin(), (Position{1, static_cast<uint32_t>(at + last.key.size() + 3)}));
    }
    EXPECT_EQ(v->end(), (Position{1, static_cast<uint32_t>(text.size())}));
    // The text ends in "]]}". Those three bytes are replaced by "x]]}", which puts the x at offset
    // size - 3, column size - 2, inside the inner list. With width 0 a first value is expected
    // there, otherwise a comma or the end.
    const std::string faulty = text.substr(0, text.size() - 3) + "x]]}";
    EXPECT_EQ(parse_error(faulty), (width == 0 ? "expected value" : "expected `,` or `]`") + " at line 1 column "s +
                                       std::to_string(text.size() - 2))
        << width;
  }
}

// A value's text or container moves and copies with it; a value moved from is null; a
// value takes one of its own members or elements.
TEST(JsonRead, ValuesCopyMoveAndTakeTheirOwnParts) {
  const Value original = *parse(R"({"a":[1,"a text longer than sixteen bytes",{"b":-2.5}],"c":"x"})");
  Value copy = original;
  EXPECT_EQ(copy, original);
  Value moved = std::move(copy);
  EXPECT_EQ(moved, original);
  // Reading a moved-from value is intended: that it is null is part of what Value promises, and
  // the reader's stacks rely on it when their slots are used again.
  EXPECT_TRUE(copy.is_null());
  copy = moved;
  // Assigning a value to itself must keep its content.
  copy = copy;
  EXPECT_EQ(copy, original);

  Value own = original;
  // The source lies inside the container that the assignment replaces, so it has to be taken out
  // before the old content is destroyed. The moves below ask the same of move assignment, first
  // for a member and then for an element.
  own = (*own.find("a")->as_array())[1];
  EXPECT_EQ(*own.as_string(), "a text longer than sixteen bytes");
  own = original;
  own = std::move(*own.find("a"));
  EXPECT_EQ(to_string(own), R"([1,"a text longer than sixteen bytes",{"b":-2.5}])");
  own = std::move((*own.as_array())[2]);
  EXPECT_EQ(to_string(own), R"({"b":-2.5})");

  EXPECT_NE(Value(1), Value(-1));
  // Equality looks at the kind too: an integer never equals a float, even at the same value. A
  // float made by f32() does equal a double here, 0.5 being exact in both.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_EQ(Value::f32(0.5f), Value(0.5));
  EXPECT_NE(Value::array(), Value::object());
  EXPECT_NE(Value(nullptr), Value(false));
}

TEST(JsonRead, ValueEditingKeepsOrder) {
  // The key "a" occurs twice. set() leaves one entry, at the place of the first, and a new key
  // goes to the end.
  Value v = *parse(R"({"a":1,"b":2,"a":3})");
  v.set("a", Value("x"));
  v.set("c", Value(true));
  EXPECT_EQ(to_string(v), R"({"a":"x","b":2,"c":true})");
  EXPECT_TRUE(v.erase("b"));
  // A second erase finds nothing and says so.
  EXPECT_FALSE(v.erase("b"));
  EXPECT_EQ(to_string(v), R"({"a":"x","c":true})");
  EXPECT_EQ(Value(1), *parse("1"));
  EXPECT_NE(Value(1), *parse("1.0"));
}

// Passing over a value takes what the tree reader takes and refuses what it refuses.
TEST(JsonRead, CursorSkipTakesWhatTheTreeTakes) {
  const std::string texts[] = {
      R"({"a":[1,-2.5,{"b":null}],"c":"d\"e","f":true,"g":false})",
      " { \"a\" : [ ] , \"b\" : { } } ",
      R"("\u00e9\ud83d\ude00")",
      "[1,2,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "[01]",
      "\"\\x\"",
      "\"\x01\"",
      "nul",
      "tru",
      "[",
      "{",
      "\"\xff\"",
      "1e999",
      std::string(127, '[') + std::string(127, ']'),
      std::string(128, '[') + std::string(128, ']'),
  };
  // The expected outcome is taken from parse() and not written down, so the two cannot drift
  // apart. The two nesting texts show that the cursor stops at the same depth.
  for (const std::string& text : texts) {
    Cursor c(text);
    // skip() passes over one value only, so at_end() is needed to match parse(), which refuses
    // anything after it.
    EXPECT_EQ(c.skip() && c.at_end(), parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace dravo::json
