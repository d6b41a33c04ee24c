/*
 * Runs the meeting queries against an LMDB store opened in a temporary directory, so what is
 * checked is the result of writing rows and reading them back. A test builds its own fixture, adds
 * meetings at chosen start times, attaches items, speakers, notes or utterances to the returned
 * ids, and then queries. Start times decide the expected order, since results come newest first.
 * The cursor parser and the speaker order rule are checked by tables of cases without a store.
 */
#include "core/meeting/store/query.h"

#include <gtest/gtest.h>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::query {
namespace {

using lmdb::testing::TempDir;
using meeting::testing::id_at;
using meeting::testing::open_store;
using meeting::testing::put_raw;

ActionItem item(const std::string& id, uint64_t seq, ActionItemState state, std::optional<Assignee> who = {}) {
  ActionItem a;
  a.meeting_id = id;
  a.seq = seq;
  a.text = "item " + std::to_string(seq);
  a.state = state;
  a.assignee = std::move(who);
  return a;
}

// The text member stays empty, because an assignee of kind Speaker is identified by its
// attribution alone.
Assignee speaker(Attribution a) { return Assignee{Assignee::Kind::Speaker, std::move(a), {}}; }

// Members are destroyed in reverse order, so the store closes before its directory goes away. Keep
// `dir` declared ahead of `store`: opening the store also needs the path to exist by then.
struct QueryFixture {
  TempDir dir;
  std::unique_ptr<LmdbMeetingStore> store = open_store(dir.path());

  // A meeting started at `start` ms, its id made from the same instant and `n`.
  std::string add(uint64_t start, std::optional<std::string> project = {}, std::vector<std::string> tags = {},
                  uint64_t n = 1) {
    MeetingRecord r;
    // The id depends on nothing but `start` and `n`, so two meetings with the same start need
    // different values of `n` or they would share an id.
    r.id = Ulid::from_parts(start, n, 2).value().to_string();
    r.started_at_unix_ms = start;
    r.filing.project = std::move(project);
    r.filing.tags = std::move(tags);
    EXPECT_TRUE(store->insert_meeting(r));
    return r.id;
  }
  // ASSERT_TRUE returns from this helper and not from the test that called it, so a failed insert
  // is reported and the test body still goes on.
  void items(std::vector<ActionItem> list) { ASSERT_TRUE(store->insert_action_items(list)); }

  std::vector<std::string> ids(const MeetingPage& page) {
    std::vector<std::string> out;
    for (const auto& s : page.items) out.push_back(s.meeting.id);
    return out;
  }
  MeetingPage page(MeetingQuery q) {
    // A failed query is recorded as a test failure and turned into an empty page, which lets
    // callers use the result without checking it again.
    auto p = list(*store, q);
    EXPECT_TRUE(p) << p.error().to_string();
    return p ? std::move(*p) : MeetingPage{};
  }
};

// With 60 meetings stored there are more rows than the largest page, so the served count shows the
// clamp and not a shortage of rows: a limit of 0 serves 1 and a limit of 80 serves 50.
TEST(MeetingList, PageSizeIsClampedToOneToFifty) {
  QueryFixture f;
  for (uint64_t i = 0; i < 60; ++i) f.add(1000 + i);
  struct Case {
    uint64_t limit;
    size_t served;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{50, 50}, Case{80, 50}}) {
    MeetingQuery q;
    q.limit = c.limit;
    EXPECT_EQ(f.page(q).items.size(), c.served) << c.limit;
  }
}

