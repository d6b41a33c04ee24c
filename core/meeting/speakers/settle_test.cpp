// The settle over a real meeting store (and a real speaker store for the provisional
// voiceprints): which speaker each line ends with, the pins people's decisions make,
// the rows written and the voices handed on.
#include "core/meeting/speakers/settle.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"
#include "core/speaker/speaker_test_support.h"

namespace dravo::meeting {
namespace {

using namespace speaker;
using speaker::testing::axis;
using speaker::testing::mix;

constexpr const char* kSpace = "space-a";

SpeechRun run_at(uint64_t index, uint64_t ms) { return {index * 1000000, index * 1000000 + ms * 16, 0, false}; }

struct Recorded : SpanPublisher {
  std::vector<meeting::Utterance> utterances;
  std::vector<meeting::SpeakerAssignment> rows;
  void publish_utterances(const std::vector<meeting::Utterance>& changed) override {
    utterances.insert(utterances.end(), changed.begin(), changed.end());
  }
  void speaker_row(const meeting::SpeakerAssignment& row) override { rows.push_back(row); }
};

// A report's runs: (position index, ms, embedding, live track).
struct LaneRun {
  uint64_t index, ms;
  Embedding embedding;
  TrackId track;
};

SpeakerReport report_of(const std::vector<LaneRun>& runs) {
  SpeakerReport r;
  r.system = true;
  for (const auto& run : runs) {
    auto t = std::find_if(r.tracks.begin(), r.tracks.end(), [&](const auto& e) { return e.track == run.track; });
    if (t == r.tracks.end()) {
      r.tracks.push_back(TrackEvidence{run.track, {}, 0, {}});
      t = r.tracks.end() - 1;
    }
    t->runs.emplace_back(run_at(run.index, run.ms), run.embedding);
  }
  std::sort(r.tracks.begin(), r.tracks.end(), [](const auto& a, const auto& b) { return a.track < b.track; });
  return r;
}

meeting::SpeakerAssignment held_row(const std::string& meeting, TrackId track, std::optional<std::string> name,
                                    std::optional<PersonId> person) {
  meeting::SpeakerAssignment row;
  row.meeting_id = meeting;
  row.speaker = meeting::system_speaker_id(track);
  row.local_id = meeting::system_speaker_local_id(track);
  row.display_name = std::move(name);
  if (person) {
    row.retention = meeting::SpeakerRetention::Persistent;
    row.link = meeting::PersonLink{*person, "Pat", meeting::LinkBand::Identified};
  }
  return row;
}

struct SettleFixture {
  lmdb::testing::TempDir dir;
  std::unique_ptr<meeting::LmdbMeetingStore> store = meeting::testing::open_store(dir.path());
  std::string id = meeting::testing::id_at(1);
  Recorded published;
  std::vector<MatchingPerson> people;
  std::optional<std::string> space = std::string(kSpace);

