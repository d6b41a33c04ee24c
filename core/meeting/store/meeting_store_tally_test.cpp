// The meeting list's one-snapshot read over real files: the kept line speakers must
// always say what reading every line says, through every kind of line write.
#include <gtest/gtest.h>

#include "core/base/lmdb/keys.h"
#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/meeting_store_tally.h"
#include "core/meeting/store/notes_codec.h"
#include "core/meeting/store/row_codec.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/revision.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

using lmdb::testing::TempDir;
using namespace meeting::testing;
constexpr auto Mic = SpoolTrack::Microphone;
constexpr auto Sys = SpoolTrack::System;

struct ListFixture {
  TempDir dir;
  std::unique_ptr<LmdbMeetingStore> store = open_store(dir.path());
  std::string a = id_at(1), b = id_at(2);

  Utterance line(const std::string& id, uint64_t seq, Attribution who, SpoolTrack track = Sys) const {
    return utterance(id, seq, track, {1000 * seq, 1000 * seq + 1000}, "words " + std::to_string(seq), std::move(who));
  }
  void fill() {
    ASSERT_TRUE(store->insert_meeting(row(a, 1000)));
    ASSERT_TRUE(store->insert_meeting(row(b, 2000)));
    ASSERT_TRUE(store->write_utterance_batch(
        {line(a, 1, Attribution::attributed("sys-0")), line(a, 2, Attribution::attributed("sys-0")),
         line(a, 3, Attribution::corrected("sys-1", true)), line(a, 4, Attribution::provisional(Mic), Mic),
         line(a, 5, Attribution::provisional(Sys)), line(a, 6, Attribution::attributed("sys-4294967295"))}));
    ASSERT_TRUE(store->insert_speakers({SpeakerAssignment::for_track(a, Mic), SpeakerAssignment::for_track(a, Sys)}));
    ASSERT_TRUE(store->insert_notes(NotesRecord{a, " Plan ", "t", "d", "meeting-summary/v3", "m", 5, 0}));
    ActionItem item;
    item.meeting_id = a;
    item.seq = 1;
    item.text = "Send it";
    ASSERT_TRUE(store->insert_action_items({item}));
  }
  void reopen() {
    store.reset();
    store = open_store(dir.path());
    ASSERT_TRUE(store);
  }
  // The snapshot read, which must equal the reads one by one.
  std::vector<ListedMeeting> listed() {
    auto one_by_one = store->MeetingStore::list_with_parts();
    auto snapshot = store->list_with_parts();
    EXPECT_TRUE(one_by_one) << one_by_one.error().to_string();
    EXPECT_TRUE(snapshot) << snapshot.error().to_string();
    if (!one_by_one || !snapshot) return {};
    EXPECT_EQ(*snapshot, *one_by_one);
    return *snapshot;
  }
};

// Who speaks a meeting's lines, read from the lines, is what their tally answers.
TEST(MeetingListRead, LineSpeakersOfTheLinesAreTheirTallys) {
  const auto to = [](const char* s) { return Attribution::attributed(s); };
  const std::vector<std::vector<Attribution>> cases = {
      {},
      {Attribution::provisional(Sys)},
      {Attribution::provisional(Mic), Attribution::provisional(Sys)},
      {to("sys-2"), to("sys-2"), to("sys-0"), to("sys-2"), Attribution::corrected("sys-0", true)},
      {to("mic"), Attribution::provisional(Mic), to("sys-10"), to("sys-9"), to("sys-10"), to("mic")},
  };
  for (const auto& who : cases) {
    std::vector<Utterance> lines;
    LineTally tally;
    for (const Attribution& a : who) {
      const SpoolTrack track = a.kind == Attribution::Kind::Provisional ? a.track : Sys;
      lines.push_back(utterance("m", lines.size() + 1, track, {0, 1}, "w", a));
      tally.add(lines.back().attribution);
    }
    EXPECT_EQ(LineSpeakers::of(lines), tally.speakers()) << who.size();
  }
}

