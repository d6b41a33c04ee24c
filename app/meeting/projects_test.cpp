/*
 * Exercises the project, description, invitation and folder export functions, most of them against
 * a real LMDB meeting store opened in a temporary directory. A test inserts meeting rows, calls
 * the function and compares the answer, then often reads the store or the folder back to see what
 * was really written. One fixture supplies the store and a builder of complete meetings; a second
 * builds on it to read stored meetings back as documents and to give them a folder beside the
 * store. Checks on plain text and JSON use no store.
 */
#include "app/meeting/projects.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/export/export.h"
#include "core/meeting/store/store_test_support.h"

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;
using dm::testing::id_at;
using dm::testing::open_store;
using lmdb::testing::TempDir;

// The count is of pieces, not bytes: repeat("é", 1000) gives 1000 characters but 2000 bytes in
// UTF-8, which is what the character limit cases need.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Joins n copies with single spaces and leaves none at the end, so the length is n times the word
// plus n - 1: words(149, "a") is 149 + 148 = 297 characters.
std::string words(size_t n, std::string_view word) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += word;
  }
  return out;
}

MeetingContextView view(std::string text, bool changed) {
  MeetingContextView v;
  v.text = std::move(text);
  v.changed = changed;
  return v;
}

// A set, because directory iteration has no fixed order. Links are listed under their own names,
// and subfolders are not entered.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Binary mode keeps line ends as stored, so a comparison is byte for byte. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MeetingFilingStore : public ::testing::Test {
 protected:
  // A complete meeting with an own title, filed under `project`.
  dm::MeetingRecord add(uint64_t start, std::optional<std::string> title = std::nullopt,
                        std::optional<std::string> project = std::nullopt) {
    // The id is derived from the start time, so meetings within one test need different starts to
    // be different rows.
    dm::MeetingRecord r = dm::testing::row(id_at(start), start);
    r.state = dm::MeetingState::complete();
    r.title = std::move(title);
    r.filing.project = std::move(project);
    EXPECT_TRUE(store->insert_meeting(r));
    return r;
  }
  // Members are built in this order and destroyed in reverse: the directory must exist before the
  // store opens inside it, and must outlive the store.
  TempDir dir;
  std::unique_ptr<dm::LmdbMeetingStore> store = open_store(dir.path() / "meetings");
};

TEST(MeetingContextRules, DescriptionsAreTrimmedAndLimitedWordsFirst) {
  const std::string words_sentence = "Keep the description to 150 words or fewer.";
  const std::string chars_sentence = "Keep the description to 1000 characters or fewer.";
  struct Case {
    const char* what;
    std::string text;
    Result<std::string, std::string> want;
  };
  // The 149 single letters with a space after each take 298 characters, which leaves 1000 - 298 =
  // 702 for the last word.
  const std::string exactly = words(149, "a") + " " + repeat("b", 1000 - 2 * 149);  // 150 words, 1000 characters
  // Where both limits are broken the word sentence is expected: 151 words of eight letters make
  // 1208 + 150 = 1358 characters. The two-byte case is 2000 bytes long and still accepted, so the
  // limit counts characters, and outer spaces are gone before counting.
  const Case cases[] = {
      {"trimmed", " \t plan the launch\n ", std::string("plan the launch")},
      {"inner runs kept", "one  two\nthree", std::string("one  two\nthree")},
      {"empty", "   ", std::string()},
      {"both limits reached exactly", exactly, exactly},
      {"151 short words", words(151, "a"), Err(words_sentence)},
      {"151 words over 1000 characters", words(151, "abcdefgh"), Err(words_sentence)},
      {"1001 characters of one word", repeat("x", 1001), Err(chars_sentence)},
      {"1000 two-byte characters", repeat("é", 1000), std::string(repeat("é", 1000))},
      {"spaces around do not count", "  " + repeat("x", 1000) + "  ", std::string(repeat("x", 1000))},
  };
  // The case name is added to a failure, and EXPECT lets the remaining cases run.
  for (const Case& c : cases) EXPECT_EQ(kept_context(c.text), c.want) << c.what;
}

