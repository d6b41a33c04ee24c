/*
 * Runs the LMDB meeting store against temporary folders and checks what reaches disk for
 * utterances, revisions and gaps. Most revision tests take one path: rows are written, `load_set`
 * reads them into a set, a `RevisionPlan` changes that set in memory, and `apply_revisions`
 * commits the changed rows with their revision rows. A set is valid only against the rows it was
 * loaded from, so a writer loads again after another commit, and the conflict tests break that
 * order on purpose. Damaged rows are put in under raw keys while the store is closed. The last two
 * tests form a pair: one is the child process that the other starts, kills and inspects.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <map>
#include <thread>

#include <unistd.h>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting/store/transcript_codec.h"
#include "core/meeting_records/revision.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

using lmdb::testing::TempDir;
using namespace meeting::testing;
constexpr auto kStoreMic = SpoolTrack::Microphone;
constexpr auto kStoreSys = SpoolTrack::System;

// The stored rows (a failed read fails the test and gives none).
std::vector<Utterance> rows_in(MeetingStore& store, const std::string& id) {
  auto rows = store.utterances(id);
  EXPECT_TRUE(rows) << rows.error().to_string();
  return rows ? std::move(*rows) : std::vector<Utterance>{};
}
// Uses EXPECT because gtest's ASSERT macros return without a value and so compile only in void
// functions. A failed read therefore goes on with an empty list.
std::vector<Revision> revisions_in(MeetingStore& store, const std::string& id) {
  auto revs = store.revisions(id);
  EXPECT_TRUE(revs) << revs.error().to_string();
  return revs ? std::move(*revs) : std::vector<Revision>{};
}

// A store in a temporary folder holding meeting `id` with system-track rows 1..n, row
// i over samples [1000 i, 1000 i + 1000).
struct TranscriptFixture {
  // Must stay declared before `store`: members are built in order, so the path exists when the
  // store opens, and they are destroyed in reverse, so the store closes first.
  TempDir dir;
  std::unique_ptr<LmdbMeetingStore> store = open_store(dir.path());
  std::string id = id_at(1);

  // Numbers rows from 1, so the next free id afterwards is n + 1. A failed ASSERT here leaves only
  // this helper; the calling test runs on.
  void write_rows(uint64_t n) {
    std::vector<Utterance> rows;
    for (uint64_t i = 1; i <= n; ++i) rows.push_back(row_of(i));
    ASSERT_TRUE(store->write_utterance_batch(rows));
  }
  // Neighbouring rows touch without a gap: row 3 covers [3000, 4000) and row 4 [4000, 5000). Tests
  // rely on this to hit chosen rows with a plain range, such as {3000, 5000} for exactly these
  // two.
  Utterance row_of(uint64_t seq, SpoolTrack track = kStoreSys) const {
    return utterance(id, seq, track, {1000 * seq, 1000 * seq + 1000}, "words " + std::to_string(seq));
  }
  UtteranceSet load() const {
    auto set = store->load_set(id);
    EXPECT_TRUE(set) << set.error().to_string();
    return set ? std::move(*set) : UtteranceSet();
  }
  // Gives row `seq` to `speaker` in the set and answers the plan's revisions.
  static std::vector<Revision> give(UtteranceSet& set, uint64_t seq, const std::string& speaker,
                                    SpoolTrack track = kStoreSys) {
    RevisionPlan plan;
    for (const auto& u : set.utterances)
      if (u.id.seq == seq) {
        // The span has the row's own sample range, so no neighbour is touched. Only the set in
        // memory changes; the caller still has to pass the answer to `apply_revisions`. A seq that
        // the set lacks gives an empty list.
        EXPECT_TRUE(plan.apply(set, span(track, seq, u.samples, speaker, false, true), {}));
      }
    return plan.revisions;
  }
  // Reads the store again instead of a set, so it shows what was committed. The 0 for an absent
  // row can't pass as a real revision 0, since the failure is already recorded.
  uint32_t stored_revision(uint64_t seq) const {
    for (const auto& u : rows_in(*store, id))
      if (u.id.seq == seq) return u.revision;
    ADD_FAILURE() << "no row " << seq;
    return 0;
  }
  // Keeps the order the store answers in, so comparing with a literal list checks the order of the
  // keys as well as which ones exist.
  std::vector<std::pair<uint64_t, uint32_t>> revision_keys() const {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (const auto& r : revisions_in(*store, id)) out.emplace_back(r.seq, r.revision);
    return out;
  }
};

TEST(UtteranceRows, TimelineOrderOneRowPerIdAndMeetingsThatShareAPrefix) {
  TranscriptFixture f;
  ASSERT_TRUE(f.store);
  // Sequence 3 appears twice in one batch, and the later one has to win. The ids "A" and "AB"
  // check that reading one meeting doesn't run on into another whose id merely begins the same
  // way.
  ASSERT_TRUE(f.store->write_utterance_batch({
      utterance(f.id, 5, kStoreSys, {0, 10}, "s5", {}, 100),
      utterance(f.id, 2, kStoreSys, {0, 10}, "s2", {}, 100),
      utterance(f.id, 9, kStoreMic, {0, 10}, "m9", {}, 100),
      utterance(f.id, 1, kStoreMic, {0, 10}, "first", {}, 50),
      utterance(f.id, 3, kStoreMic, {0, 10}, "three", {}, 70),
      utterance(f.id, 3, kStoreMic, {0, 10}, "three again", {}, 70),
      utterance("A", 1, kStoreMic, {0, 10}, "a"),
      utterance("AB", 1, kStoreMic, {0, 10}, "ab"),
  }));
  ASSERT_TRUE(f.store->write_utterance_batch({utterance(f.id, 2, kStoreSys, {0, 10}, "s2 new", {}, 100)}));
  std::vector<std::pair<uint64_t, std::string>> got;
  for (const auto& u : rows_in(*f.store, f.id)) got.emplace_back(u.id.seq, u.text);
  // The last argument given to `utterance` sorts first (50, 70, then 100), then the track with
  // microphone before system, then the sequence. That is why m9 comes before s2 although 9 is
  // greater than 2.
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, std::string>>{
                     {1, "first"}, {3, "three again"}, {9, "m9"}, {2, "s2 new"}, {5, "s5"}}));
  for (const char* other : {"A", "AB"}) {
    auto rows = f.store->utterances(other).value();
    ASSERT_EQ(rows.size(), 1u) << other;
    EXPECT_EQ(rows[0].id.meeting_id, other);
  }
  // A meeting without rows and an empty id both read as an empty list, not as an error.
  EXPECT_TRUE(f.store->utterances(id_at(77)).value().empty());
  EXPECT_TRUE(f.store->utterances("").value().empty());
}

// A row whose own id is not its key (a copy written back by hand, an older writer):
// the rows leave key order, take their ids' places, and the later of two rows with one
// id wins.
TEST(UtteranceRows, ARowUnderAnotherKeyTakesItsOwnIdsPlace) {
  TempDir dir;
  const std::string id = id_at(1);
  {
    // The inner block closes this store before `put_raw` writes to the same folder, as one process
    // must not have an LMDB environment open twice.
    auto store = open_store(dir.path());
    ASSERT_TRUE(store->write_utterance_batch({utterance(id, 1, kStoreMic, {0, 10}, "one", {}, 10),
                                              utterance(id, 2, kStoreMic, {0, 10}, "two", {}, 20),
                                              utterance(id, 4, kStoreMic, {0, 10}, "four", {}, 40)}));
  }
  // Key 3 now holds a row that calls itself 1, while key 1 still holds "one". Key 3 is read later,
  // so "one again" wins, and its 30 puts it between "two" (20) and "four" (40).
  put_raw(dir.path(), "utterances", LmdbMeetingStore::meeting_row_key(id, 3),
          encode_row(utterance(id, 1, kStoreMic, {0, 10}, "one again", {}, 30)).value());
  // Key 9 comes last in key order, but its row carries 5 as its time and so has to come out first.
  put_raw(dir.path(), "utterances", LmdbMeetingStore::meeting_row_key(id, 9),
          encode_row(utterance(id, 5, kStoreMic, {0, 10}, "five", {}, 5)).value());
  auto store = open_store(dir.path());
  std::vector<std::pair<uint64_t, std::string>> got;
  for (const auto& u : rows_in(*store, id)) got.emplace_back(u.id.seq, u.text);
  EXPECT_EQ(got,
            (std::vector<std::pair<uint64_t, std::string>>{{5, "five"}, {2, "two"}, {1, "one again"}, {4, "four"}}));
}

TEST(UtteranceRows, ABatchWithARowThatCannotBeWrittenStoresNone) {
  TranscriptFixture f;
  f.write_rows(1);
  Utterance bad = f.row_of(3);
  bad.text = "caf\xc3";  // cut inside a letter: the row would never read again
  // The good row stands before the bad one, so a store that committed row by row would leave row 2
  // behind. The count of 1 below shows that it didn't.
  auto refused = f.store->write_utterance_batch({f.row_of(2), bad});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "could not (de)serialize a meeting row: the text of utterance " + f.id + ":3 is not valid UTF-8");
  EXPECT_EQ(rows_in(*f.store, f.id).size(), 1u);
}

TEST(UtteranceRows, AnUndecodableRowFailsTheWholeRead) {
  TempDir dir;
  const std::string id = id_at(1);
  {
    auto store = open_store(dir.path());
    ASSERT_TRUE(store->write_utterance_batch({utterance(id, 1, kStoreMic, {0, 10}, "ok")}));
  }
  // Valid JSON with a readable id but no `track`, so the failure comes from decoding the row and
  // not from parsing the text.
  put_raw(dir.path(), "utterances", LmdbMeetingStore::meeting_row_key(id, 2), R"({"id":{"meeting_id":"x","seq":2}})");
  auto store = open_store(dir.path());
  auto rows = store->utterances(id);
  ASSERT_FALSE(rows);
  // `rfind` with position 0 can match only at the start, which makes this a prefix test; what
  // follows the field name in the message is left open.
  EXPECT_EQ(rows.error().to_string().rfind("could not (de)serialize a meeting row: missing field `track`", 0), 0u)
      << rows.error().to_string();
  // Loading a set fails too, so a writer can't plan revisions on part of a meeting.
  EXPECT_FALSE(store->load_set(id));
}

// The lines a view reads are `utterances`' lines, in their order, each without its raw
// text: rows in the writer's form, in another member order, under another key, and
// a row that fails the read fails both alike.
TEST(UtteranceRows, ShownLinesAreTheLinesWithoutTheirRawTexts) {
  TempDir dir;
  const std::string id = id_at(1);
  {
    auto store = open_store(dir.path());
    Utterance said = utterance(id, 1, kStoreMic, {0, 10}, "One.", {}, 10);
    said.raw_text = "one";
    ASSERT_TRUE(store->write_utterance_batch({said, utterance(id, 4, kStoreSys, {0, 10}, "four", {}, 40)}));
  }
  std::string reordered = encode_row(utterance(id, 2, kStoreSys, {0, 10}, "Two.", {}, 20)).value();
  // The replaced text is 23 characters long (13 for the revision member, 10 for the epoch member),
  // and so is the new one. Only the order changes, not the values. If the encoder stopped writing
  // this text, `find` would give npos and `replace` would throw.
  reordered.replace(reordered.find(R"("revision":0,"epoch":0,)"), 23, R"("epoch":0,"revision":0,)");
  put_raw(dir.path(), "utterances", LmdbMeetingStore::meeting_row_key(id, 2), reordered);
  put_raw(dir.path(), "utterances", LmdbMeetingStore::meeting_row_key(id, 9),
          encode_row(utterance(id, 3, kStoreMic, {0, 10}, "three", {}, 30)).value());
  {
    auto store = open_store(dir.path());
    std::vector<Utterance> want = rows_in(*store, id);
    ASSERT_EQ(want.size(), 4u);
    // Proves that the full read does carry the raw text; otherwise clearing it below would hide a
    // row that never had one.
    EXPECT_EQ(want[0].raw_text, "one");
    for (Utterance& u : want) u.raw_text.clear();
    // The qualified call skips virtual dispatch and runs the base class's own version, so both
    // ways of making the shown lines are held to the same result.
    for (auto shown : {store->shown_utterances(id), store->MeetingStore::shown_utterances(id)}) {
      ASSERT_TRUE(shown) << shown.error().to_string();
      EXPECT_EQ(*shown, want);
    }
  }
  put_raw(dir.path(), "utterances", LmdbMeetingStore::meeting_row_key(id, 5), R"({"id":{"meeting_id":"x","seq":5}})");
  auto store = open_store(dir.path());
  auto all = store->utterances(id);
  auto shown = store->shown_utterances(id);
  ASSERT_FALSE(all);
  ASSERT_FALSE(shown);
  // Comparing the two messages, not just the two failures, makes both reads report the same row
  // for the same reason.
  EXPECT_EQ(shown.error().to_string(), all.error().to_string());
}

TEST(LoadSet, ResumesTheCounterPastRowsAndRevisionParts) {
  TranscriptFixture f;
  // A meeting without rows starts its ids at 1.
  EXPECT_EQ(f.load().ids.peek(), 1u);
  f.write_rows(41);
  UtteranceSet set = f.load();
  EXPECT_EQ(set.ids.peek(), 42u);
  EXPECT_EQ(set.index.size(), 41u);
  // A revision whose part names 57; the set itself is unchanged, so only the revision
  // row is stored.
  Revision named = span(kStoreSys, 3, {3000, 4000}, "sys-0");
  named.meeting_id = f.id;
  named.revision = 1;
  // No row has id 57; only this part names it. The counter must still pass it, or a later cut
  // could hand out an id that a stored revision already uses for something else.
  named.parts = {{{f.id, 57}, {0, 1}, {0, 1}}};
  ASSERT_TRUE(f.store->apply_revisions(set, {named}));
  EXPECT_EQ(f.stored_revision(3), 0u);
  EXPECT_EQ(f.revision_keys(), (std::vector<std::pair<uint64_t, uint32_t>>{{3, 1}}));
  // The largest row is 41 and the largest part 57, so the next id is 57 + 1 = 58.
  EXPECT_EQ(f.load().ids.peek(), 58u);
}

TEST(ApplyRevisions, StoresChangesRemovalsAndRevisionRowsTogether) {
  TranscriptFixture f;
  f.write_rows(4);
  // An empty list stores nothing, whatever the set holds.
  UtteranceSet set = f.load();
  // Row 2 is now changed in the set but not in the store, so the empty list that follows has
  // something it could wrongly store.
  const auto revs = TranscriptFixture::give(set, 2, "sys-4");
  ASSERT_EQ(revs.size(), 1u);
  ASSERT_TRUE(f.store->apply_revisions(set, {}));
  EXPECT_EQ(f.stored_revision(2), 0u);
  EXPECT_TRUE(f.revision_keys().empty());
  // The same set is still accepted, because the call with the empty list moved nothing in the
  // store.
  ASSERT_TRUE(f.store->apply_revisions(set, revs));
  EXPECT_EQ(f.stored_revision(2), 1u);
  EXPECT_EQ(f.revision_keys(), (std::vector<std::pair<uint64_t, uint32_t>>{{2, 1}}));

  // A repair over rows 3 and 4 keeps 3 and removes 4; both revision rows are stored.
  set = f.load();
  RevisionPlan plan;
  // The range spans rows 3 and 4 exactly. Row 3 takes the joined text and row 4 goes.
  ASSERT_TRUE(plan.apply(set, repair(kStoreSys, 3, {3000, 5000}, "joined"), {}));
  ASSERT_TRUE(f.store->apply_revisions(set, plan.revisions));
  std::vector<std::pair<uint64_t, std::string>> got;
  for (const auto& u : rows_in(*f.store, f.id)) got.emplace_back(u.id.seq, u.text);
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, std::string>>{{1, "words 1"}, {2, "words 2"}, {3, "joined"}}));
  // Row 4 keeps its revision row although its utterance is gone, so the removal stays on record.
  EXPECT_EQ(f.revision_keys(), (std::vector<std::pair<uint64_t, uint32_t>>{{2, 1}, {3, 1}, {4, 1}}));
  // The same set again finds the rows it wrote moved.
  auto again = f.store->apply_revisions(set, plan.revisions);
  // A successful write doesn't bring the set up to date: it still expects rows 3 and 4 as they
  // were loaded. To write again, a caller has to load again.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "meeting " + f.id + " moved under this writer: rows [3, 4]");
}

// Runs each case on a fresh store with two sets loaded from the same rows. The first writer
// commits, then the second is refused with the list of rows that changed under it, and nothing of
// its own work is kept.
TEST(ApplyRevisions, RefusesExactlyTheRowsAnotherWriterMoved) {
  struct Case {
    const char* what;
    // The other writer's change, committed after both sets were loaded.
    std::function<void(TranscriptFixture&, UtteranceSet&)> other;
    // This writer's change on its own set.
    std::function<std::vector<Revision>(UtteranceSet&)> mine;
    // The expected list as the error message prints it, brackets included.
    std::string rows;
  };
  const Case cases[] = {
      {"row 12 raised elsewhere",
       [](TranscriptFixture& f, UtteranceSet& s) {
         ASSERT_TRUE(f.store->apply_revisions(s, TranscriptFixture::give(s, 12, "sys-1")));
       },
       [](UtteranceSet& s) {
         // Row 13 is free of conflict, so it must not be named, yet its change is refused along
         // with that of row 12.
         auto a = TranscriptFixture::give(s, 13, "sys-2");
         auto b = TranscriptFixture::give(s, 12, "sys-2");
         a.insert(a.end(), b.begin(), b.end());
         return a;
       },
       "[12]"},
      {"both add seq 40",
       [](TranscriptFixture& f, UtteranceSet& s) {
         RevisionPlan p;
         // The store holds rows 1 to 39, so the piece cut from row 5 takes id 40.
         ASSERT_TRUE(p.apply(s, cut(kStoreSys, 5, {2}, 0, CutBy::Turn), {}));
         ASSERT_TRUE(f.store->apply_revisions(s, p.revisions));
       },
       [](UtteranceSet& s) {
         RevisionPlan p;
         // This set's counter also stands at 40. Rows 5 and 6 don't clash; the two new rows do, so
         // an id expected to be free has to be checked as well.
         EXPECT_TRUE(p.apply(s, cut(kStoreSys, 6, {2}, 0, CutBy::Turn), {}));
         return p.revisions;
       },
       "[40]"},
      {"dropped row 7 changed elsewhere",
       [](TranscriptFixture& f, UtteranceSet& s) {
         ASSERT_TRUE(f.store->apply_revisions(s, TranscriptFixture::give(s, 7, "sys-1")));
       },
       [](UtteranceSet& s) {
         RevisionPlan p;
         // The repair keeps row 6 and drops row 7. Dropping a row counts as writing it: removing
         // row 7 unchecked would lose the other writer's speaker.
         EXPECT_TRUE(p.apply(s, repair(kStoreSys, 6, {6000, 8000}, "six and seven"), {}));
         return p.revisions;
       },
       "[7]"},
      {"dropped row 7 gone elsewhere",
       [](TranscriptFixture& f, UtteranceSet& s) {
         RevisionPlan p;
         ASSERT_TRUE(p.apply(s, repair(kStoreSys, 7, {7000, 9000}, "seven and eight"), {}));
         ASSERT_TRUE(f.store->apply_revisions(s, p.revisions));
         RevisionPlan q;  // row 7 survived that repair: now drop it
         // The first commit made `s` out of date, so the second repair needs a set loaded after
         // it.
         UtteranceSet again = f.load();
         ASSERT_TRUE(q.apply(again, repair(kStoreSys, 1, {1000, 8000}, "all"), {}));
         ASSERT_TRUE(f.store->apply_revisions(again, q.revisions));
       },
       [](UtteranceSet& s) {
         RevisionPlan p;
         // This writer changes row 6 and drops row 7, and by now both are gone from the store. An
         // absent row counts as moved just like a changed one.
         EXPECT_TRUE(p.apply(s, repair(kStoreSys, 6, {6000, 8000}, "six and seven"), {}));
         return p.revisions;
       },
       "[6, 7]"},
      {"moved rows once, ascending",
       [](TranscriptFixture& f, UtteranceSet& s) {
         auto a = TranscriptFixture::give(s, 7, "sys-1");
         auto b = TranscriptFixture::give(s, 3, "sys-1");
         a.insert(a.end(), b.begin(), b.end());
         ASSERT_TRUE(f.store->apply_revisions(s, a));
       },
       [](UtteranceSet& s) {
         // Row 7 changed (found first, among the set's rows), row 3 dropped (found after).
         auto a = TranscriptFixture::give(s, 7, "sys-2");
         RevisionPlan p;
         // The range covers rows 2 and 3, so row 2 changes and row 3 goes. Row 2 is missing from
         // the expected list because the other writer left it alone.
         EXPECT_TRUE(p.apply(s, repair(kStoreSys, 2, {2000, 4000}, "two and three"), {}));
         a.insert(a.end(), p.revisions.begin(), p.revisions.end());
         return a;
       },
       "[3, 7]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TranscriptFixture f;
    f.write_rows(39);
    UtteranceSet theirs = f.load();
    // Both sets have to be loaded before the other writer commits; loaded afterwards, this one
    // would be current and its write would succeed.
    UtteranceSet mine = f.load();
    c.other(f, theirs);
    // Taken after the other writer's commit, so the comparison below singles out what the refused
    // call did.
    const auto rows_before = f.store->utterances(f.id).value();
    const auto revisions_before = f.store->revisions(f.id).value();
    auto refused = f.store->apply_revisions(mine, c.mine(mine));
    ASSERT_FALSE(refused);
    // The kind tells a caller that its set is out of date, as opposed to a storage failure.
    EXPECT_EQ(refused.error().kind(), MeetingStoreError::Kind::Moved);
    EXPECT_EQ(refused.error().to_string(), "meeting " + f.id + " moved under this writer: rows " + c.rows);
    // Nothing at all was stored.
    EXPECT_EQ(f.store->utterances(f.id).value(), rows_before);
    EXPECT_EQ(f.store->revisions(f.id).value(), revisions_before);
  }
}

TEST(ApplyRevisions, RevisionRowsKeysAndMeetingIds) {
  TranscriptFixture f;
  f.write_rows(5);
  UtteranceSet set = f.load();
  std::vector<Revision> list;
  // Given out of order, with 10 before 2 under the same seq. Keys sorted as plain decimal text
  // would put 10 first; the expected list wants 2 before 10.
  for (auto [seq, number] : {std::pair<uint64_t, uint32_t>{5, 10}, {4, 3}, {5, 2}, {4, 1}}) {
    Revision r = span(kStoreSys, seq, {0, 1}, "sys-0");  // an empty meeting id: the set's meeting
    r.revision = number;
    list.push_back(r);
  }
  ASSERT_TRUE(f.store->apply_revisions(set, list));
  EXPECT_EQ(f.revision_keys(), (std::vector<std::pair<uint64_t, uint32_t>>{{4, 1}, {4, 3}, {5, 2}, {5, 10}}));
  for (const auto& r : revisions_in(*f.store, f.id)) EXPECT_EQ(r.meeting_id, f.id);
  EXPECT_TRUE(f.store->revisions(id_at(2)).value().empty());
}

TEST(ApplyRevisions, ADifferingRevisionUnderAStoredKeyKeepsTheStoredRowAndWarns) {
  TranscriptFixture f;
  f.write_rows(2);
  // Two revisions whose seq names none of their targets: both are numbered 0 under seq 99.
  for (auto [seq, speaker] : {std::pair<uint64_t, const char*>{1, "sys-1"}, {2, "sys-2"}}) {
    // One capture for each pass, so the second pass counts only its own warnings.
    log::ScopedCapture capture;
    UtteranceSet set = f.load();
    RevisionPlan plan;
    // The range picks the row (pass 1 covers row 1, pass 2 row 2), while 99 matches neither. The
    // plan therefore gives a revision under the changed row's own seq and another under key (99,
    // 0), where the two passes collide.
    ASSERT_TRUE(plan.apply(set, span(kStoreSys, 99, {1000 * seq, 1000 * seq + 1000}, speaker), {}));
    ASSERT_TRUE(f.store->apply_revisions(set, plan.revisions));
    auto warned =
        capture->events_with("a revision row is already stored under this key and differs; the stored row is kept");
    if (seq == 1) {
      EXPECT_TRUE(warned.empty());
      continue;
    }
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    // A text field is captured with its quotes, the numbers without.
    EXPECT_EQ(warned[0].field("meeting_id"), "\"" + f.id + "\"");
    EXPECT_EQ(warned[0].field("seq"), "99");
    EXPECT_EQ(warned[0].field("revision"), "0");
  }
  auto revs = f.store->revisions(f.id).value();
  EXPECT_EQ(f.revision_keys(), (std::vector<std::pair<uint64_t, uint32_t>>{{1, 1}, {2, 1}, {99, 0}}));
  // Revisions come in key order, so the last one is that of seq 99, and it still names the first
  // pass's speaker.
  EXPECT_EQ(std::get<SpeakerSpan>(revs.back().kind).speaker, "sys-1");
  EXPECT_EQ(f.stored_revision(2), 1u);  // the second pass's utterance change is stored
}

TEST(ApplyRevisions, TwoWritersFromOneLoadOneCommitsTheOtherReloads) {
  TranscriptFixture f;
  f.write_rows(8);
  // Both threads copy this one load, so each expects row 5 at revision 0.
  const UtteranceSet loaded = f.load();
  std::barrier both(2);
  std::vector<Status<MeetingStoreError>> first(2);
  auto writer = [&](int who) {
    UtteranceSet set = loaded;
    const auto revs = TranscriptFixture::give(set, 5, "sys-" + std::to_string(who));
    // Holds each thread until both have their change ready, so neither can load or plan after the
    // other has committed.
    both.arrive_and_wait();
    // Each thread writes only its own element, and the main thread reads them after the joins, so
    // no lock is needed.
    first[who] = f.store->apply_revisions(set, revs);
    if (first[who]) return;
    // The refused writer does what a real one must: load the current rows, plan again, then apply.
    // Its change becomes revision 2 on top of the winner's 1.
    UtteranceSet fresh = f.load();
    EXPECT_TRUE(f.store->apply_revisions(fresh, TranscriptFixture::give(fresh, 5, "sys-" + std::to_string(who))));
  };
  std::thread a(writer, 0);
  std::thread b(writer, 1);
  a.join();
  b.join();
  // Exactly one of the two first attempts succeeded; which one is left to the scheduler.
  ASSERT_NE(bool(first[0]), bool(first[1]));
  const auto& refused = first[0] ? first[1] : first[0];
  EXPECT_EQ(refused.error().to_string(), "meeting " + f.id + " moved under this writer: rows [5]");
  EXPECT_EQ(f.stored_revision(5), 2u);
  EXPECT_EQ(f.revision_keys(), (std::vector<std::pair<uint64_t, uint32_t>>{{5, 1}, {5, 2}}));
}

TEST(GapRows, NumberOrderReplacementAndMeetingsThatShareAPrefix) {
  TempDir dir;
  auto store = open_store(dir.path());
  const std::string id = id_at(1);
  auto gap = [](GapKind kind, uint64_t at) {
    return GapEvent{kStoreMic, kind, {at, at + 200}, true, {{at, at + 10}}, at * 2};
  };
  // Written as 3, 1, 2 but read back as 1, 2, 3: the number decides the order.
  ASSERT_TRUE(store->write_gaps(
      id, {{3, gap(GapKind::Silent, 300)}, {1, gap(GapKind::Silent, 100)}, {2, gap(GapKind::Silent, 200)}}));
  // Number 2 is already stored, so this replaces that gap and leaves 1 and 3 alone.
  ASSERT_TRUE(store->write_gaps(id, {{2, gap(GapKind::Paused, 200)}}));
  ASSERT_TRUE(store->write_gaps("A", {{1, gap(GapKind::CaptureLoss, 1)}}));
  ASSERT_TRUE(store->write_gaps("AB", {{1, gap(GapKind::ConsumerLoss, 2)}}));
  // An empty list is accepted and doesn't clear the gaps already stored.
  ASSERT_TRUE(store->write_gaps(id, {}));
  EXPECT_EQ(store->gaps(id).value(),
            (std::vector<GapEvent>{gap(GapKind::Silent, 100), gap(GapKind::Paused, 200), gap(GapKind::Silent, 300)}));
  EXPECT_EQ(store->gaps("A").value(), std::vector<GapEvent>{gap(GapKind::CaptureLoss, 1)});
  EXPECT_EQ(store->gaps("AB").value(), std::vector<GapEvent>{gap(GapKind::ConsumerLoss, 2)});
  EXPECT_TRUE(store->gaps(id_at(2)).value().empty());
}

// The child: writes batches of 64 utterances tagged "batch {b}" and gives each batch
// to a speaker, writing "{b} written" / "{b} revised" on descriptor 3 after each
// commit. Does nothing unless started by the test below.
constexpr const char* kTranscriptChildEnv = "DRAVO_TRANSCRIPT_CRASH_WRITER";
// Shared by the child, which writes batches of this size, and the parent, which takes any other
// size for a torn commit.
constexpr uint64_t kBatch = 64;

TEST(TranscriptCrash, ChildWriter) {
  const char* path = std::getenv(kTranscriptChildEnv);
  if (!path) GTEST_SKIP() << "runs only as the child of AKilledWriterLeavesWholeBatches";
  auto store = LmdbMeetingStore::open(path);
  // Each failing step exits with its own code, from 3 to 8, so the code alone tells which step
  // failed.
  if (!store) std::_Exit(3);
  const std::string id = id_at(1);
  auto report = [](uint64_t b, const char* what) {
    const std::string line = std::to_string(b) + " " + what + "\n";
    // A direct `write` has no buffer in the process, so a line once reported isn't lost when the
    // child is killed.
    if (::write(3, line.data(), line.size()) < 0) std::_Exit(5);
  };
  for (uint64_t b = 1;; ++b) {
    std::vector<Utterance> batch;
    // Batch 1 takes sequences 1 to 64, batch 2 starts at (2 - 1) * 64 + 1 = 65. No number is
    // skipped, which the parent's last id check needs.
    const uint64_t first = (b - 1) * kBatch + 1;
    for (uint64_t seq = first; seq < first + kBatch; ++seq)
      batch.push_back(utterance(id, seq, kStoreSys, {1000 * seq, 1000 * seq + 1000}, "batch " + std::to_string(b)));
    if (!(*store)->write_utterance_batch(batch)) std::_Exit(4);
    report(b, "written");
    auto set = (*store)->load_set(id);
    if (!set) std::_Exit(6);
    RevisionPlan plan;
    // Covers the whole batch: for batch 1 the range [1000, 65000) ends where row 64 ends, so one
    // span revises 64 rows in a single commit.
    if (!plan.apply(
            *set, span(kStoreSys, first, {1000 * first, 1000 * (first + kBatch)}, "sys-" + std::to_string(b % 5)), {}))
      std::_Exit(7);
    if (!(*store)->apply_revisions(*set, plan.revisions)) std::_Exit(8);
    report(b, "revised");
  }
}

TEST(TranscriptCrash, AKilledWriterLeavesWholeBatches) {
  TempDir dir;
  lmdb::testing::ReportingChild writer("TranscriptCrash.ChildWriter", kTranscriptChildEnv, dir.path().string());
  std::map<uint64_t, std::string> reported;  // batch → its last reported step
  // Waits for 12 batches and then for a last line saying "written", so the kill comes after a
  // batch was stored and before its revision was reported.
  while (reported.size() < 12 || reported.rbegin()->second != "written") {
    const std::string line = writer.read_line();
    ASSERT_FALSE(line.empty()) << "the writer stopped early";
    // `stoull` stops at the space, so it reads the batch number alone. A later "revised"
    // overwrites "written".
    reported[std::stoull(line)] = line.substr(line.find(' ') + 1);
  }
  ASSERT_TRUE(writer.kill_now());

  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  const std::string id = id_at(1);
  std::map<uint64_t, std::vector<const Utterance*>> batches;
  const auto rows = rows_in(*store, id);
  // Skips the six characters of "batch " to get the number. The map points into `rows`, which
  // therefore has to stay unchanged.
  for (const auto& u : rows) batches[std::stoull(u.text.substr(6))].push_back(&u);
  std::map<uint64_t, uint32_t> revision_rows;  // seq → its revision rows
  for (const auto& r : revisions_in(*store, id)) ++revision_rows[r.seq];
  for (const auto& [b, step] : reported) ASSERT_TRUE(batches.count(b)) << "reported batch " << b << " is missing";
  // Goes over the stored batches, not the reported ones, since the child may have committed one
  // more before it died without reporting it.
  for (const auto& [b, members] : batches) {
    ASSERT_EQ(members.size(), kBatch) << "batch " << b << " is partial";
    // A batch is revised whole or not at all, its rows together with its revision rows.
    const uint32_t revision = members.front()->revision;
    for (const Utterance* u : members) {
      EXPECT_EQ(u->revision, revision) << "batch " << b;
      // A seq without revision rows gives 0 from the map, which matches an unrevised row. After
      // one revision both sides are 1.
      EXPECT_EQ(revision_rows[u->id.seq], revision) << "batch " << b;
      EXPECT_EQ(u->attribution.kind, revision ? Attribution::Kind::Attributed : Attribution::Kind::Provisional);
    }
    // Only a reported "revised" fixes the outcome. After "written" either state is right, because
    // the revision may have committed just before the kill.
    if (reported.count(b) && reported.at(b) == "revised") {
      EXPECT_EQ(revision, 1u) << "batch " << b;
    }
  }

  // The store revises on.
  UtteranceSet set = store->load_set(id).value();
  // Sequences run from 1 without holes, so the next id is one more than the number of rows.
  EXPECT_EQ(set.ids.peek(), rows.size() + 1);
  RevisionPlan plan;
  ASSERT_TRUE(plan.apply(set, span(kStoreSys, 1, {1000, 2000}, "sys-9", true), {}));
  ASSERT_TRUE(store->apply_revisions(set, plan.revisions));
  EXPECT_EQ(rows_in(*store, id).front().attribution, Attribution::corrected("sys-9", true));
}

}  // namespace
}  // namespace dravo::meeting
