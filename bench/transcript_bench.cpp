// load_set, one speaker span, then apply_revisions, on a meeting of 10,000 utterances
// and 5,000 revisions: what the store writer does for the speaker spans every second
// while a meeting records. Target: under 100 ms at the median.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting_records/revision.h"

namespace {

using namespace dravo::meeting;
// A speaker is already attributed to utterances 1 to 5,000; the rest stay provisional, so the
// measured loop meets both kinds.
constexpr uint64_t kUtterances = 10'000;
constexpr uint64_t kRevisions = 5'000;

// The same seq gives the same row, which lets the setup and the measured loop share one vector.
// Slots are computed from the samples, so those are set first.
Utterance make_utterance(const std::string& id, uint64_t seq) {
  Utterance u;
  u.id = {id, seq};
  u.track = seq % 3 == 0 ? SpoolTrack::Microphone : SpoolTrack::System;
  u.attribution =
      seq <= kRevisions ? Attribution::attributed("sys-" + std::to_string(seq % 4)) : Attribution::provisional(u.track);
  u.revision = seq <= kRevisions ? 1 : 0;
  u.raw_text = "so the plan for next week is to finish the import and review the numbers " + std::to_string(seq);
  u.text = "So the plan for next week is to finish the import and review the numbers " + std::to_string(seq) + ".";
  // At 16 samples per millisecond this matches host_ms below. Utterance 1 covers samples 32,000 to
  // 60,000 and 2,000 to 3,750 ms, and the 4,000 samples left before the next start keep neighbours
  // from overlapping.
  u.samples = {seq * 32'000, seq * 32'000 + 28'000};
  u.host_ms = {1'700'000'000'000ull + seq * 2000, 1'700'000'000'000ull + seq * 2000 + 1750};
  u.slots = slots_of(u.samples);
  return u;
}

void BM_LoadReviseStore(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-transcript-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the writable buffer of a string.
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  {
    // The store lives in this inner block so that it is closed before its directory is removed.
    auto store = LmdbMeetingStore::open(dir).value();
    const std::string id = dravo::Ulid::from_parts(1'700'000'000'000ull, 7, 1).value().to_string();
    std::vector<Utterance> rows;
    for (uint64_t seq = 1; seq <= kUtterances; ++seq) rows.push_back(make_utterance(id, seq));
    (void)store->write_utterance_batch(rows);
    std::vector<Revision> revisions;
    for (uint64_t seq = 1; seq <= kRevisions; ++seq) {
      const Utterance& u = rows[seq - 1];
      revisions.push_back(Revision{id,
                                   u.track,
                                   seq,
                                   1,
                                   SpeakerSpan{u.samples, "sys-1", false, false},
                                   {{u.id, {0, u.text.size()}, {0, u.text.size()}}}});
    }
    (void)store->apply_revisions(store->load_set(id).value(), revisions);

    uint64_t next = 1;
    for (auto _ : state) {
      auto set = store->load_set(id);
      if (!set) {
        state.SkipWithError("load_set failed");
        break;
      }
      // 7919 shares no factor with 10,000, so the walk reaches 10,000 different utterances before
      // it repeats one. The first pass takes seq 7,920, the second 5,839; adding 1 keeps seq at 1
      // or more, as rows[seq - 1] needs.
      const uint64_t seq = 1 + (next++ * 7919) % kUtterances;
      const Utterance& u = rows[seq - 1];
      RevisionPlan plan;
      plan.apply(*set, Revision{"", u.track, seq, 0, SpeakerSpan{u.samples, "sys-2", false, true}, {}}, {});
      // The span is exactly one utterance's samples, so the plan has to change one utterance; any
      // other count ends the run as an error.
      if (plan.utterances.size() != 1 || !store->apply_revisions(*set, plan.revisions)) {
        state.SkipWithError("the revision was not stored");
        break;
      }
    }
  }
  // A break above leaves only the loop, so a failed run removes its directory too.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadReviseStore)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
