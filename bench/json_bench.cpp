// The JSON codec on a 200-field record: parse, typed decode, and write.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/base/json.h"

namespace {

namespace json = dravo::json;

// 200 is 33 rounds of six kinds plus two, so counts and ratios get 34 values each and the other
// kinds 33.
constexpr int kFields = 200;

// Fields cycle through the kinds a settings or trace record holds.
struct Record {
  std::vector<uint64_t> counts;
  std::vector<double> ratios;
  std::vector<float> levels;
  std::vector<std::string> names;
  std::vector<bool> flags;
  std::vector<std::vector<uint32_t>> lists;
};

// The writer and the reader both take their names from here, so they agree on them. Padding gives
// each name the same length: 7 becomes field_007.
std::string key(int i) { return fmt::format("field_{:03}", i); }

// The i % 6 switch here must keep the same order as the ones in write_record and read_record,
// since the index alone decides a field's kind.
Record make_record() {
  Record r;
  for (int i = 0; i < kFields; ++i) {
    switch (i % 6) {
      // Too large for 32 bits, so the codec has to carry full 64-bit integers.
      case 0: r.counts.push_back(1700000000000ull + static_cast<uint64_t>(i)); break;
      case 1: r.ratios.push_back(i / 7.0); break;
      case 2: r.levels.push_back(static_cast<float>(i) * 0.1f); break;
      // The quotes need escaping in JSON, and the last letter is two bytes of UTF-8, so the names
      // are more than plain ASCII copying.
      case 3: r.names.push_back(fmt::format("name \"{}\" h\xc3\xa9", i)); break;
      // The indexes here are 4, 10, 16 and so on, so the flags alternate between true and false.
      case 4: r.flags.push_back(i % 4 == 0); break;
      default: r.lists.push_back({1, 2, static_cast<uint32_t>(i)}); break;
    }
  }
  return r;
}

void write_record(json::Writer& w, const Record& r) {
  // One position per vector, moved on only when its kind comes up. Field 8 is of kind 2 and so
  // writes levels[1], after field 2 wrote levels[0].
  std::size_t c = 0, d = 0, f = 0, s = 0, b = 0, l = 0;
  w.begin_object();
  for (int i = 0; i < kFields; ++i) {
    const std::string k = key(i);
    switch (i % 6) {
      case 0: w.field(k, r.counts[c++]); break;
      case 1: w.field(k, r.ratios[d++]); break;
      case 2: w.field(k, r.levels[f++]); break;
      case 3: w.field(k, r.names[s++]); break;
      case 4: w.field(k, static_cast<bool>(r.flags[b++])); break;
      default: w.field(k, r.lists[l++]); break;
    }
  }
  w.end_object();
}

// Appends each value in field order, which rebuilds the vectors as make_record filled them. Errors
// reach the caller through the result of finish.
json::Result<Record> read_record(const json::Value& v) {
  json::ObjectReader reader(v, "Record", kFields);
  Record r;
  for (int i = 0; i < kFields; ++i) {
    const std::string k = key(i);
    switch (i % 6) {
      case 0: reader.required(k, r.counts.emplace_back()); break;
      case 1: reader.required(k, r.ratios.emplace_back()); break;
      case 2: reader.required(k, r.levels.emplace_back()); break;
      case 3: reader.required(k, r.names.emplace_back()); break;
      case 4: {
        // std::vector<bool> packs its elements and cannot give a plain bool reference, so the
        // value is read into a local first.
        bool flag = false;
        reader.required(k, flag);
        r.flags.push_back(flag);
        break;
      }
      default: reader.required(k, r.lists.emplace_back()); break;
    }
  }
  return reader.finish(std::move(r));
}

std::string record_text(json::Style style) {
  json::Writer w(json::WriteOptions{style});
  write_record(w, make_record());
  return w.text();
}

void BM_JsonParse200Fields(benchmark::State& state) {
  // Built once before the loop, so writing the text is not timed. The pretty style puts its
  // whitespace into the parsed bytes.
  const std::string text = record_text(json::Style::Pretty);
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse200Fields);

void BM_JsonParseAndDecode200Fields(benchmark::State& state) {
  const std::string text = record_text(json::Style::Pretty);
  for (auto _ : state) {
    auto v = json::parse(text);
    // The parse is timed too; the decode's own share is the difference from BM_JsonParse200Fields.
    auto r = read_record(*v);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseAndDecode200Fields);

void BM_JsonWrite200Fields(benchmark::State& state) {
  const Record r = make_record();
  const auto style = state.range(0) == 0 ? json::Style::Compact : json::Style::Pretty;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new writer for each pass, so its set-up and the growth of its text count towards the time.
    json::Writer w(json::WriteOptions{style});
    write_record(w, r);
    bytes += w.text().size();
    benchmark::DoNotOptimize(w.text().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// Argument 0 writes the compact style and 1 the pretty one.
BENCHMARK(BM_JsonWrite200Fields)->Arg(0)->Arg(1);

}  // namespace
