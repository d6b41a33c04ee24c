// The post-stop store step against a real meeting store and a real second writer that
// commits a person's correction while the pass computes.
#include "core/meeting/speakers/post_stop.h"

#include <gtest/gtest.h>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/revision.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

using namespace speaker;

// One temporary store per case. `open` has to run first, since the other helpers dereference
// `store`. The directory is declared before the store, so the store is destroyed while its
// directory still exists.
struct StepFixture {
  lmdb::testing::TempDir dir;
  std::unique_ptr<meeting::LmdbMeetingStore> store;
  std::string id = meeting::testing::id_at(1);

  // Rows are numbered from 1 and lie end to end, 1000 samples each: row 2 covers samples 2000 to
  // 3000.
  void open(uint64_t rows) {
    store = meeting::testing::open_store(dir.path());
    std::vector<meeting::Utterance> batch;
    for (uint64_t i = 1; i <= rows; ++i)
      batch.push_back(meeting::testing::utterance(id, i, SpoolTrack::System, {1000 * i, 1000 * i + 1000}, "words"));
    ASSERT_TRUE(store->write_utterance_batch(batch));
  }
  // Another writer: a person gives row `seq` to `speaker`, committed at once.
  void person_corrects(uint64_t seq, const std::string& speaker) {
    // Loads a set of its own, so the correction is planned on the rows as stored now and leaves
    // alone the set that the pass under test is holding.
    auto set = store->load_set(id);
    ASSERT_TRUE(set);
    meeting::RevisionPlan plan;
    ASSERT_TRUE(plan.apply(
        *set, meeting::testing::span(SpoolTrack::System, seq, {1000 * seq, 1000 * seq + 1000}, speaker, true, true),
        {}));
    // The commit moves the row's stored revision, which is what makes the surrounding attempt,
    // loaded earlier, fail its revision check.
    ASSERT_TRUE(store->apply_revisions(*set, plan.revisions));
  }
  // Reads back through the store, so the checks see what was committed and not what a pass
  // planned. A missing row fails the test and yields a default attribution.
  Attribution attribution_of(uint64_t seq) {
    auto rows = store->utterances(id);
    EXPECT_TRUE(rows);
    for (const auto& u : *rows)
      if (u.id.seq == seq) return u.attribution;
    ADD_FAILURE() << "no row " << seq;
    return {};
  }
};

// The pass: gives every row no person corrected to "sys-2", as a machine.
std::vector<meeting::Revision> give_rows(meeting::UtteranceSet& set) {
  meeting::RevisionPlan plan;
  // The candidates are copied out first because `apply` takes the set as mutable: the loop over
  // its rows is finished before the first edit.
  std::vector<std::pair<uint64_t, meeting::Range>> open;
  for (const auto& u : set.utterances)
    if (!u.human_corrected()) open.emplace_back(u.id.seq, u.samples);
  for (const auto& [seq, samples] : open)
    plan.apply(set, meeting::testing::span(SpoolTrack::System, seq, samples, "sys-2", false, true), {});
  return plan.revisions;
}

