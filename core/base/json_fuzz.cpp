// Fuzzes the JSON reader: it never crashes or hangs; whatever it reads writes back
// (compact and pretty) as text that reads to an equal tree; typed decoding of any tree
// fails cleanly; it accepts only what another strict reader accepts; and a record read
// straight from the bytes reads as it does through the tree. Besides the
// raw bytes, each input is also read as a sequence of JSON tokens so that the deeper
// paths are reached often.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/json.h"
#include "core/base/json_record.h"

namespace fuzz_records {

namespace json = dravo::json;

struct Probe {
  std::string name;
  std::optional<uint32_t> count;
  std::vector<int8_t> small;
  bool flag = false;
  std::optional<std::string> note;
  std::vector<Probe> nested;
};

namespace {
constexpr auto kProbeFields = [](auto& p, auto& f) {
  f.required("name", p.name);
  f.optional("count", p.count);
  f.defaulted("small", p.small);
  f.flag("a", p.flag);
  f.left_out("b", p.note);
  f.defaulted("pair", p.nested);
};
}  // namespace

DRAVO_RECORD_CODEC(Probe, "Probe", kProbeFields)

}  // namespace fuzz_records

namespace {

namespace json = dravo::json;

// Both readers give the same record, or the same message.
void compare_readers(std::string_view text) {
  auto fast = json::from_text<fuzz_records::Probe>(text);
  auto tree = json::from_str<fuzz_records::Probe>(text);
  if (fast.has_value() != tree.has_value()) std::abort();
  if (fast ? json::to_string(*fast) != json::to_string(*tree) : fast.error() != tree.error()) std::abort();
}

struct Sample {
  std::string name;
  std::optional<uint32_t> count;
  std::vector<int8_t> small;
  std::pair<double, float> pair;
};

enum class Mode { Local, Cloud };
constexpr json::Word<Mode> kModes[] = {{"local", Mode::Local}, {"cloud", Mode::Cloud}};

void decode_some(const json::Value& v) {
  json::ObjectReader r(v, "Sample", 4);
  Sample s;
  r.required("name", s.name);
  r.optional("count", s.count);
  r.defaulted("small", s.small);
  r.defaulted("pair", s.pair);
  if (auto done = r.finish(); !done) (void)done.error().to_string();
  (void)json::decode_unit_enum(v, kModes);
  (void)json::decode<std::vector<uint64_t>>(v);
  (void)json::decode<std::array<std::string, 2>>(v);
  if (const json::Object* o = v.as_object())
    for (const json::Member& m : *o) decode_some(m.value);
}

void check(std::string_view text) {
  compare_readers(text);
  auto v = json::parse(text);
  // The other reader stops at a NUL byte as if the text ended there: compare only
  // texts without one.
  const bool comparable = text.find('\0') == std::string_view::npos;
  const bool other = !comparable || nlohmann::json::accept(text);
  if (!v) {
    const std::string& m = v.error().message;
    // The other reader has no depth limit and takes numbers beyond the double range.
    if (comparable && other && m != "recursion limit exceeded" && m != "number out of range") std::abort();
    (void)v.error().to_string();
    return;
  }
  if (!other) std::abort();
  for (json::Style style : {json::Style::Compact, json::Style::Pretty}) {
    const std::string written = json::to_string(*v, style);
    auto again = json::parse(written);
    if (!again || !(*again == *v)) std::abort();
    if (json::to_string(*again, style) != written) std::abort();
  }
  decode_some(*v);
}

// One token per input byte.
std::string tokens(std::string_view data) {
  static const char* const kTokens[] = {
      "{",
      "}",
      "[",
      "]",
      ",",
      ":",
      "\"a\"",
      "\"b\"",
      "\"name\"",
      "\"count\"",
      "\"small\"",
      "\"pair\"",
      "0",
      "1",
      "-1",
      "300",
      "-129",
      "2.5",
      "-0",
      "1e308",
      "4294967296",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      "null",
      "true",
      "false",
      " ",
      "\n",
      "\"\\u00e9\"",
      "\"\\ud83d\\ude00\"",
      "\"\\\"\\\\\\n\"",
      "\"cloud\"",
      "\"local\"",
      "\"h\xc3\xa9\"",
      "1e-400",
      "0.1",
  };
  constexpr std::size_t n = sizeof kTokens / sizeof kTokens[0];
  std::string out;
  for (unsigned char c : data) out += kTokens[c % n];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  check(raw);
  if (size <= 4096) check(tokens(raw));
  return 0;
}