TEST_F(MeetingFilingStore, SavingTheSameDescriptionKeepsItsRevisionAndANewOneMarksTheNotes) {
  const auto m = add(1'000);
  // The first description moves the revision to 1, yet the view says unchanged, since no notes
  // exist that could be out of date.
  auto first = write_meeting_context(*store, m.id, "Budget review");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, view("Budget review", false));
  EXPECT_EQ(store->meeting(m.id).value()->context.rev, 1u);

  // Notes that record revision 1 match the current description. Saving the same text keeps
  // revision 1 and the flag stays false; new text makes it 2 against the notes' 1, and the flag
  // turns true.
  dm::NotesRecord notes;
  notes.meeting_id = m.id;
  notes.title = "t";
  notes.context_rev = 1;
  ASSERT_TRUE(store->insert_notes(notes));
  EXPECT_EQ(write_meeting_context(*store, m.id, "Budget review").value(), view("Budget review", false));
  EXPECT_EQ(store->meeting(m.id).value()->context.rev, 1u);
  EXPECT_EQ(write_meeting_context(*store, m.id, "Budget and hiring").value(), view("Budget and hiring", true));
  EXPECT_EQ(store->meeting(m.id).value()->context.rev, 2u);

  // This id was never inserted, so the write has to fail with its own error kind and not create a
  // row.
  auto gone = write_meeting_context(*store, id_at(9), "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), dm::MeetingStoreError::Kind::NoMeeting);
  EXPECT_EQ(context_json(view("a\"b", true)), R"({"text":"a\"b","changed":true,"wordLimit":150,"charLimit":1000})");
}

TEST(MeetingSentences, FilingFailures) {
  const std::string live = id_at(5);

  using dm::filing::FilingError;
  using dm::filing::FilingRefusal;
  struct Case {
    FilingError error;
    std::string want;
  };
  // A refusal has a fixed sentence with its limit in it. A missing meeting takes the caller's
  // wording, here "MISSING", while a storage failure keeps the store's own reason behind the
  // general sentence.
  const Case cases[] = {
      {FilingError::refused(FilingRefusal::ProjectNameTooLong), "Keep a project name to 60 characters or fewer."},
      {FilingError::refused(FilingRefusal::EmptyTag), "Type a tag."},
      {FilingError::refused(FilingRefusal::TagTooLong), "Keep a tag to 32 characters or fewer."},
      {FilingError::refused(FilingRefusal::TooManyTags), "A meeting can have up to 10 tags."},
      {FilingError::store(dm::MeetingStoreError::no_meeting(live)), "MISSING"},
      {FilingError::store(dm::MeetingStoreError::storage("disk full")),
       "Could not read your meetings: " + dm::MeetingStoreError::storage("disk full").to_string()},
  };
  for (const Case& c : cases) EXPECT_EQ(projects::filing_error_text(c.error, "MISSING"), c.want);
}

TEST(InviteLinks, ViewsOfLinkedAndUnlinkedMeetings) {
  dm::MeetingRecord m = dm::testing::row(id_at(1), 1);
  m.title = "Weekly";
  // Without an invitation the fields are null even though the meeting has a title of its own.
  EXPECT_EQ(invite_json(invite_link(m)), R"({"choiceId":null,"title":null,"names":[]})");

  // The choice id joins provider, start and event id with slashes. The event id itself holds a
  // slash and comes last, so it is kept as it is. The attendee marked true is left out of the
  // names.
  dm::MeetingInvite invite;
  invite.provider = config::CalendarProvider::Microsoft;
  invite.start_ms = 1700000000000;
  invite.event_id = "ev/1";
  invite.attendees = {dm::InvitePerson{"Ana", "ana@example.com", false, dm::InviteResponse::Accepted},
                      dm::InvitePerson{"Me", "me@example.com", true, dm::InviteResponse::Accepted}};
  m.invite = invite;
  EXPECT_EQ(invite_json(invite_link(m)),
            R"({"choiceId":"microsoft/1700000000000/ev/1","title":"Weekly","names":["Ana"]})");
  // With neither a meeting title nor an invitation title, the view falls back to a fixed word.
  m.title.reset();
  EXPECT_EQ(invite_link(m)->title, "Meeting");
}