TEST(MeetingListRead, EveryLineWriteKeepsTheLineSpeakersOfTheLines) {
  ListFixture f;
  f.fill();
  auto listed = f.listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].record.id, f.b);
  EXPECT_EQ(listed[0].lines, LineSpeakers{});
  EXPECT_EQ(listed[1].lines.lines, 6u);
  EXPECT_EQ(listed[1].lines.named, (std::vector<SpeakerId>{"sys-0", "sys-1", "sys-4294967295"}));
  EXPECT_TRUE(listed[1].lines.provisional_microphone);
  EXPECT_EQ(listed[1].speakers.size(), 2u);
  ASSERT_TRUE(listed[1].notes);
  EXPECT_EQ(listed[1].action_items.size(), 1u);

  // A line stored again under its id moves from one speaker to another: sys-0 keeps
  // its other line, the microphone line is no longer provisional.
  ASSERT_TRUE(f.store->write_utterance_batch(
      {f.line(f.a, 1, Attribution::attributed("sys-2")), f.line(f.a, 4, Attribution::attributed("mic"), Mic)}));
  listed = f.listed();
  EXPECT_EQ(listed[1].lines.named, (std::vector<SpeakerId>{"mic", "sys-0", "sys-1", "sys-2", "sys-4294967295"}));
  EXPECT_FALSE(listed[1].lines.provisional_microphone);

  // Revisions: line 2 goes to sys-2 (sys-0 speaks no more), a cut adds a line, a
  // repair over lines 5 and 6 removes line 6 (and with it the placeholder).
  auto loaded = f.store->load_set(f.a);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  UtteranceSet set = std::move(*loaded);
  RevisionPlan plan;
  ASSERT_TRUE(plan.apply(set, span(Sys, 2, {2000, 3000}, "sys-2", false, true), {}));
  ASSERT_TRUE(plan.apply(set, cut(Sys, 3, {3}, 0, CutBy::Person), {}));
  ASSERT_TRUE(plan.apply(set, repair(Sys, 5, {5000, 7000}, "joined"), {}));
  ASSERT_TRUE(f.store->apply_revisions(set, plan.revisions));
  listed = f.listed();
  EXPECT_EQ(listed[1].lines.lines, 6u);
  EXPECT_EQ(listed[1].lines.named, (std::vector<SpeakerId>{"mic", "sys-1", "sys-2"}));

  // What was kept survives a reopening, and a deleted meeting takes its row along.
  f.reopen();
  f.listed();
  ASSERT_TRUE(f.store->delete_meeting(f.a));
  ASSERT_TRUE(f.store->insert_meeting(row(f.a, 1000)));
  ASSERT_TRUE(f.store->write_utterance_batch({f.line(f.a, 1, Attribution::provisional(Sys))}));
  listed = f.listed();
  EXPECT_EQ(listed[1].lines.lines, 1u);
  EXPECT_TRUE(listed[1].lines.named.empty());
}

TEST(MeetingListRead, AFileWithoutLineSpeakersIsCountedAtTheOpening) {
  ListFixture f;
  f.fill();
  const auto before = f.listed();
  f.store.reset();
  put_raw(f.dir.path(), "line_speakers", f.a, "", /*remove=*/true);
  put_raw(f.dir.path(), "line_speakers", f.b, "", /*remove=*/true);
  log::ScopedCapture logs;
  f.store = open_store(f.dir.path());
  ASSERT_TRUE(f.store);
  const auto counted = logs->events_with("meeting line speakers counted from the lines");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].field("meetings"), "2");
  EXPECT_EQ(f.listed(), before);
  f.reopen();
  EXPECT_EQ(logs->events_with("meeting line speakers counted from the lines").size(), 1u) << "counted once";
}

// A line that does not decode: never a store that will not open; the list fails on it
// as the meeting's own line read does, until the line is stored again, and the kept
// row is never counted past a line it cannot read.
TEST(MeetingListRead, ALineThatDoesNotDecode) {
  ListFixture f;
  f.fill();
  f.store.reset();
  put_raw(f.dir.path(), "utterances", LmdbMeetingStore::meeting_row_key(f.a, 2), "{");
  put_raw(f.dir.path(), "line_speakers", f.a, "", /*remove=*/true);
  log::ScopedCapture logs;
  f.store = open_store(f.dir.path());
  ASSERT_TRUE(f.store);
  EXPECT_EQ(logs->events_with("a meeting's lines do not decode; the meeting list reads them whole").size(), 1u);
  auto failed = f.store->list_with_parts();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), MeetingStoreError::Kind::Row);

  // A new line leaves the meeting uncounted (its other lines are not known); storing
  // the broken line again mends the list.
  ASSERT_TRUE(f.store->write_utterance_batch({f.line(f.a, 9, Attribution::attributed("sys-7"))}));
  EXPECT_FALSE(f.store->list_with_parts());
  ASSERT_TRUE(f.store->write_utterance_batch({f.line(f.a, 2, Attribution::attributed("sys-0"))}));
  auto listed = f.listed();
  EXPECT_EQ(listed[1].lines.lines, 7u);
  f.reopen();
  EXPECT_EQ(f.listed(), listed);

  // A counted meeting whose line breaks underneath: storing that line again drops the
  // kept row instead of counting the line twice.
  f.store.reset();
  put_raw(f.dir.path(), "utterances", LmdbMeetingStore::meeting_row_key(f.a, 3), "[]");
  f.store = open_store(f.dir.path());
  ASSERT_TRUE(f.store->write_utterance_batch({f.line(f.a, 3, Attribution::attributed("sys-1"))}));
  EXPECT_EQ(f.listed()[1].lines.lines, 7u);
}