  // One provisional system line over each run.
  void lines_over(const std::vector<LaneRun>& runs) {
    std::vector<meeting::Utterance> batch;
    uint64_t seq = 0;
    for (const auto& r : runs) {
      const auto s = run_at(r.index, r.ms);
      batch.push_back(meeting::testing::utterance(id, ++seq, SpoolTrack::System, {s.start, s.end}, "words"));
    }
    ASSERT_TRUE(store->write_utterance_batch(batch));
  }
  FlushContext context() { return {id, store.get(), {}, people, SpeakerTuning{}, space}; }
  std::vector<EstablishedVoice> settle_report(const SpeakerReport& report,
                                              std::optional<ProvisionalPrints> prints = std::nullopt) {
    auto utterances = store->utterances(id);
    EXPECT_TRUE(utterances);
    return settle(*store, context(), published, report, SettleLocks::of(*utterances), std::nullopt, {}, prints);
  }
  std::map<uint64_t, std::string> speakers_by_seq() {
    std::map<uint64_t, std::string> out;
    auto rows = store->utterances(id);
    EXPECT_TRUE(rows);
    for (const auto& u : *rows) out[u.id.seq] = u.attribution.named() ? *u.attribution.named() : "provisional";
    return out;
  }
};

TEST(Settle, StoresTheRefinedSpeakersRowsAndVoices) {
  SettleFixture f;
  const std::vector<LaneRun> runs = {{0, 4000, axis(0), 0},
                                     {1, 4000, axis(1), 1},
                                     {2, 4000, axis(0), 0},
                                     {3, 4000, axis(1), 1},
                                     {4, 1000, axis(5), 1}};
  f.lines_over(runs);
  log::ScopedCapture logs;
  const auto voices = f.settle_report(report_of(runs));

  EXPECT_EQ(voices, (std::vector<EstablishedVoice>{{"sys-0", axis(0)}, {"sys-1", axis(1)}}));
  // The stray second is its own small cluster, far from both voices: unplaced, never a voice.
  EXPECT_EQ(f.speakers_by_seq(), (std::map<uint64_t, std::string>{
                                     {1, "sys-0"}, {2, "sys-1"}, {3, "sys-0"}, {4, "sys-1"}, {5, "sys-4294967295"}}));
  auto rows = f.store->speakers(f.id);
  ASSERT_TRUE(rows);
  std::map<std::string, uint64_t> voice_ms;
  for (const auto& r : *rows) voice_ms[r.speaker] = r.voiceprint ? r.voiceprint->clean_ms : 0;
  EXPECT_EQ(voice_ms, (std::map<std::string, uint64_t>{{"sys-0", 8000}, {"sys-1", 8000}, {"sys-4294967295", 0}}));
  auto told = logs->events_with("the refine joined words and sentences split across speakers and cut turns");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].field("turns_cut"), "0");
}

TEST(Settle, NoRunsGiveNoVoicesAndNoSpans) {
  SettleFixture f;
  f.lines_over({{0, 4000, {}, 0}});
  log::ScopedCapture logs;
  EXPECT_TRUE(f.settle_report(SpeakerReport{}).empty());
  EXPECT_EQ(f.speakers_by_seq(), (std::map<uint64_t, std::string>{{1, "provisional"}}));
  auto revisions = f.store->revisions(f.id);
  ASSERT_TRUE(revisions);
  EXPECT_TRUE(revisions->empty());
  EXPECT_TRUE(f.published.rows.empty());
  EXPECT_EQ(logs->events_with("the refine joined words and sentences split across speakers and cut turns").size(), 1u);
}

TEST(Settle, SpeakersAPersonLinkedToOnePersonEndOnOneTrack) {
  SettleFixture f;
  const PersonId pat = "01J00000000000000000000PAT";
  ASSERT_TRUE(f.store->insert_speakers_carrying(
      {held_row(f.id, 0, std::nullopt, pat), held_row(f.id, 2, std::nullopt, pat)}, carry_human_fields));
  // Different voices: without the links the refine keeps them apart.
  const std::vector<LaneRun> runs = {
      {0, 4000, axis(0), 0}, {1, 4000, axis(1), 2}, {2, 4000, axis(0), 0}, {3, 4000, axis(1), 2}};
  f.lines_over(runs);
  const auto voices = f.settle_report(report_of(runs));
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_EQ(voices[0].speaker, "sys-0");
  for (const auto& [seq, speaker] : f.speakers_by_seq()) EXPECT_EQ(speaker, "sys-0") << seq;
}

