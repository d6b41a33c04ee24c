// The missing text of an unfinished meeting: which tails and windows are planned from
// the spools, lines and gaps on a real store, and what decoding them with a scripted
// meeting model stores.
#include "core/meeting/recovery/recovery_text.h"

#include <gtest/gtest.h>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/recovery/recovery.h"
#include "core/meeting/recovery/recovery_test_support.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting/tracks/asr_fakes.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::recover {
namespace {

using testing::write_spool;
constexpr uint64_t kSecond = 16000;

struct TextFixture {
  lmdb::testing::TempDir dir;
  std::shared_ptr<LmdbMeetingStore> store{meeting::testing::open_store(dir.path()).release()};
  std::string id = meeting::testing::id_at(1);
  MeetingRecord row = meeting::testing::row(id, 1000);
  normalize::NormalizeStage normalize = normalize::NormalizeStage::from_settings({}, {});

  TextFixture() { EXPECT_TRUE(store->insert_meeting(row)); }
  void spool(SpoolTrack track, uint64_t samples) { write_spool(dir.path() / id, track, samples, 1000); }
  void lines(const std::vector<std::tuple<uint64_t, SpoolTrack, Range, Attribution>>& given) {
    std::vector<Utterance> batch;
    for (const auto& [seq, track, samples, a] : given)
      batch.push_back(meeting::testing::utterance(id, seq, track, samples, "words", a));
    ASSERT_TRUE(store->write_utterance_batch(batch));
  }
  void gap(SpoolTrack track, Range range, bool repairable = true) {
    GapEvent g{track, GapKind::CaptureLoss, range, repairable, {}, 77};
    ASSERT_TRUE(store->write_gaps(id, {{gap_count++, g}}));
  }
  uint64_t gap_count = 0;
};

TEST(PlanMissingText, TailsAndWindowsFromTheSpoolLinesAndGaps) {
  using Lines = std::vector<std::tuple<uint64_t, SpoolTrack, Range, Attribution>>;
  const auto mic = SpoolTrack::Microphone;
  struct Case {
    const char* name;
    uint64_t spool;  // microphone samples
    Lines lines;
    std::vector<std::pair<Range, bool>> gaps;  // microphone, repairable
    std::vector<TailSpan> tails;
    std::vector<Range> windows;
  };
  const Case cases[] = {
      {"30 s past the text",
       40 * kSecond,
       {{1, mic, {0, 10 * kSecond}, {}}},
       {},
       {{mic, 10 * kSecond, 40 * kSecond}},
       {}},
      {"5 minutes without text: the last 60 s", 300 * kSecond, {}, {}, {{mic, 240 * kSecond, 300 * kSecond}}, {}},
      {"0.4 s past the text: nothing", 10 * kSecond + 6400, {{1, mic, {0, 10 * kSecond}, {}}}, {}, {}, {}},
      {"a window from the line before to the line after",
       30 * kSecond,
       {{1, mic, {10 * kSecond, 20 * kSecond}, {}}, {2, mic, {21 * kSecond, 30 * kSecond}, {}}},
       {{{20 * kSecond, 21 * kSecond}, true}},
       {},
       {{10 * kSecond, 30 * kSecond}}},
      {"at most 15 s beyond the gap; none after it",
       60 * kSecond,
       {{1, mic, {0, 50 * kSecond}, {}}},
       {{{50 * kSecond, 60 * kSecond}, true}},
       {{mic, 50 * kSecond, 60 * kSecond}},
       {{35 * kSecond, 60 * kSecond}}},
      {"a gap not marked repairable",
       30 * kSecond,
       {{1, mic, {10 * kSecond, 20 * kSecond}, {}}, {2, mic, {21 * kSecond, 30 * kSecond}, {}}},
       {{{20 * kSecond, 21 * kSecond}, false}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    f.spool(mic, c.spool);
    f.lines(c.lines);
    for (const auto& [range, repairable] : c.gaps) f.gap(mic, range, repairable);
    auto plan = plan_missing_text(*f.store, f.row);
    ASSERT_EQ(plan.has_value(), !c.tails.empty() || !c.windows.empty());
    if (!plan) continue;
    EXPECT_EQ(plan->tails, c.tails);
    std::vector<Range> windows;
    for (const auto& w : plan->windows) windows.push_back(w.window);
    EXPECT_EQ(windows, c.windows);
  }
}

TEST(RestoreMissingText, TailsBecomeLinesAndATrackItsOwnRow) {
  struct Case {
    const char* name;
    std::string decoded;
    bool row_stored;  // "sys-0" already has a row, named by a person
    size_t new_lines;
  };
  const Case cases[] = {
      {"a first system tail adds the track's row", "and that is the plan", false, 1},
      {"a stored row is kept", "and that is the plan", true, 1},
      {"a blank tail adds nothing", " \t ", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextFixture f;
    f.spool(SpoolTrack::System, 10 * kSecond);
    if (c.row_stored) {
      auto own = SpeakerAssignment::for_track(f.id, SpoolTrack::System);
      own.display_name = "Ann";
      ASSERT_TRUE(f.store->insert_speakers({own}));
    }
    auto plan = plan_missing_text(*f.store, f.row);
    ASSERT_TRUE(plan);
    meeting::testing::ScriptedModel model({{}, std::nullopt, false, c.decoded});
    auto changed = restore_missing_text(*f.store, *plan, model, f.normalize);
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_TRUE(changed->empty());  // new lines are not repairs
    auto lines = f.store->utterances(f.id);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), c.new_lines);
    auto rows = f.store->speakers(f.id);
    ASSERT_TRUE(rows);
    if (c.new_lines == 0) {
      EXPECT_TRUE(rows->empty());
      continue;
    }
    const Utterance& u = (*lines)[0];
    EXPECT_EQ(u.track, SpoolTrack::System);
    EXPECT_EQ(u.samples, (Range{0, 10 * kSecond}));
    EXPECT_EQ(u.attribution, Attribution::provisional(SpoolTrack::System));
    EXPECT_EQ(u.slots, (Range{0, (10 * kSecond + 8959) / 8960}));
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].speaker, "sys-0");
    EXPECT_EQ((*rows)[0].display_name, c.row_stored ? std::optional<std::string>("Ann") : std::nullopt);
  }
}