// The list reads only some members of the speaker, notes and action item rows; a row
// it reads in part still fails the list, with the same error, exactly when the
// meeting's own read of that row fails, and a row in another form still lists.
TEST(MeetingListRead, APartRowFailsTheListAsItsWholeReadFails) {
  ListFixture f;
  f.fill();
  const std::string notes = encode_row(f.store->notes(f.a).value().value()).value();
  const std::string item = encode_row(f.store->action_items(f.a).value().at(0)).value();
  const std::string mic = encode_row(f.store->speakers(f.a).value().at(0)).value();
  const std::string item_key = LmdbMeetingStore::meeting_row_key(f.a, 1);
  const std::string mic_key = LmdbMeetingStore::meeting_row_key(f.a, 0);
  auto with = [](std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  struct Case {
    std::string table;
    std::string bytes;
    bool lists;
  } cases[] = {
      {"notes", with(notes, R"("tldr":"t")", R"("tldr":1)"), false},
      {"notes", with(notes, R"("details":"d")", R"("details":"\ud800")"), false},
      {"notes", with(notes, R"("model_id":"m")", R"("model_id":null)"), false},
      {"notes", with(notes, R"({"meeting_id")", R"({"details":"e","meeting_id")"), false},
      {"notes", with(notes, R"("details":"d",)", "") + " ", true},
      {"notes", with(notes, R"("details":"d")", R"("details":"d\u0041")"), true},
      {"action_items", with(item, R"("text":"Send it")", R"("text":[])"), false},
      {"action_items", with(item, R"("due":null)", R"("due":3)"), false},
      {"speakers", with(mic, R"("display_name":null)", R"("display_name":true)"), false},
      {"speakers", with(mic, R"("display_name":null)", R"("display_name":"Me")"), true},
  };
  auto put = [&](const std::string& table, const std::string& bytes) {
    f.store.reset();
    put_raw(f.dir.path(), table.c_str(), table == "notes" ? f.a : table == "speakers" ? mic_key : item_key, bytes);
    f.store = open_store(f.dir.path());
  };
  for (const Case& c : cases) {
    put(c.table, c.bytes);
    std::optional<MeetingStoreError> whole;
    if (c.table == "notes") {
      if (auto r = f.store->notes(f.a); !r) whole = r.error();
    } else if (c.table == "speakers") {
      if (auto r = f.store->speakers(f.a); !r) whole = r.error();
    } else if (auto r = f.store->action_items(f.a); !r) {
      whole = r.error();
    }
    ASSERT_EQ(!whole, c.lists) << c.bytes;
    if (whole) {
      auto list = f.store->list_with_parts();
      ASSERT_FALSE(list) << c.bytes;
      EXPECT_EQ(list.error().to_string(), whole->to_string());
    } else {
      auto listed = f.listed();
      ASSERT_EQ(listed.size(), 2u) << c.bytes;
      EXPECT_EQ(listed[1].notes.value().title, " Plan ");
      EXPECT_EQ(listed[1].notes->details, "");
      EXPECT_EQ(listed[1].speakers.at(0).display_name, std::nullopt);
      EXPECT_EQ(listed[1].action_items.at(0).text, "");
    }
    put(c.table, c.table == "notes" ? notes : c.table == "speakers" ? mic : item);
  }
}

TEST(MeetingListRead, TheDecodableListingPassesOverABadRowInListOrder) {
  ListFixture f;
  const std::string c = id_at(3);
  ASSERT_TRUE(f.store->insert_meeting(row(f.a, 3000)));
  ASSERT_TRUE(f.store->insert_meeting(row(f.b, 2000)));
  ASSERT_TRUE(f.store->insert_meeting(row(c, 1000)));
  f.store.reset();
  put_raw(f.dir.path(), "meetings", f.b, "{");
  f.store = open_store(f.dir.path());
  ASSERT_FALSE(f.store->list_meetings());
  log::ScopedCapture logs;
  auto listed = f.store->list_decodable_meetings();
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::vector<std::string> ids;
  for (const auto& r : *listed) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{f.a, c}));
  const auto warned = logs->events_with("a meeting row does not decode; passing it over");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("key"), "\"" + f.b + "\"");
}

}  // namespace
}  // namespace dravo::meeting