TEST(PersonPins, HeldTracksPinTheirRunsTogether) {
  const PersonId pat = "01J00000000000000000000PAT";
  const std::vector<MatchingPerson> people = {{pat, "Pat", {{axis(0), VoiceprintState::Confirmed, 20000}}}};
  struct Case {
    const char* name;
    std::vector<meeting::SpeakerAssignment> rows;
    std::vector<std::pair<PersonId, TrackId>> links;
    std::vector<LaneRun> runs;
    std::vector<RefinePin> pins;
  };
  auto pin = [](TrackId to, uint64_t index) { return RefinePin{RefinePin::kPersonPin, to, run_at(index, 0).start, 0}; };
  const Case cases[] = {
      {"two tracks linked to one person join the first",
       {held_row("M", 0, std::nullopt, pat), held_row("M", 3, std::nullopt, pat)},
       {},
       {{0, 4000, axis(0), 0}, {1, 4000, axis(1), 3}},
       {pin(0, 0), pin(0, 1)}},
      {"two rows of one name join the first",
       {held_row("M", 1, "Ann", std::nullopt), held_row("M", 2, "Ann", std::nullopt)},
       {},
       {{0, 4000, axis(0), 1}, {1, 4000, axis(1), 2}},
       {pin(1, 0), pin(1, 1)}},
      // Track 2 was identified live as Pat, whom a person linked to track 0: its runs of
      // 3 s or more join track 0; a 2 s run only when it is identified as Pat itself.
      {"a live identification of a person held elsewhere",
       {held_row("M", 0, std::nullopt, pat)},
       {{pat, 2}},
       {{0, 4000, axis(0), 0}, {1, 3000, axis(3), 2}, {2, 2000, axis(0), 2}, {3, 2000, axis(4), 2}},
       {pin(0, 0), pin(0, 1), pin(0, 2)}},
      {"a live link to a named track pins nothing of it",
       {held_row("M", 2, "Ann", std::nullopt)},
       {{pat, 2}},
       {{0, 4000, axis(0), 2}},
       {pin(2, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerReport report = report_of(c.runs);
    report.links = c.links;
    EXPECT_EQ(person_pins(report, HeldTracks::of(c.rows), people, SpeakerTuning{}), c.pins);
  }
}

TEST(Settle, ProvisionalPrintsAreFinishedOnlyOverReadableRows) {
  struct Case {
    const char* name;
    bool linked;      // the speaker row of track 0 is linked to the person
    bool unreadable;  // an undecodable speaker row sits beside it
    bool print_kept;
    uint64_t print_ms;
  };
  const Case cases[] = {
      {"a linked speaker's 16 s replace the print", true, false, true, 16000},
      {"no voice for the person: the print goes", false, false, false, 0},
      {"rows unreadable: the print stays", false, true, true, 6000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettleFixture f;
    lmdb::testing::TempDir people_dir;
    auto speakers = LmdbSpeakerStore::open(people_dir.path());
    ASSERT_TRUE(speakers) << speakers.error().to_string();
    auto person = (*speakers)->create_person("Pat", 10);
    ASSERT_TRUE(person);
    ASSERT_TRUE((*speakers)->enrol(EnrolRequest{*person, axis(2), kSpace, f.id, 6000, 20}, SpeakerTuning{}));
    if (c.linked) {
      ASSERT_TRUE(f.store->insert_speakers_carrying({held_row(f.id, 0, std::nullopt, *person)}, carry_human_fields));
    }
    const std::vector<LaneRun> runs = {
        {0, 4000, axis(0), 0}, {1, 4000, axis(0), 0}, {2, 4000, axis(0), 0}, {3, 4000, axis(0), 0}};
    f.lines_over(runs);
    if (c.unreadable) {
      f.store.reset();
      meeting::testing::put_raw(f.dir.path(), "speakers", meeting::LmdbMeetingStore::meeting_row_key(f.id, 9), "{");
      f.store = meeting::testing::open_store(f.dir.path());
    }
    log::ScopedCapture logs;
    f.settle_report(report_of(runs), ProvisionalPrints{speakers->get(), 5000});
    auto prints = (*speakers)->voiceprints(*person);
    ASSERT_TRUE(prints);
    ASSERT_EQ(prints->size(), c.print_kept ? 1u : 0u);
    if (c.print_kept) {
      EXPECT_EQ((*prints)[0].clean_ms, c.print_ms);
    }
    if (c.print_kept && c.linked) {
      EXPECT_EQ((*prints)[0].embedding, axis(0));
    }
    EXPECT_EQ(logs->events_with("the speaker rows could not be read; no person's link holds the refine and "
                                "provisional voiceprints stay as they are")
                  .size(),
              c.unreadable ? 1u : 0u);
  }
}

}  // namespace
}  // namespace dravo::meeting
