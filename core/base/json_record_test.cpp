/*
 * Checks that one field table per record type drives both writing and reading. The tables for
 * Point and Sample are handed to the codec macros, and the tests then go through to_string,
 * from_text and from_str. Several tests turn the result of each reader into a string with outcome
 * and compare the two, so a difference in value, message or position shows up the same way. The
 * fixed texts come from read_cases, and two tests add copies of the canonical text with one byte
 * changed.
 */
#include "core/base/json_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dravo::json::record_test {

enum class Shade : uint8_t { Light, Dark };

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

namespace {

// Doubles on the way out, halves on the way in: a member whose form is not its type's.
struct Halved {
  // A size of 20 in a Sample stands as 40 in the text.
  static void encode(Writer& w, uint32_t v) { w.value(v * 2); }
  // Lets the plain number reader go first and hands its fault on unchanged, then refuses an odd
  // number: 40 gives 20, but 3 is double no whole size. The fault carries the position of v, so
  // its message can point into the text.
  static Result<uint32_t> decode(const Value& v) {
    auto r = json::decode<uint32_t>(v);
    if (!r) return r;
    if (*r % 2 != 0) return Err(custom("an odd stored size", error_position(v)));
    return *r / 2;
  }
};
constexpr Halved kHalved{};

}  // namespace

struct Sample {
  std::string name;
  std::optional<uint32_t> count;
  std::vector<Point> points;
  bool pinned = false;
  std::optional<Shade> shade;
  uint32_t size = 0;
  std::optional<uint32_t> limit;
  double weight = 1.5;
  bool operator==(const Sample&) const = default;
};

namespace {

DRAVO_UNIT_ENUM(Shade, {"light", Shade::Light}, {"dark", Shade::Dark})

constexpr auto kPointFields = [](auto& p, auto& f) {
  f.required("x", p.x);
  f.required("y", p.y);
};

// The order here is the order of keys in the written text, and the array form in read_cases lists
// its eight elements in the same order. Moving a line therefore changes both. Taking s as auto&
// lets one table serve a const record when writing and a mutable one when reading.
constexpr auto kSampleFields = [](auto& s, auto& f) {
  f.required("name", s.name);
  f.optional("count", s.count);
  f.defaulted("points", s.points);
  f.flag("pinned", s.pinned);
  f.left_out("shade", s.shade);
  f.required("size", s.size, kHalved);
  f.optional("limit", s.limit, kHalved);
  f.defaulted("weight", s.weight);
};

}  // namespace

DRAVO_RECORD_CODEC(Point, "Point", kPointFields)
DRAVO_RECORD_CODEC(Sample, "Sample", kSampleFields)

namespace {

// Each optional is set and pinned is true, so each of the eight fields appears in the text. The
// quote in the name brings an escape into it as well.
Sample full() { return Sample{"n\"q", 3, {{1, -2}, {3, 4}}, true, Shade::Dark, 20, 8, 0.25}; }

// The result, or the message of the fault.
template <typename T>
std::string outcome(const Result<T>& r) {
  // The message includes line and column when they are known, so two readers that fail at
  // different places do not compare equal.
  if (!r) return "error: " + r.error().to_string();
  return "ok: " + to_string(*r);
}

TEST(JsonRecord, OneTableWritesEveryKindOfField) {
  EXPECT_EQ(to_string(full()),
            R"({"name":"n\"q","count":3,"points":[{"x":1,"y":-2},{"x":3,"y":4}],"pinned":true,"shade":"dark",)"
            R"("size":40,"limit":16,"weight":0.25})");
  // An empty count or limit is written as null, while a false pinned and an empty shade leave no
  // key at all. A weight equal to the member's initial value of 1.5 is still written.
  EXPECT_EQ(to_string(Sample{"a", std::nullopt, {}, false, std::nullopt, 1, std::nullopt, 1.5}),
            R"({"name":"a","count":null,"points":[],"size":2,"limit":null,"weight":1.5})");
  EXPECT_EQ(field_count<Sample>(kSampleFields), 8u);
}

