// Speaker spans stored on a real meeting store: which utterances a batch attributes,
// what it never touches, and the speaker rows it writes.
#include "core/speaker/flush.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::speaker {
namespace {

using meeting::Attribution;
using meeting::SpoolTrack;
using meeting::Utterance;

// Keeps what the flush publishes, in call order and across flushes, so rows.back() is the newest
// row.
struct Recorded : SpanPublisher {
  std::vector<Utterance> utterances;
  std::vector<meeting::SpeakerAssignment> rows;
  void publish_utterances(const std::vector<Utterance>& changed) override {
    utterances.insert(utterances.end(), changed.begin(), changed.end());
  }
  void speaker_row(const meeting::SpeakerAssignment& row) override { rows.push_back(row); }
};

SpanUpdate span(uint64_t start, uint64_t end, TrackId track, bool system = true) {
  SpanUpdate s;
  s.start = start;
  s.end = end;
  s.track = track;
  s.system = system;
  return s;
}

struct Given {
  uint64_t seq;
  Attribution attribution;  // provisional when default
};

struct Case {
  const char* name;
  std::vector<Given> utterances;  // system rows, row i over [1000 i, 1000 i + 1000)
  std::vector<SpanUpdate> spans;
  bool complete = false, refine = false;
  std::map<uint64_t, std::string> speakers;  // seq → attributed speaker afterwards; absent: provisional
  // A system span on track n names the speaker "sys-n" and writes row n + 1, so track 1 gives row
  // 2; the microphone's span writes row 0.
  std::vector<uint64_t> row_ids;             // local ids of the speaker rows written
  size_t revisions = 0;
};

TEST(FlushSpans, AttributesWhatTheSpansCover) {
  // The check loop expects every human attribution to come back equal to this value.
  const Attribution human = Attribution::corrected("sys-7", true);
  // Each row is 1,000 long, which makes the shares easy to read. Outside a complete refine a
  // speaker needs more than half: 500 is too little, while 300 + 300 from two spans is enough. In
  // a complete refine 400 is enough and 390 is not; a provisional row then stays provisional, but
  // one already attributed to "sys-9" moves to the unplaced speaker. A row that already has the
  // right speaker gets no revision.
  const Case cases[] = {
      {"microphone only", {{1, {}}}, {span(1000, 2000, 0, false)}, false, false, {}, {0}, 0},
      {"exactly half", {{1, {}}}, {span(1500, 2000, 1)}, false, false, {}, {2}, 0},
      {"two spans of one speaker over 60 %",
       {{1, {}}},
       {span(1000, 1300, 1), span(1500, 1800, 1)},
       false,
       false,
       {{1, "sys-1"}},
       {2},
       1},
      {"more than half", {{1, {}}, {2, {}}}, {span(1000, 2600, 3)}, false, false, {{1, "sys-3"}, {2, "sys-3"}}, {4}, 2},
      {"a person's correction", {{1, human}}, {span(900, 2100, 1), span(1000, 1600, 2)}, true, true, {}, {2, 3}, 0},
      {"already attributed",
       {{1, Attribution::attributed("sys-1")}},
       {span(1000, 2000, 1)},
       false,
       false,
       {{1, "sys-1"}},
       {2},
       0},
      {"complete refine at 40 %", {{1, {}}}, {span(1000, 1400, 2)}, true, true, {{1, "sys-2"}}, {3}, 1},
      {"complete refine at 39 %",
       {{1, {}}, {2, Attribution::attributed("sys-9")}},
       {span(1000, 1390, 2)},
       true,
       true,
       {{2, "sys-4294967295"}},
       {3},
       1},
      {"40 % outside a complete batch", {{1, {}}}, {span(1000, 1400, 2)}, false, false, {}, {3}, 0},
      {"unplaced",
       {{1, {}}},
       {span(1000, 2000, kUnplacedTrack)},
       false,
       false,
       {{1, "sys-4294967295"}},
       {4294967296u},
       1},
      {"two spans, one row from the later",
       {{1, {}}},
       {span(1000, 1100, 1), span(5000, 6000, 1)},
       false,
       false,
       {},
       {2},
       0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new directory for each case, so rows and revisions counted below come from this case
    // alone.
    lmdb::testing::TempDir dir;
    auto store = meeting::testing::open_store(dir.path());
    ASSERT_TRUE(store);
    const std::string id = meeting::testing::id_at(1);
    std::vector<Utterance> rows;
    for (const auto& g : k.utterances)
      rows.push_back(meeting::testing::utterance(id, g.seq, SpoolTrack::System, {1000 * g.seq, 1000 * g.seq + 1000},
                                                 "words", g.attribution));
    ASSERT_TRUE(store->write_utterance_batch(rows));

    // The context holds a plain pointer to the store, so the store must outlive it.
    FlushContext context{id, store.get(), {}, {}, SpeakerTuning{}, std::string("space")};
    Recorded heard;
    flush_spans(context, heard, k.spans, k.complete, k.refine, {});

    auto after = store->utterances(id);
    ASSERT_TRUE(after);
    for (const auto& u : *after) {
      auto want = k.speakers.find(u.id.seq);
      // Tested first because the corrected row is absent from the case's speakers, which for other
      // rows means provisional.
      if (u.attribution.human()) {
        EXPECT_EQ(u.attribution, human);
      } else if (want == k.speakers.end()) {
        EXPECT_EQ(u.attribution.kind, Attribution::Kind::Provisional) << u.id.seq << " " << u.attribution.speaker;
      } else {
        EXPECT_EQ(u.attribution, Attribution::attributed(want->second)) << u.id.seq;
      }
    }
    auto revisions = store->revisions(id);
    ASSERT_TRUE(revisions);
    EXPECT_EQ(revisions->size(), k.revisions);
    // Utterances are published exactly when something was revised; a flush that changes nothing
    // stays silent.
    EXPECT_EQ(heard.utterances.empty(), k.revisions == 0);

    auto speakers = store->speakers(id);
    ASSERT_TRUE(speakers);
    std::vector<uint64_t> local_ids;
    for (const auto& r : *speakers) local_ids.push_back(r.local_id);
    EXPECT_EQ(local_ids, k.row_ids);
    // Each speaker row is announced once, even when two spans of the batch belong to it.
    ASSERT_EQ(heard.rows.size(), k.row_ids.size());
    for (const auto& r : heard.rows) {
      EXPECT_FALSE(r.link);
      EXPECT_FALSE(r.voiceprint);
    }
  }
}

TEST(FlushSpans, ARenameOfTheSpeakerRowSurvives) {
  lmdb::testing::TempDir dir;
  auto store = meeting::testing::open_store(dir.path());
  ASSERT_TRUE(store);
  const std::string id = meeting::testing::id_at(1);
  FlushContext context{id, store.get(), {}, {}, SpeakerTuning{}, std::string("space")};
  Recorded heard;
  const SpanUpdate spans[] = {span(1000, 2000, 1)};
  flush_spans(context, heard, spans, false, false, {});
  // Row 2 belongs to track 1, the track of the span above.
  ASSERT_TRUE(store->rename_speaker(id, 2, std::string("Dana")));
  // The same span again makes the flush handle the row a second time, which is when a name given
  // by hand could be overwritten.
  flush_spans(context, heard, spans, false, false, {});
  auto speakers = store->speakers(id);
  ASSERT_TRUE(speakers);
  ASSERT_EQ(speakers->size(), 1u);
  EXPECT_EQ(speakers->front().display_name, "Dana");
  // The row announced by the second flush must carry the name too, not just the stored one.
  EXPECT_EQ(heard.rows.back().display_name, "Dana");
}

}  // namespace
}  // namespace dravo::speaker
