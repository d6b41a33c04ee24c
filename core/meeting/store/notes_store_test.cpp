/*
 * Exercises the notes, action item and trace rows of an LMDB-backed meeting store through its
 * public calls, and through raw bytes planted beneath it. The tests build their own `StoreFixture`
 * on a temporary directory, so no stored state passes from one to another. Stored rows that the
 * normal calls would not produce are written while the store is closed and then read after it
 * reopens. Refused writes are checked twice: by the error they return and by rereading the rows
 * that had to stay as they were. Two tests start a second thread to check that concurrent
 * read-and-write calls on one meeting do not lose each other's result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/notes_codec.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting/store/trace_codec.h"

namespace dravo::meeting {
namespace {

using lmdb::testing::TempDir;
using namespace meeting::testing;

// The values besides id and title are fixed, so two records built from the same arguments compare
// equal and a test can rebuild its expected value instead of keeping it.
NotesRecord notes_of(const std::string& id, const std::string& title = "Weekly") {
  return NotesRecord{id, title, "short", "long", "v3", "qwen3", 1700000000000, 2};
}

// Starts as an unedited candidate with no assignee, evidence or due date. Tests that expect
// another state set it on the copy they get back.
ActionItem item_of(const std::string& id, uint64_t seq, std::string text = "do it") {
  ActionItem a;
  a.meeting_id = id;
  a.seq = seq;
  a.text = std::move(text);
  a.state = ActionItemState::Candidate;
  return a;
}

// Member order matters: `store` is initialised from `dir`, and being declared later it is
// destroyed first, so the database closes before its directory goes. No meeting row exists until
// `add_meeting` runs, which the tests of refused writes rely on.
struct StoreFixture {
  TempDir dir;
  std::unique_ptr<LmdbMeetingStore> store = open_store(dir.path());
  std::string id = id_at(5);

  // ASSERT macros return from the function they stand in, so a failed insert is recorded as a test
  // failure but ends only this helper.
  void add_meeting() { ASSERT_TRUE(store->insert_meeting(row(id, 1000))); }
  // A failed read is recorded as a test failure before the empty list is returned, so a test that
  // expects no items cannot pass on a read error.
  std::vector<ActionItem> items() {
    auto list = store->action_items(id);
    EXPECT_TRUE(list) << list.error().to_string();
    return list ? std::move(*list) : std::vector<ActionItem>{};
  }
  std::vector<uint64_t> seqs() {
    std::vector<uint64_t> out;
    for (const auto& a : items()) out.push_back(a.seq);
    return out;
  }
  // Closes the store, writes raw bytes under `key` of `table`, and opens it again.
  void put_stored(const char* table, const std::string& key, const std::string& bytes) {
    // LMDB does not allow one environment to be open twice in a process, so the store gives up its
    // handle before the raw write.
    store.reset();
    put_raw(dir.path(), table, key, bytes);
    store = open_store(dir.path());
  }
};

TEST(NotesRows, ReadingFillsDefaultsAndNamesAMissingTitle) {
  StoreFixture f;
  // The outer layer is the call's result and the inner one the row: a missing row is a successful
  // read of nothing, not an error.
  EXPECT_EQ(*f.store->notes(f.id), std::nullopt);
  f.put_stored("notes", f.id,
               R"({"meeting_id":"m","title":"T","prompt_version":"v1","model_id":"x","written_at_ms":5,"extra":[1]})");
  auto n = f.store->notes(f.id);
  ASSERT_TRUE(n) << n.error().to_string();
  // The key is the fixture's id while the stored `meeting_id` is "m", and the record comes back
  // with "m": reading does not check one against the other. The unknown `extra` is ignored, the
  // two absent texts read as empty and the absent last number as 0.
  EXPECT_EQ(**n, (NotesRecord{"m", "T", "", "", "v1", "x", 5, 0}));
  f.put_stored("notes", f.id, R"({"meeting_id":"m","prompt_version":"v1","model_id":"x","written_at_ms":5})");
  auto bad = f.store->notes(f.id);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), MeetingStoreError::Kind::Row);
  EXPECT_NE(bad.error().to_string().find("missing field `title`"), std::string::npos) << bad.error().to_string();
}

TEST(NotesRows, InsertKeysByTheRecordAndReplaceByTheArgument) {
  StoreFixture f;
  f.add_meeting();
  const std::string other = id_at(6);
  // No meeting row exists for `other`, and the insert still succeeds; the replace calls are the
  // ones that require it.
  ASSERT_TRUE(f.store->insert_notes(notes_of(other)));
  EXPECT_EQ(*f.store->notes(other), notes_of(other));
  // The record names `other` but lands under the first argument. Equality below includes
  // `meeting_id`, so it also shows that the field is not rewritten to match the key.
  ASSERT_TRUE(f.store->replace_notes(f.id, notes_of(other)));
  EXPECT_EQ(*f.store->notes(f.id), notes_of(other));
}

TEST(NotesRows, ReplaceNotesAndItemsReplacesBothAndMarksTheMeetingWritten) {
  StoreFixture f;
  f.add_meeting();
  // The three sets share no number: {1, 9}, then {2, 3}, then {4}. A replace that only overwrote
  // matching keys would leave earlier items behind, so reading exactly {4} shows that the
  // meeting's whole set is cleared first.
  ASSERT_TRUE(f.store->insert_action_items({item_of(f.id, 1), item_of(f.id, 9)}));
  ASSERT_TRUE(f.store->replace_notes_and_items(f.id, notes_of(f.id, "first"), {item_of(f.id, 2), item_of(f.id, 3)}));
  ASSERT_TRUE(f.store->replace_notes_and_items(f.id, notes_of(f.id, "second"), {item_of(f.id, 4)}));
  EXPECT_EQ(f.seqs(), (std::vector<uint64_t>{4}));
  EXPECT_EQ((*f.store->notes(f.id))->title, "second");
  EXPECT_EQ((*f.store->meeting(f.id))->notes, NotesState::Written);

  // An empty list is a real replacement, not a request to leave the items alone.
  ASSERT_TRUE(f.store->replace_notes_and_items(f.id, notes_of(f.id), {}));
  EXPECT_TRUE(f.items().empty());
}

TEST(NotesRows, ReplaceNotesWithNoneRemovesTheRowKeepsTheItemsAndMarksWritten) {
  StoreFixture f;
  f.add_meeting();
  ASSERT_TRUE(f.store->insert_notes(notes_of(f.id)));
  ASSERT_TRUE(f.store->insert_action_items({item_of(f.id, 1)}));
  // Removing the notes counts as a finished write too, so `NotesState::Written` does not promise
  // that a notes row can be read.
  ASSERT_TRUE(f.store->replace_notes(f.id, std::nullopt));
  EXPECT_EQ(*f.store->notes(f.id), std::nullopt);
  EXPECT_EQ(f.seqs(), (std::vector<uint64_t>{1}));
  EXPECT_EQ((*f.store->meeting(f.id))->notes, NotesState::Written);
}

// A notes pass that ends after the meeting was deleted must leave nothing behind.
TEST(NotesRows, WithoutAMeetingRowNothingIsWritten) {
  StoreFixture f;
  for (bool keep_items : {false, true}) {
    // Both forms of replace run against the same store, which works because the first refusal must
    // leave it as empty as it began.
    auto r = keep_items ? f.store->replace_notes(f.id, notes_of(f.id))
                        : f.store->replace_notes_and_items(f.id, notes_of(f.id), {item_of(f.id, 1)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), MeetingStoreError::Kind::NoMeeting);
    EXPECT_EQ(*f.store->notes(f.id), std::nullopt);
    EXPECT_TRUE(f.items().empty());
    EXPECT_EQ(*f.store->meeting(f.id), std::nullopt);
  }
}

TEST(NotesRows, AnUndecodableMeetingRowFailsTheReplaceWithNothingChanged) {
  StoreFixture f;
  f.add_meeting();
  ASSERT_TRUE(f.store->insert_notes(notes_of(f.id, "old")));
  ASSERT_TRUE(f.store->insert_action_items({item_of(f.id, 1)}));
  // The row exists but lacks fields, so the replace must report a row error rather than
  // `NoMeeting`. Notes and items can still be read afterwards, since those reads do not depend on
  // the meeting row decoding.
  f.put_stored("meetings", f.id, R"({"id":"broken"})");
  auto r = f.store->replace_notes_and_items(f.id, notes_of(f.id, "new"), {item_of(f.id, 2)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MeetingStoreError::Kind::Row);
  EXPECT_EQ((*f.store->notes(f.id))->title, "old");
  EXPECT_EQ(f.seqs(), (std::vector<uint64_t>{1}));
}

TEST(ActionItems, AppendTrimsNumbersAndRefusesEmptyText) {
  // A new number is one above the largest stored, and gaps are not filled: {2, 3, 7} gives 8. An
  // empty list and {0} both give 1. Trimming covers Unicode spaces such as U+3000 at both ends,
  // but keeps the line break inside "buy\n milk".
  const struct {
    std::vector<uint64_t> stored;
    std::string text;
    std::optional<uint64_t> seq;  // none: refused
    std::string stored_text;
  } cases[] = {
      {{}, "  buy\n milk \t", 1, "buy\n milk"},          {{2, 3, 7}, "call", 8, "call"}, {{0}, "call", 1, "call"},
      {{}, " \t\n\u00a0\u2003\u3000", std::nullopt, ""}, {{5}, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    std::vector<ActionItem> stored;
    for (uint64_t s : c.stored) stored.push_back(item_of(f.id, s));
    // Some cases pass an empty list here, so inserting nothing must succeed as well.
    ASSERT_TRUE(f.store->insert_action_items(stored));
    auto r = f.store->append_action_item(f.id, c.text);
    if (!c.seq) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), "an action item needs text to say what it is");
      EXPECT_EQ(f.seqs(), c.stored);
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    ActionItem want = item_of(f.id, *c.seq, c.stored_text);
    // An appended item is already confirmed and marked edited, unlike the candidates that
    // `item_of` builds.
    want.state = ActionItemState::Confirmed;
    want.edited = true;
    EXPECT_EQ(*r, want);
    // Items read in number order, so the one just appended, having the highest number, is last.
    EXPECT_EQ(f.items().back(), want);
  }
}

TEST(ActionItems, TheLargestNumberTakenIsRefusedAndKeepsItsItem) {
  StoreFixture f;
  // One above this value would wrap to 0 in unsigned arithmetic, so the append has to refuse
  // instead of computing the next number.
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  ASSERT_TRUE(f.store->insert_action_items({item_of(f.id, top, "last")}));
  auto r = f.store->append_action_item(f.id, "more");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MeetingStoreError::Kind::Storage);
  EXPECT_EQ(r.error().text(), "meeting " + f.id + " has no action item number left");
  EXPECT_EQ(f.items(), (std::vector<ActionItem>{item_of(f.id, top, "last")}));
}

TEST(ActionItems, RowsRoundTripAndRefuseWhatTheFormRefuses) {
  StoreFixture f;
  ActionItem a = item_of(f.id, 3);
  a.said_by = UtteranceRef{{f.id, 7}, {0, 5}};
  a.evidence = {*a.said_by, UtteranceRef{{f.id, 8}, {2, 4}}};
  a.due = "Friday";
  a.flagged = "no owner";
  a.state = ActionItemState::Done;
  a.edited = true;
  ActionItem b = item_of(f.id, 1);
  b.assignee = Assignee{Assignee::Kind::Text, {}, "Ana"};
  ActionItem c = item_of(f.id, 2);
  c.assignee = Assignee{Assignee::Kind::Speaker, Attribution::attributed("sys-1"), ""};
  // Inserted as 3, 1, 2, 2 to separate reading order from insertion order, with both items
  // numbered 2 in the same batch.
  ASSERT_TRUE(f.store->insert_action_items({a, b, c, item_of(f.id, 2, "first of two")}));
  // The later of two items under one key stays; items read in seq order.
  EXPECT_EQ(f.items(), (std::vector<ActionItem>{b, item_of(f.id, 2, "first of two"), a}));
  // A later insert under a taken key overwrites the row just as a duplicate inside one batch does;
  // index 1 is the item numbered 2.
  ASSERT_TRUE(f.store->insert_action_items({c}));
  EXPECT_EQ(f.items()[1], c);

  // Pins the exact stored text: absent optional values are written as null instead of being left
  // out, and the field order is fixed.
  EXPECT_EQ(*encode_row(b),
            R"({"meeting_id":")" + f.id +
                R"(","seq":1,"text":"do it","said_by":null,"assignee":{"text":"Ana"},"evidence":[],"due":null,)"
                R"("flagged":null,"state":"candidate","edited":false})");
  // Reading is looser than writing: optional fields may be missing or null and unknown keys are
  // skipped. `evidence` and `state` must be present, the state must be a known word, and an
  // assignee must be an object, not a bare string.
  const struct {
    std::string text;
    bool reads;
  } stored[] = {
      {R"({"meeting_id":"m","seq":1,"text":"t","evidence":[],"state":"done"})", true},
      {R"({"meeting_id":"m","seq":1,"text":"t","evidence":[],"state":"done","assignee":null,"x":{}})", true},
      {R"({"meeting_id":"m","seq":1,"text":"t","evidence":[],"state":"done","assignee":{"speaker":{"attributed":"sys-1"}}})",
       true},
      {R"({"meeting_id":"m","seq":1,"text":"t","evidence":[],"state":"finished"})", false},
      {R"({"meeting_id":"m","seq":1,"text":"t","evidence":[],"state":"done","assignee":"text"})", false},
      {R"({"meeting_id":"m","seq":1,"text":"t","state":"done"})", false},
      {R"({"meeting_id":"m","seq":1,"text":"t","evidence":[]})", false},
  };
  for (const auto& s : stored) {
    auto r = decode_action_item_row(s.text);
    EXPECT_EQ(bool(r), s.reads) << s.text;
    if (r) {
      // None of the readable rows carries `edited`, so this checks that its absence reads as
      // false.
      EXPECT_FALSE(r->edited);
    } else {
      EXPECT_EQ(r.error().kind(), MeetingStoreError::Kind::Row);
    }
  }
}

TEST(ActionItems, ABatchWithAnItemThatCannotBeWrittenStoresNone) {
  StoreFixture f;
  // The byte 0xff cannot occur in UTF-8, so the third item fails to encode. The two good items
  // ahead of it show that the batch is all or nothing.
  auto r = f.store->insert_action_items({item_of(f.id, 1), item_of(f.id, 2), item_of(f.id, 3, "bad \xff text")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MeetingStoreError::Kind::Row);
  EXPECT_TRUE(f.items().empty());
}

TEST(ActionItems, UpdateChangesOneItemInPlaceAndAnswersNoneWhenItIsGone) {
  StoreFixture f;
  ASSERT_TRUE(f.store->insert_action_items({item_of(f.id, 1), item_of(f.id, 2)}));
  auto r = f.store->update_action_item(f.id, 2, [](ActionItem& a) {
    a.state = ActionItemState::Done;
    a.edited = true;
    a.seq = 99;  // the key fields stay as stored
  });
  ASSERT_TRUE(r) << r.error().to_string();
  // The first check covers the call itself, this one that the item was found; the two are separate
  // outcomes.
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->seq, 2u);
  EXPECT_EQ(f.items()[1], **r);
  // A number with no item is a success holding none, and the callback's change must not create a
  // row: the numbers stay {1, 2}.
  auto gone = f.store->update_action_item(f.id, 5, [](ActionItem& a) { a.text = "never"; });
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_EQ(f.seqs(), (std::vector<uint64_t>{1, 2}));
}

// An edit racing a notes pass: the edit either changes the old item before the pass
// replaces it, or finds it gone; an old item never comes back among the new ones.
TEST(ActionItems, AnUpdateRacingAReplaceNeverBringsBackAnOldItem) {
  StoreFixture f;
  f.add_meeting();
  for (int round = 0; round < 50; ++round) {
    // Old and new items share number 1, so an edit that wrote back a stale copy after the replace
    // would overwrite "new" and show up as "old".
    ASSERT_TRUE(f.store->replace_notes_and_items(f.id, std::nullopt, {item_of(f.id, 1, "old")}));
    std::atomic<bool> go{false};
    // The thread spins until `go` is set, which brings the two store calls close together. Its
    // result is dropped and `edited` is left unchecked, because both depend on which call wins.
    std::thread editor([&] {
      while (!go) std::this_thread::yield();
      (void)f.store->update_action_item(f.id, 1, [](ActionItem& a) { a.edited = true; });
    });
    go = true;
    ASSERT_TRUE(f.store->replace_notes_and_items(f.id, std::nullopt, {item_of(f.id, 1, "new")}));
    // Joined before the read, so the edit has finished whichever way the race went, and before
    // `go`, which the thread uses by reference, leaves scope.
    editor.join();
    const auto items = f.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "new");
  }
}

TEST(TraceRows, EachSetKeepsTheOtherHalf) {
  StoreFixture f;
  EXPECT_EQ(*f.store->traces(f.id), std::nullopt);
  MeetingNotesReport report;
  report.state = NotesState::Written;
  report.wall_ms = 10;
  ASSERT_TRUE(f.store->set_notes_report(f.id, report));
  EXPECT_EQ(**f.store->traces(f.id), (MeetingTraces{std::nullopt, report}));
  MeetingTrace trace;
  trace.gaps = 3;
  ASSERT_TRUE(f.store->set_meeting_trace(f.id, trace));
  // Setting the same half twice replaces it, so the final row holds 4 gaps and the report from the
  // earlier call.
  trace.gaps = 4;
  ASSERT_TRUE(f.store->set_meeting_trace(f.id, trace));
  EXPECT_EQ(**f.store->traces(f.id), (MeetingTraces{trace, report}));
}

TEST(TraceRows, AStoredRowWithOneKeyOrNoneReadsAndIsCompleted) {
  StoreFixture f;
  f.put_stored("traces", f.id, "{}");
  EXPECT_EQ(**f.store->traces(f.id), MeetingTraces{});
  MeetingTrace trace;
  // Cuts the 13 characters `,"notes":null` out of an encoded row, leaving only the meeting half.
  // Should the encoder stop writing that text, `find` returns npos and `replace` throws, so the
  // test cannot pass on an uncut row.
  f.put_stored("traces", f.id, *encode_row(MeetingTraces{trace, std::nullopt}).map([](std::string s) {
    return s.replace(s.find(",\"notes\":null"), 13, "");
  }));
  MeetingNotesReport report;
  ASSERT_TRUE(f.store->set_notes_report(f.id, report));
  EXPECT_EQ(**f.store->traces(f.id), (MeetingTraces{trace, report}));
}

TEST(TraceRows, AnUndecodableRowFailsAllThreeAndKeepsItsBytes) {
  StoreFixture f;
  // Valid JSON whose meeting half lacks its fields. Each setter has to decode the row to preserve
  // the other half, so both fail rather than overwrite bytes they cannot read.
  const std::string bytes = R"({"meeting":{"event":"meeting_complete"},"notes":null})";
  f.put_stored("traces", f.id, bytes);
  EXPECT_FALSE(f.store->traces(f.id));
  EXPECT_FALSE(f.store->set_meeting_trace(f.id, MeetingTrace{}));
  EXPECT_FALSE(f.store->set_notes_report(f.id, MeetingNotesReport{}));
  // Closed so that the same database file can be opened directly below, bypassing the row decoder
  // that would reject these bytes.
  f.store.reset();
  lmdb::EnvOptions o;
  o.tables = {{"traces", "", ""}};
  o.checker = [](const std::filesystem::path&) { return std::nullopt; };
  auto env = lmdb::Env::open(f.dir.path() / kMeetingStoreFile, o);
  ASSERT_TRUE(env);
  // LMDB values point into mapped memory that is valid only during the transaction, hence the copy
  // into a string. A missing row becomes an empty string, which the final comparison rejects.
  auto stored = (*env)->read<std::string, lmdb::LmdbError>(
      [&](lmdb::Txn& txn) -> lmdb::LmdbResult<std::string> {
        auto v = txn.get((*env)->table("traces"), f.id);
        if (!v) return Err(v.error());
        return std::string(v->value_or(""));
      },
      [](lmdb::LmdbError e) { return e; });
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, bytes);
}

TEST(TraceRows, TwoThreadsSettingTheTwoHalvesLeaveBoth) {
  StoreFixture f;
  for (uint64_t round = 0; round < 50; ++round) {
    // A fresh id each round means neither half exists at the start, so both threads compete to
    // create the row as well as to complete it. A lost update would leave one half missing.
    const std::string id = id_at(100 + round);
    MeetingTrace trace;
    trace.gaps = static_cast<uint32_t>(round);
    MeetingNotesReport report;
    report.wall_ms = round;
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go) std::this_thread::yield();
      EXPECT_TRUE(f.store->set_notes_report(id, report));
    });
    go = true;
    EXPECT_TRUE(f.store->set_meeting_trace(id, trace));
    other.join();
    EXPECT_EQ(**f.store->traces(id), (MeetingTraces{trace, report}));
  }
}

}  // namespace
}  // namespace dravo::meeting