TEST_F(MeetingFilingStore, AnInvitationIsWrittenOnlyWhileTheMeetingRecords) {
  // The row keeps the state the builder gives it, unlike rows from add(), which are complete and
  // would refuse the invitation.
  dm::MeetingRecord live = dm::testing::row(id_at(10), 10);
  live.title = "Typed title";
  ASSERT_TRUE(store->insert_meeting(live));
  dm::MeetingInvite invite;
  invite.event_id = "e1";
  invite.title = "Planning";
  invite.description = "Agenda: budget";

  auto linked = write_invite(*store, live.id, invite);
  ASSERT_TRUE(linked) << linked.error().to_string();
  EXPECT_TRUE(linked->applied);
  // The invitation's title replaces the typed one, and its description fills the empty context,
  // which counts as revision 1.
  auto row = store->meeting(live.id).value().value();
  EXPECT_EQ(row.title, "Planning");
  EXPECT_EQ(row.context.text, "Agenda: budget");
  EXPECT_EQ(row.context.rev, 1u);
  ASSERT_TRUE(row.invite);
  EXPECT_EQ(row.invite->event_id, "e1");

  // A description already there stays; an invitation without a title leaves none.
  invite.title.reset();
  invite.description = "Other agenda";
  ASSERT_TRUE(write_invite(*store, live.id, invite).value().applied);
  row = store->meeting(live.id).value().value();
  EXPECT_EQ(row.title, std::nullopt);
  EXPECT_EQ(row.context.text, "Agenda: budget");
  EXPECT_EQ(row.context.rev, 1u);

  // Passing no invitation unlinks the one that was there, and this too is reported as applied.
  ASSERT_TRUE(write_invite(*store, live.id, std::nullopt).value().applied);
  EXPECT_EQ(store->meeting(live.id).value()->invite, std::nullopt);

  // A finished meeting is not an error: the call succeeds with applied false and the whole row is
  // unchanged. An unknown id, by contrast, is an error.
  const auto done = add(20, "Done");
  auto refused = write_invite(*store, done.id, invite);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->applied);
  EXPECT_EQ(store->meeting(done.id).value().value(), done);
  EXPECT_EQ(write_invite(*store, id_at(99), invite).error().kind(), dm::MeetingStoreError::Kind::NoMeeting);
}

TEST_F(MeetingFilingStore, ProjectRowsAndDocuments) {
  add(1, "one", "alpha");
  add(2, "two", "Beta");
  add(3, "three", "gamma");
  add(4, "four", "beta");
  add(5, "unfiled");
  // "Beta" and "beta" fall into one row of two meetings, spelled as in the later meeting. Rows
  // come in name order, and the meeting without a project adds none.
  auto rows = projects::project_rows(*store);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<projects::ProjectRow>{{"alpha", 1, 0}, {"beta", 2, 0}, {"gamma", 1, 0}}));
  // The largest 32-bit unsigned count must print in full and not turn negative.
  EXPECT_EQ(projects::project_rows_json({{"a", 1, 4294967295u}}),
            R"([{"name":"a","meetings":1,"openItems":4294967295}])");

  // The lookup ignores case too, and the later meeting comes first. A project without meetings
  // answers an error, not an empty list.
  auto beta = projects::project_documents(*store, "BETA");
  ASSERT_TRUE(beta) << beta.error();
  ASSERT_EQ(beta->size(), 2u);
  EXPECT_EQ((*beta)[0].meeting.title, "four");
  EXPECT_EQ((*beta)[1].meeting.title, "two");
  EXPECT_EQ(projects::project_documents(*store, "delta").error(), "No meetings are in that project.");
}

TEST_F(MeetingFilingStore, ANewMeetingStartsInTheDraftOrItsSeriesProject) {
  dm::MeetingRecord earlier = add(1, "standup", "Ops");
  dm::MeetingInvite series;
  series.event_id = "e";
  series.series_id = "s-1";
  earlier.invite = series;
  ASSERT_TRUE(store->insert_meeting(earlier));
  ASSERT_TRUE(store->update_meeting(earlier.id, [&](dm::MeetingRecord& r) { r.invite = series; }));

  // The copy keeps the event id "e" and changes the series id alone, so finding no project for it
  // shows that the series decides the match.
  dm::MeetingInvite other = series;
  other.series_id = "s-2";
  // A project in the draft wins over the series. Without one, the earlier meeting of the same
  // series supplies "Ops".
  EXPECT_EQ(projects::start_project(*store, std::string("Draft"), series), "Draft");
  EXPECT_EQ(projects::start_project(*store, std::nullopt, series), "Ops");
  EXPECT_EQ(projects::start_project(*store, std::nullopt, other), std::nullopt);
  EXPECT_EQ(projects::start_project(*store, std::nullopt, std::nullopt), std::nullopt);
}