// Texts for the readers: the writer's own form, other forms the tree reader takes, and
// faults.
std::vector<std::string> read_cases() {
  const std::string canonical = to_string(full());
  return {
      canonical,
      to_string(Sample{}),
      " \n" + canonical + "\t\r\n",
      R"({"name":"a","size":2})",
      R"({"name":"a","count":null,"points":null,"size":2})",
      R"({"size":2,"name":"a"})",
      R"({"name":"a","size":2,"extra":[1,{"deep":true}]})",
      R"({"name":"a","name":"b","size":2})",
      R"({"name":"a","size":3})",
      R"({"name":"a","size":2,"limit":5})",
      R"({"name":"a","size":2,"limit":null,"weight":1})",
      R"({"name":"a","size":2,"pinned":null})",
      R"({"name":"a","size":2,"shade":"dim"})",
      R"({"name":"a","size":2,"shade":{"light":null}})",
      R"({"name":"a","size":2,"points":[{"x":1,"y":2,"z":3}]})",
      R"({"name":"a","size":2,"points":[{"y":2,"x":1}]})",
      R"({"name":"a","size":2,"points":[[1,2]]})",
      R"({"name":"a","size":2,"points":[{"x":1}]})",
      R"({"name":"a","size":2,"points":[{"x":2147483648,"y":0}]})",
      R"(["a",null,[],false,null,2,null,2.5])",
      R"(["a"])",
      R"({"name":"a","size":2}x)",
      R"({"name":"a","size":2,})",
      R"({"name":"a" "size":2})",
      R"({"name":"\ud800","size":2})",
      "{\"name\":\"\xff\",\"size\":2}",
      R"({"name":"a\u0041\n","size":2})",
      R"({"n\u0061me":"a","size":2})",
      R"({"name":"a","size":02})",
      R"({"name":"a","size":2,"weight":1e999})",
      R"({"name":"a","size":2,"weight":-0})",
      R"({"name":"a","size":2,"count":-1})",
      R"({"name":null,"size":2})",
      R"({"name":"a","size":2)",
      R"({"name":"a","size":2}})",
      "",
      "null",
      "[]",
      "{}",
  };
}

// The reader straight from the bytes gives what the tree reader gives, for every text:
// the writer's own form, other forms the tree reader takes, and faults (whose message
// comes from the tree reader).
TEST(JsonRecord, ReadingFromTheBytesAgreesWithTheTree) {
  for (const std::string& text : read_cases())
    EXPECT_EQ(outcome(from_text<Sample>(text)), outcome(from_str<Sample>(text))) << text;
}

// Every single-byte change of the writer's form: whatever the change makes of the text,
// both readers agree on it.
TEST(JsonRecord, EveryByteChangeReadsAlikeBothWays) {
  const std::string canonical = to_string(full());
  // Counts the changed texts that the cursor path reads to the end by itself. Agreement alone
  // would also hold if from_text left each text to the tree reader, so the count has to end above
  // zero.
  size_t fast_taken = 0;
  for (size_t i = 0; i < canonical.size(); ++i) {
    // These are characters with a meaning in JSON, plus a control byte and a lone UTF-8
    // continuation byte. Where the character equals the one already there, the text stays
    // canonical.
    for (char c : std::string("\"{}[],:0-9.e ntfx\\\x01\x80")) {
      std::string text = canonical;
      text[i] = c;
      auto fast = from_text<Sample>(text);
      ASSERT_EQ(outcome(fast), outcome(from_str<Sample>(text))) << text;
      Cursor cursor(text);
      Sample s;
      // A full read needs at_end too, since bytes left after the closing brace make the text a
      // fault.
      if (read_fields(cursor, s, kSampleFields) && cursor.at_end()) ++fast_taken;
    }
    // A cut after i bytes, from the empty text up to one byte short of the whole.
    std::string shorter = canonical.substr(0, i);
    ASSERT_EQ(outcome(from_text<Sample>(shorter)), outcome(from_str<Sample>(shorter))) << shorter;
  }
  EXPECT_GT(fast_taken, 0u);
}