// Exactly one full page and one row more are the two sides of the boundary: 50 matches give no
// cursor, 51 give a cursor and a second page of one.
TEST(MeetingList, CursorMarksTheLastOfAFullPageOnlyWhenMoreFollow) {
  for (size_t matching : {size_t{50}, size_t{51}}) {
    QueryFixture f;
    std::vector<std::string> newest_first;
    // Each later meeting starts 7 ms after the one before, so inserting at the front keeps the
    // list in the order the query should return.
    for (uint64_t i = 0; i < matching; ++i) newest_first.insert(newest_first.begin(), f.add(10'000 + i * 7));
    // Its start of 5 places it after all the matches. In the round with 50 matches a row still
    // follows the page, but it fails the filter, so `next` must stay empty.
    f.add(5, "Other");  // never matches the filter

    MeetingQuery q;
    q.project = ProjectFilter::unfiled();
    MeetingPage first = f.page(q);
    ASSERT_EQ(first.items.size(), 50u);
    EXPECT_EQ(f.ids(first), std::vector<std::string>(newest_first.begin(), newest_first.begin() + 50));
    if (matching == 50) {
      EXPECT_FALSE(first.next);
      continue;
    }
    ASSERT_TRUE(first.next);
    // Index 49 is the meeting added with i = 1, which started at 10007. The cursor names this last
    // served row, and the next page begins after it with the one left over, started at 10000.
    EXPECT_EQ(*first.next, (Cursor{first.items.back().meeting.started_at_unix_ms, newest_first[49]}));
    q.cursor = first.next;
    MeetingPage second = f.page(q);
    EXPECT_EQ(f.ids(second), std::vector<std::string>{newest_first[50]});
    EXPECT_FALSE(second.next);
  }
}

// Both meetings at 5000 differ in the id alone, and the greater id leads. A cursor holding just
// the time could not stop between them without skipping or repeating one.
TEST(MeetingList, EqualStartsPutTheGreaterIdFirstAndACursorBetweenThemContinues) {
  QueryFixture f;
  const std::string low = f.add(5000, {}, {}, 1);
  const std::string high = f.add(5000, {}, {}, 9);
  const std::string older = f.add(4000);
  MeetingQuery q;
  EXPECT_EQ(f.ids(f.page(q)), (std::vector<std::string>{high, low, older}));
  // The cursor is exclusive: `high` itself is left out, while `low` with the same start still
  // follows.
  q.cursor = Cursor{5000, high};
  EXPECT_EQ(f.ids(f.page(q)), (std::vector<std::string>{low, older}));
  // The cursor is a value: the meeting it names may be gone.
  ASSERT_TRUE(f.store->delete_meeting(high));
  EXPECT_EQ(f.ids(f.page(q)), (std::vector<std::string>{low, older}));
  // This position lies before the oldest start of 4000, so nothing is left to serve. The query
  // succeeds with an empty page and no cursor.
  q.cursor = Cursor{1, "0"};
  MeetingPage past = f.page(q);
  EXPECT_TRUE(past.items.empty());
  EXPECT_FALSE(past.next);
}

// The first dash ends the number and the rest is the id, dashes included: "0-a-b-c" gives 0 and
// "a-b-c". Signs, spaces, letters among the digits and an empty part on either side are refused.
// 18446744073709551615 is the largest 64-bit value and decodes; one more overflows and gives
// nullopt instead of wrapping to 0.
TEST(Cursors, DecodeOnlyDigitsADashAndAnId) {
  struct Case {
    const char* text;
    std::optional<Cursor> want;
  };
  const Case cases[] = {
      {"1700000000000-01HZZ", Cursor{1700000000000, "01HZZ"}},
      {"0-a-b-c", Cursor{0, "a-b-c"}},
      {"18446744073709551615-x", Cursor{18446744073709551615ull, "x"}},
      {"-x", std::nullopt},
      {"+1-x", std::nullopt},
      {" 1-x", std::nullopt},
      {"1a-x", std::nullopt},
      {"1-", std::nullopt},
      {"18446744073709551616-x", std::nullopt},
      {"12345", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Cursor::decode(c.text), c.want) << c.text;
  EXPECT_EQ((Cursor{42, "a-b"}).to_string(), "42-a-b");
}

// Letter case is ignored but the whole name has to match, so "Apoll" finds nothing. An unfiled
// meeting can still be found by its tag, and a project and a tag given together must both hold.
TEST(MeetingList, ProjectAndTagFiltersIgnoreLetterCase) {
  QueryFixture f;
  const std::string apollo = f.add(3000, "Apollo", {"Budget"});
  const std::string lower = f.add(2000, "apollo", {"hiring"});
  const std::string unfiled = f.add(1000, {}, {"BUDGET"});
  struct Case {
    ProjectFilter project;
    std::optional<std::string> tag;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {ProjectFilter::any(), {}, {apollo, lower, unfiled}},
      {ProjectFilter::named("APOLLO"), {}, {apollo, lower}},
      {ProjectFilter::named("Apoll"), {}, {}},
      {ProjectFilter::unfiled(), {}, {unfiled}},
      {ProjectFilter::any(), "budget", {apollo, unfiled}},
      {ProjectFilter::named("apollo"), "Budget", {apollo}},
  };
  for (const Case& c : cases) {
    MeetingQuery q;
    q.project = c.project;
    q.tag = c.tag;
    EXPECT_EQ(f.ids(f.page(q)), c.want) << c.project.name << " / " << c.tag.value_or("-");
  }
}

TEST(MeetingList, OpenItemsOnlyKeepsMeetingsWithAnOpenItemAndReadsTheirSpeakers) {
  QueryFixture f;
  const std::string closed = f.add(4000);
  const std::string none = f.add(3000);
  const std::string open = f.add(2000);
  // `closed` has rows but none open, and `none` has no rows at all; both must drop out. In `open`
  // the Confirmed item is enough to keep the meeting.
  f.items({item(closed, 1, ActionItemState::Done), item(closed, 2, ActionItemState::Rejected),
           item(open, 1, ActionItemState::Done), item(open, 2, ActionItemState::Confirmed)});
  ASSERT_TRUE(f.store->insert_speakers({SpeakerAssignment::for_track(open, SpoolTrack::Microphone)}));

  MeetingQuery q;
  MeetingPage all = f.page(q);
  EXPECT_EQ(f.ids(all), (std::vector<std::string>{closed, none, open}));
  EXPECT_TRUE(all.items[2].speakers.empty());  // speaker rows only under open_items_only

  q.open_items_only = true;
  MeetingPage page = f.page(q);
  ASSERT_EQ(f.ids(page), std::vector<std::string>{open});
  EXPECT_EQ(page.items[0].action_items.size(), 2u);  // closed items stay in the summary
  EXPECT_EQ(page.items[0].speakers.size(), 1u);
  // Neither item has an assignee, so there is no speaker to label and the order stays empty.
  EXPECT_TRUE(page.items[0].speaker_order.ids().empty());
}

// The assignee sys-4 has no speaker row to name it, so its label has to come from the order of
// first speech. sys-7 speaks first and sys-4 second, which gives place 2 although 4 is the smaller
// number.
TEST(MeetingList, AnItemOnlyTheSpeakerOrderCanLabelReadsTheUtterances) {
  QueryFixture f;
  const std::string id = f.add(1000);
  f.items({item(id, 1, ActionItemState::Candidate, speaker(Attribution::attributed("sys-4")))});
  using meeting::testing::utterance;
  ASSERT_TRUE(f.store->write_utterance_batch(
      {utterance(id, 1, SpoolTrack::System, {0, 16000}, "first", Attribution::attributed("sys-7")),
       utterance(id, 2, SpoolTrack::System, {16000, 32000}, "second", Attribution::attributed("sys-4"))}));
  MeetingQuery q;
  q.open_items_only = true;
  MeetingPage page = f.page(q);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].speaker_order.place("sys-4"), 2u);
}

// The need arises when an open item is assigned to a system speaker that no row names. Each other
// case removes one of these conditions and expects false.
TEST(SpeakerOrderNeed, OnlyOpenItemsOfUnnamedSystemSpeakersNeedIt) {
  const std::string m = "m";
  SpeakerAssignment named_row = SpeakerAssignment::for_track(m, SpoolTrack::System);
  named_row.display_name = "Ana";
  // Copied from the named row and then stripped of its display name, so the link is the one thing
  // left that can supply a name. A merely suggested link is enough.
  SpeakerAssignment linked_row = named_row;
  linked_row.display_name.reset();
  linked_row.link = PersonLink{"p1", "Bo", LinkBand::Suggested};
  SpeakerAssignment bare_row = SpeakerAssignment::for_track(m, SpoolTrack::System);
  struct Case {
    const char* what;
    ActionItem item;
    std::vector<SpeakerAssignment> rows;
    bool want;
  };
  const Case cases[] = {
      {"attributed, no rows",
       item(m, 1, ActionItemState::Candidate, speaker(Attribution::attributed("sys-0"))),
       {},
       true},
      {"corrected, bare row",
       item(m, 1, ActionItemState::Confirmed, speaker(Attribution::corrected("sys-0", true))),
       {bare_row},
       true},
      {"named row",
       item(m, 1, ActionItemState::Candidate, speaker(Attribution::attributed("sys-0"))),
       {named_row},
       false},
      {"linked row",
       item(m, 1, ActionItemState::Candidate, speaker(Attribution::attributed("sys-0"))),
       {linked_row},
       false},
      {"closed item", item(m, 1, ActionItemState::Done, speaker(Attribution::attributed("sys-0"))), {}, false},
      {"mic", item(m, 1, ActionItemState::Candidate, speaker(Attribution::attributed("mic"))), {}, false},
      {"placeholder",
       item(m, 1, ActionItemState::Candidate, speaker(Attribution::attributed("sys-4294967295"))),
       {},
       false},
      {"provisional",
       item(m, 1, ActionItemState::Candidate, speaker(Attribution::provisional(SpoolTrack::System))),
       {},
       false},
      {"text assignee", item(m, 1, ActionItemState::Candidate, Assignee{Assignee::Kind::Text, {}, "sys-0"}), {}, false},
      {"no assignee", item(m, 1, ActionItemState::Candidate), {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(needs_speaker_order({c.item}, c.rows), c.want) << c.what;
}

// The damaged row belongs to the oldest meeting, so a query reaches it last. The default query has
// to fail as a whole instead of returning the two good meetings, while a page of one stops before
// it.
TEST(MeetingList, AFailedReadEndsTheQueryWithTheStoreError) {
  QueryFixture f;
  f.add(3000);
  f.add(2000);
  const std::string bad = f.add(1000, "Apollo");
  // The store is closed before the raw write, since LMDB does not allow one environment to be open
  // twice in the same process.
  f.store.reset();
  put_raw(f.dir.path(), "action_items", LmdbMeetingStore::meeting_row_key(bad, 1), "{not json");
  f.store = open_store(f.dir.path());
  auto page = list(*f.store, MeetingQuery{});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind(), MeetingStoreError::Kind::Row);
  EXPECT_FALSE(projects(*f.store));
  MeetingQuery one;
  one.limit = 1;
  EXPECT_TRUE(list(*f.store, one)) << "rows past the page are never read";
}

// Both spellings of growth form one entry of 2 meetings with 2 open items, one from each; the Done
// item does not count. Budget shows 1 meeting and 0 open items because its item is Rejected. By
// plain byte order "Growth" would come before "budget", so this result also proves the lower-case
// sort.
TEST(Projects, OneEntryPerNameSpelledByTheNewestAndOrderedByLowerCase) {
  QueryFixture f;
  const std::string old_g = f.add(1000, "growth");
  const std::string new_g = f.add(3000, "Growth");
  const std::string b = f.add(2000, "budget");
  f.add(4000);  // unfiled: counted nowhere
  f.items({item(old_g, 1, ActionItemState::Candidate), item(old_g, 2, ActionItemState::Done),
           item(new_g, 1, ActionItemState::Confirmed), item(b, 1, ActionItemState::Rejected)});
  auto list = projects(*f.store);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, (std::vector<ProjectSummary>{{"budget", 1, 0}, {"Growth", 2, 2}}));

  auto in = project_meetings(*f.store, "GROWTH");
  ASSERT_TRUE(in);
  ASSERT_EQ(in->size(), 2u);
  EXPECT_EQ((*in)[0].id, new_g);
  EXPECT_EQ((*in)[1].id, old_g);
}

TEST(Projects, SeriesProjectIsTheNewestFiledMeetingOfThatSeriesAndCalendar) {
  QueryFixture f;
  // ASSERT_TRUE needs a function returning void, so this lambda must not return the id.
  auto with_invite = [&](uint64_t start, CalendarProvider p, std::string series, std::optional<std::string> project) {
    const std::string id = f.add(start, project);
    ASSERT_TRUE(f.store->update_meeting(id, [&](MeetingRecord& r) {
      r.invite = MeetingInvite{};
      r.invite->provider = p;
      r.invite->event_id = "e";
      r.invite->series_id = series;
    }));
  };
  with_invite(5000, CalendarProvider::Google, "S1", std::nullopt);  // newest, but unfiled
  with_invite(4000, CalendarProvider::Microsoft, "S1", "Other calendar");
  with_invite(3000, CalendarProvider::Google, "s1", "Other case");
  with_invite(2000, CalendarProvider::Google, "S1", "Apollo");
  with_invite(1000, CalendarProvider::Google, "S1", "Older");
  // Going from the newest, 5000 has no project, 4000 has another provider and 3000 differs in the
  // letter case of its series. 2000 is the first to fit, ahead of 1000.
  EXPECT_EQ(*series_project(*f.store, CalendarProvider::Google, "S1"), "Apollo");
  // Finding no match is a success that holds nullopt, not an error.
  EXPECT_EQ(*series_project(*f.store, CalendarProvider::Apple, "S1"), std::nullopt);
}

// Names that differ in letter case are merged, and the newest meeting still counted decides the
// spelling. Leaving out `only` removes "Solo" and "x", which no other meeting uses.
TEST(NamesInUse, OnePerNameNewestSpellingFirstLeavingOneMeetingOut) {
  QueryFixture f;
  const std::string only = f.add(4000, "Solo", {"x"});
  f.add(3000, "Apollo", {"Budget", "hiring"});
  f.add(2000, "APOLLO", {"budget", "Q3"});
  EXPECT_EQ(*project_names(*f.store, std::nullopt), (std::vector<std::string>{"Solo", "Apollo"}));
  EXPECT_EQ(*project_names(*f.store, only), std::vector<std::string>{"Apollo"});
  EXPECT_EQ(*tag_names_in_use(*f.store, only), (std::vector<std::string>{"Budget", "hiring", "Q3"}));
}

TEST(MeetingDocuments, ReadEverythingOrNothingForAnUnknownMeeting) {
  QueryFixture f;
  const std::string id = f.add(1000);
  f.items({item(id, 1, ActionItemState::Candidate)});
  ASSERT_TRUE(f.store->insert_notes(NotesRecord{id, "T", "short", "long", "v", "m", 1, 0}));
  ASSERT_TRUE(f.store->insert_speakers({SpeakerAssignment::for_track(id, SpoolTrack::Microphone)}));
  ASSERT_TRUE(
      f.store->write_utterance_batch({meeting::testing::utterance(id, 1, SpoolTrack::Microphone, {0, 1600}, "hello")}));
  auto doc = MeetingDocument::read(*f.store, id);
  // The result has two layers: the read may fail, and a read that succeeds may find no meeting.
  // Both must hold before the document is used.
  ASSERT_TRUE(doc && *doc);
  EXPECT_EQ((*doc)->meeting.id, id);
  EXPECT_EQ((*doc)->notes->title, "T");
  EXPECT_EQ((*doc)->action_items.size(), 1u);
  EXPECT_EQ((*doc)->speakers.size(), 1u);
  EXPECT_EQ((*doc)->utterances.size(), 1u);
  // An unknown id is therefore a successful read with an empty document.
  auto missing = MeetingDocument::read(*f.store, id_at(99));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace dravo::meeting::query