TEST(RestoreMissingText, AWindowRepairsItsLinesUnlessAPersonCorrectedThem) {
  for (bool corrected : {false, true}) {
    SCOPED_TRACE(corrected ? "every line corrected by a person" : "machine lines");
    TextFixture f;
    const auto mic = SpoolTrack::Microphone;
    const Attribution a = corrected ? Attribution::corrected("mic", true) : Attribution{};
    f.spool(mic, 30 * kSecond);
    f.lines({{1, mic, {10 * kSecond, 20 * kSecond}, a}, {2, mic, {21 * kSecond, 30 * kSecond}, a}});
    f.gap(mic, {20 * kSecond, 21 * kSecond});
    auto plan = plan_missing_text(*f.store, f.row);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->windows.size(), 1u);
    meeting::testing::ScriptedModel model({{}, std::nullopt, false, std::string("the missing words")});
    auto changed = restore_missing_text(*f.store, *plan, model, f.normalize);
    ASSERT_TRUE(changed);
    auto revisions = f.store->revisions(f.id);
    ASSERT_TRUE(revisions);
    EXPECT_EQ(revisions->empty(), corrected);
    EXPECT_EQ(changed->empty(), corrected);
    if (!corrected) {
      std::vector<UtteranceId> unique = *changed;
      std::sort(unique.begin(), unique.end());
      EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());  // each once
    }
  }
}

TEST(RestoreMissingText, ThePassDecodesOnlyWithAMeetingModel) {
  for (bool with_model : {false, true}) {
    SCOPED_TRACE(with_model ? "with the meeting model" : "without it");
    TextFixture f;
    f.spool(SpoolTrack::Microphone, 40 * kSecond);
    f.lines({{1, SpoolTrack::Microphone, {0, 10 * kSecond}, {}}});
    testing::CountGuard meetings{capture::MEETING_ACTIVE}, dictations{capture::DICTATION_ACTIVE};
    RecoveryInputs in;
    in.store = f.store;
    in.normalize = std::make_shared<normalize::NormalizeStage>(f.normalize);
    in.asr = testing::engine_lifecycle();
    if (with_model)
      in.meeting_model = [] {
        return Result<std::shared_ptr<asr::SharedStreamingModel>, std::string>(
            std::make_shared<meeting::testing::ScriptedModel>(
                meeting::testing::StreamScript{{}, std::nullopt, false, std::string("the last words")}));
      };
    log::ScopedCapture logs;
    auto reports = recover_unfinished(in);
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ((*reports)[0].utterance_count, with_model ? 2u : 1u);
    EXPECT_TRUE(logs->events_with(
                        "the meeting model would not load; unfinished meetings are finished without their missing text")
                    .empty());
    EXPECT_FALSE(in.asr->streaming_owns_residency()->load());
  }
}

}  // namespace
}  // namespace dravo::meeting::recover