TEST(PostStopStep, StoresAfterRefusalsOrGivesUp) {
  struct Case {
    const char* name;
    // Attempt n corrects row n, so this is also the number of rows a person ends up owning: with
    // 2, rows 1 and 2 are corrected and row 3 is left to the pass.
    int corrections;  // attempts in which another writer commits first
    bool result;
    int attempts_seen;
  };
  // The last case fixes the limit: after three refusals the step gives up and no fourth attempt is
  // seen.
  const Case cases[] = {
      {"nothing moved", 0, true, 1},
      {"refused twice, then stored", 2, true, 3},
      {"refused three times", 3, false, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    StepFixture f;
    f.open(3);
    log::ScopedCapture logs;
    // Raised in `begin_attempt`, which runs before the pass, so inside the pass it is already the
    // current attempt's number counted from 1 and can serve as the row to correct.
    int attempts = 0;
    std::vector<uint64_t> published;
    const bool ok = store_post_stop_pass(
        {f.id, f.store.get()}, "voices",
        [&](const std::vector<meeting::Utterance>& changed) {
          for (const auto& u : changed) published.push_back(u.id.seq);
        },
        [&](const meeting::UtteranceSet&) { ++attempts; },
        [&](meeting::UtteranceSet& set) {
          // After this attempt loaded, a person corrects row `attempts`: the store refuses.
          if (attempts <= k.corrections) f.person_corrects(attempts, "sys-1" + std::to_string(attempts));
          return give_rows(set);
        });
    EXPECT_EQ(ok, k.result);
    EXPECT_EQ(attempts, k.attempts_seen);
    // A person's correction always wins; the rest is the last attempt's.
    std::vector<uint64_t> ours;
    for (uint64_t seq = 1; seq <= 3; ++seq) {
      // With 3 corrections this branch takes every row, so the machine's branch is checked only
      // when something was stored. With 0 corrections all three rows must read "sys-2".
      if (static_cast<int>(seq) <= k.corrections) {
        EXPECT_EQ(f.attribution_of(seq), Attribution::corrected("sys-1" + std::to_string(seq), true)) << seq;
      } else if (k.result) {
        EXPECT_EQ(f.attribution_of(seq), Attribution::attributed("sys-2")) << seq;
        ours.push_back(seq);
      }
    }
    // Refused attempts must publish nothing: after two refusals only row 3 is published, and after
    // three the list stays empty.
    EXPECT_EQ(published, ours);
    if (!k.result) {
      auto warned = logs->events_with(
          "a post-stop pass was refused every time another writer moved a row; the rows stay as they were");
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_EQ(warned[0].field("attempts"), "3");
      // Only the row that blocked the last attempt is named. Rows 1 and 2 were corrected before
      // that attempt loaded, so `give_rows` skipped them.
      EXPECT_EQ(warned[0].field("rows"), "\"[3]\"");
      EXPECT_EQ(warned[0].field("pass"), "\"voices\"");
    }
  }
}

// Covers the two outcomes that involve no competing writer: a pass that returns no revisions is a
// success without a publish, and a set that cannot be loaded is a failure without a pass.
TEST(PostStopStep, NothingToStoreAndUnreadableRows) {
  StepFixture f;
  f.open(1);
  int published = 0;
  auto publish = [&](const std::vector<meeting::Utterance>&) { ++published; };
  EXPECT_TRUE(store_post_stop_pass(
      {f.id, f.store.get()}, "continuity", publish, [](const meeting::UtteranceSet&) {},
      [](meeting::UtteranceSet&) { return std::vector<meeting::Revision>{}; }));
  EXPECT_EQ(published, 0);
  auto revisions = f.store->revisions(f.id);
  ASSERT_TRUE(revisions);
  EXPECT_TRUE(revisions->empty());

  // A row that does not decode fails the load: the pass never runs.
  f.store.reset();
  // A lone brace is incomplete JSON. Row 1 is still good, yet one undecodable row is enough to
  // fail the load of the whole set.
  meeting::testing::put_raw(f.dir.path(), "utterances", meeting::LmdbMeetingStore::meeting_row_key(f.id, 9), "{");
  f.store = meeting::testing::open_store(f.dir.path());
  log::ScopedCapture logs;
  bool ran = false;
  EXPECT_FALSE(store_post_stop_pass(
      {f.id, f.store.get()}, "continuity", publish, [](const meeting::UtteranceSet&) {},
      [&](meeting::UtteranceSet& set) {
        ran = true;
        return give_rows(set);
      }));
  EXPECT_FALSE(ran);
  auto warned = logs->events_with("a post-stop pass could not be stored; the rows stay as they were");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("pass"), "\"continuity\"");
}

}  // namespace
}  // namespace dravo::meeting