// A view that passes over the name answers what the whole read answers, for every text
// and every single-byte change of the writer's form, the name aside.
TEST(JsonRecord, PassingOverATextReadsAndFailsAsTheWholeRecord) {
  constexpr std::string_view kPassed[] = {"name"};
  // Only a successful result has a name to clear; a fault is compared with its message untouched.
  // The result is taken by value, so clearing it does not touch the caller's.
  auto without_name = [](Result<Sample> r) {
    if (r) r->name.clear();
    return outcome(r);
  };
  std::vector<std::string> texts = read_cases();
  const std::string canonical = to_string(full());
  for (size_t i = 0; i < canonical.size(); ++i)
    for (char c : std::string("\"{}[],:0-9.e ntfx\\\x01\x80")) {
      texts.push_back(canonical);
      texts.back()[i] = c;
    }
  for (const std::string& text : texts)
    ASSERT_EQ(without_name(from_text_passing<Sample>(text, kSampleFields, kPassed)),
              without_name(from_text<Sample>(text)))
        << text;
  // The passed name stays at its initial empty string, while the fields around it are filled as
  // usual.
  auto passed = from_text_passing<Sample>(canonical, kSampleFields, kPassed).value();
  EXPECT_EQ(passed.name, "");
  EXPECT_EQ(passed.points, full().points);
}

// A pair is a two-element array on both readers.
TEST(JsonRecord, PairsReadFromTheBytesAsTheTreeReadsThem) {
  using Pair = std::pair<uint32_t, int32_t>;
  // Besides good pairs, the texts cover too few and too many elements, a wrong type, a negative
  // number for the unsigned half, and values that are not arrays.
  for (const std::string text : {"[29,-3]", " [ 1 , 2 ] ", "[1]", "[]", "[1,2,3]", "[1,\"a\"]", "[-1,2]", "null", "{}"})
    EXPECT_EQ(outcome(from_text<Pair>(text)), outcome(from_str<Pair>(text))) << text;
  EXPECT_EQ(outcome(from_text<std::optional<Pair>>("[4,5]")), outcome(from_str<std::optional<Pair>>("[4,5]")));
}

TEST(JsonRecord, TheCursorKeepsTheNestingLimit) {
  // The two texts nest 127 and 128 arrays. The deeper one must be refused by parse, and on both
  // the cursor has to give the same answer as parse.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  const std::string deeper = "[" + deep + "]";
  for (const std::string& text : {deep, deeper}) {
    Cursor c(text);
    Value v;
    const bool read = c.value(v) && c.at_end();
    EXPECT_EQ(read, parse(text).has_value()) << text.size();
  }
  EXPECT_FALSE(parse(deeper));
}

// Columns count from 1 and point at the last byte read: the closing bracket of [1] is column 3,
// and the closing quote of the key z is column 16.
TEST(JsonRecord, TreeReaderNamesTheRecordAndItsFieldCount) {
  EXPECT_EQ(outcome(from_text<Point>("[1]")),
            "error: invalid length 1, expected struct Point with 2 elements at line 1 column 3");
  EXPECT_EQ(outcome(from_text<Point>("\"p\"")),
            "error: invalid type: string \"p\", expected struct Point at line 1 column 3");
  // Unknown keys are a fault only because deny_unknown is set here.
  EXPECT_EQ(outcome(read_record<Point>(*parse(R"({"x":1,"y":2,"z":3})"), "Point", kPointFields,
                                       ReadOptions{.deny_unknown = true})),
            "error: unknown field `z`, expected `x` or `y` at line 1 column 16");
}

}  // namespace
}  // namespace dravo::json::record_test
