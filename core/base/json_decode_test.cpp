/*
 * Checks typed JSON decoding mostly through exact error texts, including line and column, so a
 * change of wording or position shows up here. Two small records with their own decode_json
 * overloads are read from objects and arrays, and one is written back. Tables pair an input with
 * its expected message, and a helper turns a decode result into a comparable string. Later tests
 * drive ObjectReader directly to recover from bad fields, and read enumerations from words or
 * single-key objects. The tests share one mutable flag, which has to be false again when a test
 * ends.
 */
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/json.h"

namespace dravo::json {
namespace {

struct OwnServer {
  std::string url;
  std::string model;
  std::optional<uint32_t> context_tokens;
  bool operator==(const OwnServer&) const = default;
};

// Read by the OwnServer decoder at each call. While it is true, inputs with extra keys such as
// "other" or "junk" fail, and other tests here depend on those being ignored.
bool deny_unknown = false;

// The order of the calls below defines the array form: url, model, context_tokens. The name and
// the 3 appear in messages, as in "expected struct OwnServerConfig with 3 elements".
Result<OwnServer> decode_json(const Value& v, Tag<OwnServer>) {
  ObjectReader r(v, "OwnServerConfig", 3);
  if (deny_unknown) r.deny_unknown_fields();
  OwnServer s;
  r.required("url", s.url);
  r.required("model", s.model);
  r.optional("context_tokens", s.context_tokens);
  return r.finish(std::move(s));
}

void encode_json(Writer& w, const OwnServer& s) {
  w.begin_object().field("url", s.url).field("model", s.model).field("context_tokens", s.context_tokens).end_object();
}

struct Holder {
  std::vector<OwnServer> servers;
};

Result<Holder> decode_json(const Value& v, Tag<Holder>) {
  ObjectReader r(v, "Holder", 1);
  Holder h;
  r.required("servers", h.servers);
  return r.finish(std::move(h));
}

// Gives a fixed marker on success, so a case that decodes unexpectedly fails as a plain text
// mismatch instead of reading an error that is not there.
template <typename T>
std::string error_of(std::string_view text) {
  auto r = from_str<T>(text);
  return r ? std::string("(decoded)") : r.error().to_string();
}

TEST(JsonDecode, PlainValueErrors) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Columns count the characters read so far: a scalar is reported after its last character, a
  // container before its bracket. That is why `[1]` gives column 0 and ` {}` column 1. Numbers
  // with a fraction or exponent count as floating point even when whole, so 2.0 is refused for a
  // u32.
  const Case cases[] = {
      {error_of<uint8_t>("300"), "invalid value: integer `300`, expected u8 at line 1 column 3"},
      {error_of<uint32_t>("-1"), "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {error_of<uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {error_of<uint32_t>("1.5"), "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
      {error_of<uint32_t>("2.0"), "invalid type: floating point `2.0`, expected u32 at line 1 column 3"},
      {error_of<uint64_t>("1e3"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {error_of<uint32_t>(R"("x")"), "invalid type: string \"x\", expected u32 at line 1 column 3"},
      {error_of<uint32_t>(R"("a\"b\n\u0001")"),
       "invalid type: string \"a\\\"b\\n\\u{1}\", expected u32 at line 1 column 14"},
      {error_of<uint64_t>("18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {error_of<int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4"},
      {error_of<int16_t>("40000"), "invalid value: integer `40000`, expected i16 at line 1 column 5"},
      {error_of<int64_t>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {error_of<std::string>("null"), "invalid type: null, expected a string at line 1 column 4"},
      {error_of<std::string>("[1]"), "invalid type: sequence, expected a string at line 1 column 0"},
      {error_of<std::string>(" {}"), "invalid type: map, expected a string at line 1 column 1"},
      {error_of<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {error_of<bool>("null"), "invalid type: null, expected a boolean at line 1 column 4"},
      {error_of<double>("true"), "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {error_of<float>(R"("1")"), "invalid type: string \"1\", expected f32 at line 1 column 3"},
      {error_of<std::vector<int>>("null"), "invalid type: null, expected a sequence at line 1 column 4"},
      {error_of<std::vector<uint8_t>>("[1,300]"), "invalid value: integer `300`, expected u8 at line 1 column 6"},
      {error_of<std::pair<uint32_t, uint32_t>>("[3]"),
       "invalid length 1, expected a tuple of size 2 at line 1 column 3"},
      {error_of<std::pair<uint32_t, uint32_t>>("[3,0,1]"),
       "invalid length 3, expected fewer elements in array at line 1 column 7"},
      {error_of<std::array<int, 2>>("[1]"), "invalid length 1, expected an array of length 2 at line 1 column 3"},
      {error_of<std::optional<uint32_t>>("true"), "invalid type: boolean `true`, expected u32 at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  EXPECT_EQ(from_str<std::optional<uint32_t>>("null").value(), std::nullopt);
  // An integer is accepted where a floating point number is wanted; the reverse is an error, as
  // the table shows.
  EXPECT_EQ(from_str<double>("3").value(), 3.0);
  EXPECT_EQ(from_str<float>("0.1").value(), 0.1f);
  EXPECT_EQ((from_str<std::pair<int, bool>>("[3,true]").value()), std::make_pair(3, true));
  // Values built in code carry no position.
  EXPECT_EQ(decode<bool>(Value(1)).error().to_string(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(fmt::format("{}", decode<bool>(Value()).error()), "invalid type: null, expected a boolean");
}

TEST(JsonDecode, RecordsFromObjectsAndArrays) {
  // Members may come in any order, and the unknown "other" is skipped while deny_unknown is false.
  EXPECT_EQ(from_str<OwnServer>(R"({"model":"m","url":"u","other":[1,{"x":null}]})").value(),
            (OwnServer{"u", "m", std::nullopt}));
  EXPECT_EQ(from_str<OwnServer>(R"({"url":"u","model":"m","context_tokens":7})").value(), (OwnServer{"u", "m", 7}));
  // The array form needs the null: ["u","m"] without it is a length error in the table below.
  EXPECT_EQ(from_str<OwnServer>(R"(["u","m",null])").value(), (OwnServer{"u", "m", std::nullopt}));
  EXPECT_EQ(from_str<OwnServer>(R"(["u","m",9])").value(), (OwnServer{"u", "m", 9}));

  struct Case {
    std::string text;
    std::string error;
  };
  // In {"model":5,"url":7} the url is read first, but its fault has order 1 and the one of model
  // order 0, so model is reported. A duplicate is placed at the end of the second key: column 30
  // for the repeated "model".
  const Case cases[] = {
      {R"({"url":"u"})", "missing field `model` at line 1 column 11"},
      {R"({})", "missing field `url` at line 1 column 2"},
      {R"({"url":1,"model":"m"})", "invalid type: integer `1`, expected a string at line 1 column 8"},
      // The first fault in the text wins, whatever the declaration order.
      {R"({"model":5,"url":7})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"model":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"model":"m","url":"u","model":"n"})", "duplicate field `model` at line 1 column 30"},
      {R"({"url":"u","url":1,"model":"m"})", "duplicate field `url` at line 1 column 16"},
      {R"({"url":"u","model":"m","context_tokens":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 50"},
      {R"(["u","m"])", "invalid length 2, expected struct OwnServerConfig with 3 elements at line 1 column 9"},
      {R"([])", "invalid length 0, expected struct OwnServerConfig with 3 elements at line 1 column 2"},
      {R"(["u","m",1,2])", "invalid length 4, expected fewer elements in array at line 1 column 13"},
      {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct OwnServerConfig at line 1 column 1"},
      {"null", "invalid type: null, expected struct OwnServerConfig at line 1 column 4"},
      {R"({"url":"u","model":"m"} x)", "trailing characters at line 1 column 25"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of<OwnServer>(c.text), c.error) << c.text;

  // A nested record's fault is the outer record's, named where it is.
  EXPECT_EQ(error_of<Holder>(R"({"servers":[{"url":"u"}]})"), "missing field `model` at line 1 column 23");
  EXPECT_EQ(error_of<Holder>("{\"servers\":\n  [[\"u\", \"m\", -1]]}"),
            "invalid value: integer `-1`, expected u32 at line 2 column 16");

  deny_unknown = true;
  EXPECT_EQ(error_of<OwnServer>(R"({"url":"u","model":"m","extra":1})"),
            "unknown field `extra`, expected one of `url`, `model`, `context_tokens` at line 1 column 30");
  // Three faults compete: `extra` at order 0, the wrong type of url at order 1 and the missing
  // model at 2 + 1 = 3. The unknown key wins although finish() is the last to find it.
  EXPECT_EQ(error_of<OwnServer>(R"({"extra":1,"url":5})"),
            "unknown field `extra`, expected one of `url`, `model`, `context_tokens` at line 1 column 8");
  // Has to be restored, or tests that run later would reject their extra keys.
  deny_unknown = false;
}

TEST(JsonDecode, RecordsWriteBackInDeclarationOrder) {
  OwnServer s = from_str<OwnServer>(R"({"model":"m","junk":1,"url":"u"})").value();
  // Reading drops "junk" and the input's order; the absent optional is written as null rather than
  // left out.
  EXPECT_EQ(to_string(s), R"({"url":"u","model":"m","context_tokens":null})");
  EXPECT_EQ(from_str<OwnServer>(to_string(s, Style::Pretty)).value(), s);
}

// Settings-style reading: each bad field keeps its default and is reported alone.
TEST(JsonDecode, FieldByFieldRepair) {
  // The initial values are the defaults that must survive a bad field; minutes starts at 10 so
  // that the valid 300 is seen to replace it.
  struct Settings {
    bool launch = true;
    uint32_t minutes = 10;
    std::string combo = "standard";
    std::optional<std::string> prompt;
  };
  Value v = *parse(R"({"launch": "yes", "minutes": 300, "combo": 5, "prompt": "p"})");
  Settings s;
  ObjectReader r(v, "AppConfig", 4);
  std::vector<std::string> malformed;
  // Taking the error also removes it from the reader, so this must run right after its field and
  // before the next one. The input is an object, so a failed field has an error to dereference.
  auto repair = [&](std::string_view key, bool ok) {
    if (!ok) malformed.push_back(fmt::format("{}: {}", key, r.take_last_error()->message));
  };
  repair("launch", r.defaulted("launch", s.launch));
  repair("minutes", r.defaulted("minutes", s.minutes));
  repair("combo", r.defaulted("combo", s.combo));
  repair("prompt", r.optional("prompt", s.prompt));
  // An absent defaulted field is no failure: nothing is added to malformed, and minutes, reused as
  // the target, must still be 300 below.
  repair("missing", r.defaulted("missing", s.minutes));
  // Succeeds because both bad fields had their errors taken; one left behind would make it fail.
  ASSERT_TRUE(r.finish());
  EXPECT_EQ(malformed, (std::vector<std::string>{
                           "launch: invalid type: string \"yes\", expected a boolean",
                           "combo: invalid type: integer `5`, expected a string",
                       }));
  EXPECT_TRUE(s.launch);
  EXPECT_EQ(s.minutes, 300u);
  EXPECT_EQ(s.combo, "standard");
  EXPECT_EQ(s.prompt, "p");

  // Without repair the same record fails with the first fault.
  ObjectReader strict(v, "AppConfig", 4);
  strict.defaulted("launch", s.launch);
  // last_error() only looks: the error stays filed, so finish() can still return it.
  EXPECT_EQ(strict.last_error()->to_string(), "invalid type: string \"yes\", expected a boolean at line 1 column 16");
  strict.defaulted("combo", s.combo);
  // launch is member 0 and combo member 2, so the error of launch is the one returned.
  EXPECT_EQ(strict.finish().error().message, "invalid type: string \"yes\", expected a boolean");
}

enum class Mode { Local, Cloud, Off };
// The order of the entries is the order in which error messages list the words.
constexpr Word<Mode> kModes[] = {{"local", Mode::Local}, {"cloud", Mode::Cloud}, {"off", Mode::Off}};

enum class Kind { SystemDefault, Device };
// Two entries, to cover the "`a` or `b`" wording; kModes with three covers "one of".
constexpr Word<Kind> kKinds[] = {{"system_default", Kind::SystemDefault}, {"device", Kind::Device}};

TEST(JsonDecode, EnumerationsFromWordOrSingleKeyObject) {
  EXPECT_EQ(decode_unit_enum(*parse(R"("cloud")"), kModes).value(), Mode::Cloud);
  // An object with one key stands for the same word as long as its value is null; {"cloud":1}
  // fails in the table below.
  EXPECT_EQ(decode_unit_enum(*parse(R"({"cloud": null})"), kModes).value(), Mode::Cloud);

  struct Case {
    std::string text;
    std::string error;
  };
  // A wrong word is placed at the end of the string or key, a wrong payload at the end of the
  // payload: the 1 in {"cloud":1} is at column 10.
  const Case cases[] = {
      {R"({"cloud":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 0"},
      {R"({"cloud":null,"off":null})", "invalid value: map, expected map with a single key at line 1 column 0"},
      {R"("Cloud")", "unknown variant `Cloud`, expected one of `local`, `cloud`, `off` at line 1 column 7"},
      {R"({"Cloud":null})", "unknown variant `Cloud`, expected one of `local`, `cloud`, `off` at line 1 column 8"},
      {"5", "invalid type: integer `5`, expected string or map at line 1 column 1"},
      {"[]", "invalid type: sequence, expected string or map at line 1 column 0"},
  };
  // The parse result is dereferenced unchecked, so each text in the table must be well-formed
  // JSON, wrong only in its shape or words.
  for (const Case& c : cases) EXPECT_EQ(decode_unit_enum(*parse(c.text), kModes).error().to_string(), c.error);
  EXPECT_EQ(decode_unit_enum(*parse(R"("x")"), kKinds).error().message,
            "unknown variant `x`, expected `system_default` or `device`");

  // A variant with a payload: the caller decodes it.
  const Value picked = *parse(R"({"picked": "model-7"})");
  auto ref = read_variant(picked);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->word, "picked");
  // payload is nullptr for a bare word, so it may be dereferenced here only because the input is
  // an object.
  EXPECT_EQ(decode<std::string>(*ref->payload).value(), "model-7");
}

}  // namespace
}  // namespace dravo::json