class ProjectFolder : public MeetingFilingStore {
 protected:
  // Reads each meeting back from the store, in the order given. That order decides which of two
  // equal names stays without a number.
  std::vector<dm::query::MeetingDocument> documents(std::vector<dm::MeetingRecord> meetings) {
    std::vector<dm::query::MeetingDocument> out;
    for (const auto& m : meetings) out.push_back(dm::query::MeetingDocument::read(*store, m.id).value().value());
    return out;
  }
  // Creating a folder that already exists is no error, so a test may call this more than once.
  std::filesystem::path folder() {
    auto f = dir.path() / "export";
    std::filesystem::create_directories(f);
    return f;
  }
};

TEST_F(ProjectFolder, SameNamesGetNumberedAndNoFileIsReplaced) {
  // Two meetings in the same minute with the same title share one export name.
  const auto docs = documents({add(60'000, "X", "p"), add(61'000, "X", "p")});
  // Starts of 60 and 61 seconds fall in the same minute. Cutting three characters removes ".md",
  // so that the number can go before the extension.
  const std::string base = dm::markdown::export_file_name(docs[0].meeting, docs[0].notes);
  ASSERT_EQ(base, dm::markdown::export_file_name(docs[1].meeting, docs[1].notes));
  const std::string stem = base.substr(0, base.size() - 3);
  const auto out = folder();

  ASSERT_EQ(projects::write_project_folder(out, docs, false).value(), 2u);
  EXPECT_EQ(names_in(out), (std::set<std::string>{base, stem + " (2).md"}));
  // The first file's text is kept to prove, after the second export, that it was not overwritten.
  const std::string first = read_file(out / base);
  EXPECT_EQ(first, docs[0].markdown({false, true, true}));

  // A second export into the same folder continues at (3) and (4). It includes the transcript, so
  // its text differs from the first.
  ASSERT_EQ(projects::write_project_folder(out, docs, true).value(), 2u);
  EXPECT_EQ(names_in(out), (std::set<std::string>{base, stem + " (2).md", stem + " (3).md", stem + " (4).md"}));
  EXPECT_EQ(read_file(out / base), first);
  EXPECT_EQ(read_file(out / (stem + " (3).md")), docs[0].markdown({true, true, true}));
}

TEST_F(ProjectFolder, TitlesNeverLeaveTheFolderNorOutgrowAName) {
  // One title tries to climb out of the folder; the other is 600 bytes in UTF-8, beyond the 255
  // bytes checked below.
  const auto docs = documents({add(1, "../a/b", "p"), add(2, repeat("ü", 300), "p")});
  const auto out = folder();
  ASSERT_EQ(projects::write_project_folder(out, docs, false).value(), 2u);
  const auto names = names_in(out);
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& n : names) {
    EXPECT_LE(n.size(), 255u) << n;
    EXPECT_EQ(n.find('/'), std::string::npos) << n;
  }
  // Looking at the parent folder shows that nothing landed beside the export and the store.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"export", "meetings"}));
}

TEST_F(ProjectFolder, ALinkAtTheNameIsPassedOverNotWrittenThrough) {
  const auto docs = documents({add(1, "Linked", "p")});
  const auto out = folder();
  const std::string name = dm::markdown::export_file_name(docs[0].meeting, docs[0].notes);
  // The link's target does not exist. A check that follows links would call the name free, and
  // writing there would create outside.md, so the link itself has to count as taken.
  std::filesystem::create_symlink(dir.path() / "outside.md", out / name);
  ASSERT_EQ(projects::write_project_folder(out, docs, false).value(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside.md"));
  // The two entries are the untouched link and the file written under another name.
  EXPECT_EQ(names_in(out).size(), 2u);
}

TEST_F(ProjectFolder, AFolderThatIsGoneFailsWithTheSystemsReason) {
  const auto docs = documents({add(1, "a", "p")});
  // The folder is not created on demand: the export fails and passes on the system's error code.
  auto missing = projects::write_project_folder(dir.path() / "nowhere", docs, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace dravo::app::meeting
