// The JSON reader beside simdjson on the project's own records, in the same run (the two
// sides alternate every iteration, which goes first swaps): one text of about 1 MB, an
// array of stored history entries, meeting rows and transcript lines as the stores write
// them, read into a tree by each (ours keeps every value's line and column; simdjson's
// parser is reused, as its own use has it). Goal: ours within 3x simdjson at the median.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sys/resource.h>

#include <string>

#include "bench/alternate.h"
#include "bench/written_meeting.h"
#include "core/base/heap.h"
#include "core/base/json.h"
#include "core/meeting/store/row_codec.h"
#include "core/meeting/store/transcript_codec.h"
#include "core/pipeline_runner/history_json.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"

namespace {

namespace dm = dravo::meeting;
namespace pr = dravo::pipeline_runner;
constexpr size_t kTextBytes = 1 << 20;

// History entries, meeting rows and lines in turn until the text holds about 1 MB.
std::string records_text() {
  std::string out = "[";
  for (uint64_t i = 0; out.size() < kTextBytes; ++i) {
    if (i > 0) out += ',';
    switch (i % 3) {
      case 0: {
        pr::HistoryEntry e;
        e.trace = pr::testing::full_trace();
        e.inserted_at_unix_ms = 1'700'000'000'000ull + i;
        e.raw_text = "so the meeting is moved to three thirty on thursday";
        e.cleaned_text = "So the meeting is moved to 3:30 on Thursday.";
        out += pr::entry_to_json(e).value();
        break;
      }
      case 1: out += dm::encode_row(dravo::bench::written_meeting(i)).value(); break;
      default: {
        dm::Utterance u;
        u.id = {dravo::bench::written_meeting(i).id, i};
        u.track = dm::SpoolTrack::System;
        u.attribution = dm::Attribution::attributed("sys-1");
        u.text = u.raw_text = "So the plan for next week is to finish the import and check the numbers";
        u.samples = {i * 32'000, i * 32'000 + 28'000};
        u.host_ms = {i * 2000, i * 2000 + 1750};
        u.slots = dm::slots_of(u.samples);
        out += dm::encode_row(u).value();
      }
    }
  }
  return out + "]";
}

// Minor page faults of the process so far.
long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void BM_ParseBesideSimdjson(benchmark::State& state) {
  const std::string text = records_text();
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  // Our tree's blocks come from the heap and go back to it; were the allocator to hand the
  // freed top of the heap back to the kernel, the next read would fault those pages in
  // again (simdjson's parser keeps its buffers). Under dravo-app's heap policy it keeps
  // them; the faults are counted so that a run shows how many there were.
  dravo::heap::apply_policy();
  const long faults_before = minor_faults();
  auto p = dravo::bench::alternate(
      state,
      [&] {
        auto tree = dravo::json::parse(text);
        benchmark::DoNotOptimize(tree);
        return tree.has_value();
      },
      [&] {
        simdjson::dom::element tree;
        const bool ok = parser.parse(padded).get(tree) == simdjson::SUCCESS;
        benchmark::DoNotOptimize(tree);
        return ok;
      });
  const double faults = static_cast<double>(minor_faults() - faults_before);
  if (p.failed) state.SkipWithError("a parse failed");
  state.counters["faults_per_pair"] = p.first_us.empty() ? 0 : faults / static_cast<double>(p.first_us.size());
  const double ours = dravo::bench::median(p.first_us), theirs = dravo::bench::median(p.second_us);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["ours_us"] = ours;
  state.counters["simdjson_us"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_ParseBesideSimdjson)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
