/*
 * Checks the row builders on records and lines made by hand, then the same views read back through
 * a real store, then the edits of action items and speaker rows, the Markdown text, the meeting
 * detail and the saved-voice rows. The hand-made tests pass lines and speaker rows straight to the
 * functions, with `to`, `mic_provisional` and `sys_provisional` saying who speaks. The store tests
 * start from a `StoredMeeting`, which has an id from the start but no stored meeting until `add`
 * runs. Lines, speakers, gaps and items are then written under that id before anything is read.
 * Many cases hang on the order of lines, since far-side labels and turns both follow from it.
 */
#include "app/meeting/rows.h"

#include <gtest/gtest.h>

#include <map>

#include "app/base/managed_states.h"
#include "app/meeting/detail.h"
#include "app/meeting/rows_test_support.h"
#include "app/meeting/voice_rows.h"
#include "core/speaker/store.h"

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;
using namespace testing;

// Both the meeting's state and its notes decide. A complete meeting waits for its notes to end, as
// Written or Failed. An interrupted one is held back only while notes are being written, so
// Pending blocks the first kind and not the second. Recording and sealed meetings give false here,
// even with Written notes.
TEST(MeetingRows, WordsAreGivableOnlyOnceTheMeetingAndItsNotesAreSettled) {
  using S = dm::MeetingState;
  using N = dm::NotesState;
  struct Case {
    S state;
    N notes;
    bool givable;
  };
  const Case cases[] = {
      {S::complete(), N::Written, true},          {S::complete(), N::Pending, false},
      {S::complete(), N::Interrupted, false},     {S::complete(), N::Writing, false},
      {S::complete(), N::Failed, true},           {S::interrupted({}), N::Pending, true},
      {S::interrupted({}), N::Interrupted, true}, {S::interrupted({}), N::Writing, false},
      {S::recording(), N::NotRun, false},         {S::sealed(dm::CompletionReason::Stopped), N::Written, false},
  };
  for (const auto& c : cases) {
    dm::MeetingRecord record;
    record.state = c.state;
    record.notes = c.notes;
    EXPECT_EQ(words_givable(record), c.givable) << static_cast<int>(c.state.kind) << " " << notes_state_word(c.notes);
    // The lines, speakers and summary are empty, so the row's flag can come only from the record
    // and must agree with the function called directly.
    EXPECT_EQ(row_for(record, {}, {}, {}).words_givable, c.givable);
  }
}

TEST(MeetingRows, TitlesStatesAndTracks) {
  struct Case {
    std::optional<std::string> own;
    std::optional<std::string> notes;
    std::optional<std::string> title;
    std::optional<std::string> notes_title;
  };
  // The meeting's own title wins once trimmed, and a blank one counts as none. The notes title
  // then moves up into `title` and is not repeated in `notes_title`: "   " with "  Weekly sync  "
  // gives "Weekly sync" and no second title. Equal titles are shown once as well.
  const Case cases[] = {
      {"   ", "  Weekly sync  ", "Weekly sync", std::nullopt},
      {" Plan ", "Weekly sync", "Plan", "Weekly sync"},
      {"Plan", "Plan", "Plan", std::nullopt},
      {std::nullopt, " ", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    dm::MeetingRecord record;
    record.title = c.own;
    std::optional<dm::NotesRecord> notes;
    // The notes record is made only when the case names a title. The fourth case therefore has
    // notes with a blank title and the last has no notes at all, and both must end without a
    // title.
    if (c.notes) {
      notes.emplace();
      notes->title = *c.notes;
    }
    const MeetingRow row = row_for(record, {}, {}, RowSummary::of(notes, {}));
    EXPECT_EQ(row.title, c.title) << c.own.value_or("-");
    EXPECT_EQ(row.notes_title, c.notes_title) << c.own.value_or("-");
  }

  dm::MeetingRecord record;
  record.id = "M";
  record.state = dm::MeetingState::interrupted({dm::InterruptReason::Kind::AppCrash});
  // The system track comes first and twice, so the expected list holds only if the row drops the
  // repeat and puts the microphone in front.
  for (auto t : {dm::SpoolTrack::System, dm::SpoolTrack::Microphone, dm::SpoolTrack::System}) {
    dm::AudioTrackRef ref;
    ref.track = t;
    record.tracks.push_back(ref);
  }
  // The tags are given out of alphabetical order to show that the row keeps the stored order.
  record.filing = {std::string("Atlas"), {"b", "a"}};
  // The first item keeps its default state. Of the three, only the Done one is closed, so
  // candidate and confirmed items make the 2 open ones expected below.
  std::vector<dm::ActionItem> items(3);
  items[1].state = dm::ActionItemState::Done;
  items[2].state = dm::ActionItemState::Confirmed;
  const MeetingRow row = row_for(record, {}, {}, RowSummary::of(std::nullopt, items));
  EXPECT_EQ(row.state, "interrupted");
  EXPECT_EQ(row.interruption, "Dravo closed while this meeting was recording.");
  EXPECT_EQ(row.tracks, (std::vector<std::string>{"microphone", "loopback"}));
  EXPECT_EQ(row.open_action_items, 2u);
  EXPECT_EQ(row.project, "Atlas");
  EXPECT_EQ(row.tags, (std::vector<std::string>{"b", "a"}));

  // The same record is reused with another state. A sealed meeting shows as "processing" and must
  // carry no interruption sentence, although the tracks and filing are still those of the
  // interrupted one.
  record.state = dm::MeetingState::sealed(dm::CompletionReason::Stopped);
  EXPECT_EQ(row_for(record, {}, {}, {}).state, "processing");
  EXPECT_EQ(row_for(record, {}, {}, {}).interruption, std::nullopt);
  record.state = dm::MeetingState::interrupted({dm::InterruptReason::Kind::StorageFailed});
  EXPECT_EQ(row_for(record, {}, {}, {}).interruption, "Part of this meeting could not be saved.");
}

TEST(MeetingRows, TurnsCountChangesOfSpeakerAlongTheTranscript) {
  const std::string m = "M";
  const std::vector<dm::SpeakerAssignment> rows = {speaker(m, "mic", 0), speaker(m, "sys-0", 1),
                                                   speaker(m, "sys-1", 2)};
  struct Case {
    std::vector<dm::Attribution> who;
    std::vector<uint32_t> turns;
  };
  // The expected numbers stand by row position: mic, sys-0, sys-1. In the first case sys-0 speaks
  // twice in a row, which is one turn, and again after sys-1, which makes 2. In the second an
  // unsettled far-side line belongs to no row but still breaks the run, so sys-0 has 2 again. In
  // the third the provisional and the settled microphone lines fall on the same row and make one
  // turn. A speaker without a row adds to nobody.
  const Case cases[] = {
      {{to("sys-0"), to("sys-0"), to("sys-1"), to("sys-0")}, {0, 2, 1}},
      {{to("sys-0"), sys_provisional(), to("sys-0")}, {0, 2, 0}},
      {{mic_provisional(), to("mic"), to("sys-1")}, {1, 0, 1}},
      {{to("sys-9")}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<dm::Utterance> lines;
    for (size_t i = 0; i < c.who.size(); ++i) lines.push_back(line(m, i + 1, c.who[i], "x", i * 10, i * 10 + 5));
    EXPECT_EQ(speaker_turns(rows, lines), c.turns);
  }
}

TEST(MeetingRows, SpeakerListAndCount) {
  const std::string m = "M";
  auto linked = [&](const std::string& id, uint64_t local, const std::string& person) {
    auto row = speaker(m, id, local);
    row.link = dm::PersonLink{person, "Pat", dm::LinkBand::Suggested};
    return row;
  };
  // Each far-side row's local id is the number in its speaker id plus one, with 0 kept for the
  // owner. The last row is the placeholder: its local id 4294967296 no longer fits in 32 bits, so
  // local ids must stay 64-bit. The two linked rows share the person P1, which matters for the
  // count and not for the list.
  const std::vector<dm::SpeakerAssignment> rows = {speaker(m, "mic", 0), linked("sys-0", 1, "P1"),
                                                   linked("sys-1", 2, "P1"), speaker(m, "sys-2", 3),
                                                   speaker(m, "sys-4294967295", 4294967296)};
  // sys-1 speaks before sys-0, against the order of the rows. Labels follow who speaks first,
  // while the list keeps row order, so "Speaker 2" comes ahead of "Speaker 1" below. The
  // placeholder has a line and is still left out; sys-2 has a row but no line.
  const std::vector<dm::Utterance> lines = {line(m, 1, to("sys-1"), "a", 0, 5), line(m, 2, to("sys-0"), "b", 10, 15),
                                            line(m, 3, to("sys-4294967295"), "c", 20, 25)};
  const dm::SpeakerOrder order = dm::SpeakerOrder::of(lines);
  const auto views = speaker_rows(rows, lines, order, nullptr);
  ASSERT_EQ(views.size(), 3u) << "the owner always, both linked rows, not the silent or placeholder rows";
  EXPECT_EQ(views[0].label, "Me");
  EXPECT_EQ(views[0].band, "me");
  EXPECT_EQ(views[0].turns, 0u);
  EXPECT_EQ(views[1].label, "Speaker 2");
  EXPECT_EQ(views[2].label, "Speaker 1");
  EXPECT_EQ(views[2].band, "suggested");
  EXPECT_EQ(views[2].link_person_id, "P1");
  EXPECT_EQ(views[2].voiceprints, 0u) << "per session: no saved voices counted";
  EXPECT_EQ(speaker_count(rows, lines), 2u) << "the owner, and the two rows of one person once";

  // Without speaker rows the labels count; provisional far-side speech adds none.
  const std::vector<dm::Utterance> bare = {line(m, 1, to("sys-3"), "a", 0, 5), line(m, 2, sys_provisional(), "b", 6, 9),
                                           line(m, 3, mic_provisional(), "c", 10, 15),
                                           line(m, 4, to("sys-3"), "d", 20, 25)};
  // sys-3 counts once for its two lines, and the provisional microphone line counts as the owner,
  // which makes 2.
  EXPECT_EQ(speaker_count({}, bare), 2u);
}

TEST(MeetingRows, TranscriptRowsAndSpans) {
  const std::string m = "M";
  // The row has local id 6 and there is no row with local id 0, so the provisional microphone line
  // further down finds no name.
  auto named = speaker(m, "sys-5", 6);
  named.display_name = "Dana";
  named.link = dm::PersonLink{"P", "Dana Lee", dm::LinkBand::Identified};
  const std::vector<dm::Utterance> lines = {
      line(m, 1, to("sys-5"), "hello", 1000, 2000), line(m, 2, to("sys-5"), "again", 2500, 2600),
      line(m, 3, mic_provisional(), "me", 3000, 3500), line(m, 4, to("sys-5"), "back", 4000, 3900)};
  const dm::SpeakerOrder order = dm::SpeakerOrder::of(lines);
  std::vector<UtteranceView> views;
  for (const auto& l : lines) views.push_back(transcript_row(l, {named}, order, 0));
  EXPECT_EQ(views[0].id, "M:1");
  EXPECT_EQ(views[0].track, "loopback");
  // The label comes from the speaking order and not from the row, so it stays "Speaker 1" beside
  // the given name and the linked name. Code that needs to tell speakers apart by label can rely
  // on a rename not changing it.
  EXPECT_EQ(views[0].label, "Speaker 1");
  EXPECT_EQ(views[0].display_name, "Dana");
  EXPECT_EQ(views[0].link_name, "Dana Lee");
  EXPECT_EQ(views[2].track, "microphone");
  EXPECT_TRUE(views[2].provisional);
  EXPECT_EQ(views[2].display_name, std::nullopt) << "no row with local id 0";
  EXPECT_EQ(views[3].duration_ms, 0u) << "an end before the start";
  // Neighbouring rows with one label join into one span, even across a pause: 1000 to 2000 and
  // 2500 to 2600 become 1000 to 2600. Another speaker in between ends the span, so Speaker 1
  // starts a new one at 4000. That line's duration was held at 0, so its span ends where it
  // starts.
  EXPECT_EQ(speaker_spans(views),
            (std::vector<SpeakerSpan>{{"Speaker 1", 1000, 2600}, {"Me", 3000, 3500}, {"Speaker 1", 4000, 4000}}));
}

// All of a meeting's rows made at once are the rows made one by one: the speaker parts
// worked out once per speaker go to the right lines (one speaker id attributed and
// corrected, each track's provisional lines, a speaker with no row, "mic" by id).
TEST(MeetingRows, TranscriptRowsAtOnceAreTheRowsOneByOne) {
  const std::string m = "M";
  auto named = speaker(m, "sys-5", 6);
  named.display_name = "Dana";
  named.link = dm::PersonLink{"P", "Dana Lee", dm::LinkBand::Identified};
  auto me = speaker(m, "mic", 0);
  me.display_name = "Sam";
  const std::vector<dm::SpeakerAssignment> rows = {me, named};
  const std::vector<dm::Utterance> lines = {line(m, 1, to("sys-5"), "a", 10, 20),
                                            line(m, 2, sys_provisional(), "b", 20, 30),
                                            line(m, 3, dm::Attribution::corrected("sys-5", true), "c", 30, 40),
                                            line(m, 4, mic_provisional(), "d", 40, 50),
                                            line(m, 5, to("sys-7"), "e", 50, 60),
                                            line(m, 6, to("mic"), "f", 60, 70),
                                            line(m, 7, sys_provisional(), "g", 70, 80),
                                            line(m, 8, to("sys-7"), "h", 80, 90),
                                            line(m, 9, to("sys-5"), "i", 90, 100)};
  const dm::SpeakerOrder order = dm::SpeakerOrder::of(lines);
  std::vector<UtteranceView> one_by_one;
  // A start of 5 instead of 0 brings the time shift into the comparison: the first line, stamped
  // 10, must come out at 5 both ways.
  for (const auto& l : lines) one_by_one.push_back(transcript_row(l, rows, order, 5));
  // The function takes over the text of the lines it is given, and `lines` is const, so it gets a
  // copy of its own.
  EXPECT_EQ(transcript_rows(std::vector<dm::Utterance>(lines), rows, order, 5), one_by_one);
  // These three pin the names themselves, since two equal lists could both be wrong. The
  // provisional microphone line takes the name of the row with local id 0, the unsettled far-side
  // line takes none, and the corrected line finds the same row as an attributed one.
  EXPECT_EQ(one_by_one[3].display_name, "Sam");
  EXPECT_EQ(one_by_one[1].display_name, std::nullopt);
  EXPECT_EQ(one_by_one[2].link_name, "Dana Lee");
  EXPECT_TRUE(transcript_rows({}, rows, order, 5).empty());
}

// Stored lines carry wall-clock times; the views count from the meeting's start.
TEST(MeetingRows, TimesCountFromTheMeetingsStart) {
  const std::string m = "M";
  constexpr uint64_t kStart = 1'700'000'000'000;
  // The first line begins 2500 ms after the start and ends at 4000, which gives a duration of
  // 1500. The second begins 300 ms before the start. The times are unsigned, so a plain
  // subtraction would wrap to a huge number; the row must stop at 0.
  const std::vector<dm::Utterance> lines = {line(m, 1, to("sys-2"), "late", kStart + 2500, kStart + 4000),
                                            line(m, 2, to("sys-2"), "early", kStart - 300, kStart + 100)};
  const dm::SpeakerOrder order = dm::SpeakerOrder::of(lines);
  const UtteranceView late = transcript_row(lines[0], {}, order, kStart);
  EXPECT_EQ(late.at_ms, 2500u);
  EXPECT_EQ(late.duration_ms, 1500u);
  EXPECT_EQ(transcript_row(lines[1], {}, order, kStart).at_ms, 0u) << "a line stamped before the start";
  dm::ActionItem said;
  said.meeting_id = m;
  said.seq = 1;
  said.said_by = dm::UtteranceRef{{m, 1}, {0, 4}};
  // The time on an action item is taken from the line it names and must be shifted the same way,
  // or it would not match that line in the transcript.
  EXPECT_EQ(action_item_row(said, lines, {}, order, kStart).said_by_at_ms, 2500u);
}

TEST(MeetingRows, ActionItemRowsNameTheirLineAndAssignee) {
  const std::string m = "M";
  const std::vector<dm::Utterance> lines = {line(m, 1, to("sys-2"), "I will send it", 100, 200)};
  const dm::SpeakerOrder order = dm::SpeakerOrder::of(lines);
  dm::ActionItem said;
  said.meeting_id = m;
  said.seq = 4;
  said.text = "Send it";
  said.said_by = dm::UtteranceRef{{m, 1}, {0, 4}};
  said.assignee = dm::Assignee{dm::Assignee::Kind::Speaker, to("sys-2"), {}};
  const ActionItemView view = action_item_row(said, lines, {}, order, 0);
  EXPECT_EQ(view.id, "M:4");
  EXPECT_EQ(view.said_by, "Speaker 1");
  EXPECT_EQ(view.said_by_at_ms, 100u);
  EXPECT_EQ(view.assignee, "Speaker 1");
  EXPECT_EQ(view.state, "candidate");

  dm::ActionItem gone = said;
  gone.said_by = dm::UtteranceRef{{m, 9}, {0, 4}};
  gone.assignee = dm::Assignee{dm::Assignee::Kind::Text, {}, "Robin"};
  const ActionItemView cut = action_item_row(gone, lines, {}, order, 0);
  EXPECT_EQ(cut.said_by, "Unknown");
  EXPECT_EQ(cut.said_by_at_ms, std::nullopt);
  EXPECT_EQ(cut.said_by_utterance_id, "M:9");
  EXPECT_EQ(cut.assignee, "Robin");

  dm::ActionItem typed = said;
  typed.said_by.reset();
  typed.assignee.reset();
  const ActionItemView by_hand = action_item_row(typed, lines, {}, order, 0);
  EXPECT_EQ(by_hand.said_by, std::nullopt);
  EXPECT_EQ(by_hand.said_by_utterance_id, std::nullopt);
  EXPECT_EQ(by_hand.assignee, std::nullopt);
}

TEST(MeetingRowsStore, ListsEveryMeetingWithItsCounts) {
  StoredMeeting f;
  f.add([](dm::MeetingRecord& r) { r.notes = dm::NotesState::Pending; });
  f.lines({line(f.id, 1, to("sys-0"), "one", 0, 10), line(f.id, 2, mic_provisional(), "two", 20, 30)});
  // This meeting began before the fixture's, and the list gives it second. It has no lines or
  // speakers, and must still get a row.
  const std::string other = dm::testing::id_at(1'600'000'000'000);
  ASSERT_TRUE(f.store->insert_meeting(dm::testing::row(other, 1'600'000'000'000)));

  auto rows = rows_from_store(*f.store);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, f.id);
  EXPECT_EQ((*rows)[0].utterance_count, 2u);
  // No speaker rows are stored, so the 2 comes from the lines alone: sys-0, and the provisional
  // microphone line standing for the owner.
  EXPECT_EQ((*rows)[0].speaker_count, 2u);
  EXPECT_EQ((*rows)[0].notes, "pending");
  EXPECT_FALSE((*rows)[0].words_givable);
  EXPECT_EQ((*rows)[1].state, "recording");
}

// A meeting whose far-side voices could not be told apart: the owner spoke, the far side's
// lines went to the placeholder, one far-side line never settled, and a later pass moved a
// line. The list and the detail answer the same row for it.
TEST(MeetingRowsStore, TheListAndTheDetailAnswerOneRowForOneMeeting) {
  StoredMeeting f;
  f.add([](dm::MeetingRecord& r) { r.duration_ms = 30'000; });
  f.speakers({speaker(f.id, "mic", 0), speaker(f.id, "sys-4294967295", 4294967296)});
  f.lines({line(f.id, 1, to("mic"), "hello", 3'000, 5'000), line(f.id, 2, to("sys-4294967295"), "hi", 6'000, 7'000),
           line(f.id, 3, to("mic"), "so", 7'000, 9'000), line(f.id, 4, sys_provisional(), "yes", 10'000, 11'000)});
  f.lines({line(f.id, 3, to("sys-4294967295"), "so", 7'000, 9'000)});

  auto rows = rows_from_store(*f.store);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  auto detail = detail_from_store(*f.store, f.id, nullptr);
  ASSERT_TRUE(detail) << detail.error();
  const MeetingRow& listed = rows->front();
  EXPECT_EQ(listed.speaker_count, 1u) << "the owner; the placeholder and unsettled lines are no speaker";
  EXPECT_EQ(listed.duration_ms, 30'000u);
  // `speaker_count` has one form over whole lines and one over the summary of who speaks, and the
  // two must agree. Moved, unsettled and placeholder lines are where they could part, so a change
  // to one form needs the same change in the other.
  EXPECT_EQ(detail->row.speaker_count, listed.speaker_count);
  EXPECT_EQ(detail->row.duration_ms, listed.duration_ms);
  EXPECT_EQ(detail->row.utterance_count, listed.utterance_count);
  EXPECT_EQ(detail->speakers.size(), 1u) << "the speaker list the count heads";
}

TEST(MeetingRowsStore, MissingMeetingsAndStoreFailuresSayWhatHappened) {
  // `add` is left out on purpose: the fixture's id is well formed, but the store holds no meeting
  // for it. No meeting is live either, so `missing_meeting` gives the gone sentence and not the
  // starting one.
  StoredMeeting f;
  auto missing = record_or_missing(*f.store, f.id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "That meeting is no longer here.");
  EXPECT_EQ(missing_meeting(*f.state, f.id), "That meeting is no longer here.");
  EXPECT_EQ(store_error(dm::MeetingStoreError::no_meeting("X")),
            "Could not read your meetings: no meeting X in the store");
}

TEST(MeetingRowsEdits, ActionItemEditsChangeTheStoredItemOrSayItIsGone) {
  StoredMeeting f;
  f.add();
  // Only the far-side speaker gets a number, so sys-0 is "Speaker 1", the label the edit below
  // uses.
  f.lines({line(f.id, 1, to("sys-0"), "one", 0, 10), line(f.id, 2, to("mic"), "two", 20, 30)});
  dm::ActionItem item;
  item.meeting_id = f.id;
  item.seq = 1;
  item.text = "Send the plan";
  ASSERT_TRUE(f.store->insert_action_items({item}));

  ASSERT_TRUE(set_action_item_state(*f.state, f.id, 1, dm::ActionItemState::Done));
  auto gone = set_action_item_state(*f.state, f.id, 7, dm::ActionItemState::Done);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That action item is no longer here.");
  ASSERT_EQ(f.stored_items().size(), 1u) << "nothing written for the unknown item";

  ASSERT_TRUE(set_action_item_assignee(*f.state, f.id, 1, {ActionItemAssigneeParam::Kind::Label, "Speaker 1"}));
  auto stored = f.stored_items()[0];
  // The assignee is a second write after the state was set to Done. It has to change the stored
  // item and leave that state alone.
  EXPECT_EQ(stored.state, dm::ActionItemState::Done);
  EXPECT_TRUE(stored.edited);
  // The label is turned into the speaker's id before it is stored. Labels are worked out from the
  // order of the lines, so the item holds on to sys-0 and not to the words "Speaker 1".
  EXPECT_EQ(stored.assignee, (dm::Assignee{dm::Assignee::Kind::Speaker, to("sys-0"), {}}));

  struct Refusal {
    ActionItemAssigneeParam param;
    std::string text;
  };
  // A label must match exactly, so another case or a trailing space is refused. A typed name is
  // trimmed instead, and refused only when nothing is left.
  const Refusal refusals[] = {
      {{ActionItemAssigneeParam::Kind::Label, "speaker 1"}, "This meeting has no speaker called \"speaker 1\"."},
      {{ActionItemAssigneeParam::Kind::Label, "Speaker 1 "}, "This meeting has no speaker called \"Speaker 1 \"."},
      {{ActionItemAssigneeParam::Kind::Text, "  "}, "Type a name, or pick one of the meeting's speakers."},
  };
  for (const auto& r : refusals) {
    auto refused = set_action_item_assignee(*f.state, f.id, 1, r.param);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.text);
  }
  // The typed name replaces the speaker assignee whole: the kind becomes Text and the attribution
  // goes back to its default.
  ASSERT_TRUE(set_action_item_assignee(*f.state, f.id, 1, {ActionItemAssigneeParam::Kind::Text, "  Robin "}));
  EXPECT_EQ(f.stored_items()[0].assignee, (dm::Assignee{dm::Assignee::Kind::Text, {}, "Robin"}));
}

TEST(MeetingRowsEdits, NamingARowKeepsWhatTheLiveMeetingStoredMeanwhile) {
  StoredMeeting f;
  f.add();
  const dm::SpeakerAssignment read_earlier = speaker(f.id, "sys-0", 1);
  // The two copies differ only in the voice sample. The store gets the newer one, while the link
  // below is made from the older one, as happens when another writer stores the row between a read
  // and an edit. Writing the older copy back whole would lose the sample.
  dm::SpeakerAssignment newer = read_earlier;
  newer.voiceprint = dm::VoiceCandidate{{0.25f, 0.5f}, "space", 16'000};
  f.speakers({newer});

  ASSERT_TRUE(link_speaker(*f.store, read_earlier, "P1", "Dana"));
  const auto rows = f.stored_speakers();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].display_name, "Dana");
  EXPECT_EQ(rows[0].link, (dm::PersonLink{"P1", "Dana", dm::LinkBand::Identified}));
  EXPECT_EQ(rows[0].retention, dm::SpeakerRetention::Persistent);
  EXPECT_EQ(rows[0].voiceprint, newer.voiceprint);

  // No sys-3 row was ever stored. The write must fail and not insert the row, or a removed speaker
  // would come back.
  auto gone = write_named_row(*f.store, speaker(f.id, "sys-3", 4), "Eli");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That speaker is no longer part of this meeting.");
  EXPECT_EQ(f.stored_speakers().size(), 1u) << "a gone row is not written back";
}

TEST(MeetingRowsStore, SavedVoicesAreCountedOnlyForRememberedLinkedRows) {
  StoredMeeting f;
  commands::ManagedStates states;
  states.manage(f.state);
  auto row = speaker(f.id, "sys-0", 1);
  row.retention = dm::SpeakerRetention::Persistent;
  // This check has to run before `speaker_store()` is called below, since that call opens the
  // store. The live count must answer 0 and not open it itself.
  EXPECT_EQ(live_voiceprint_count(states, row), 0u) << "the speaker store was never opened";

  auto voices = f.state->speaker_store();
  ASSERT_TRUE(voices) << voices.error();
  auto person = (*voices)->create_person("Dana", 1);
  ASSERT_TRUE(person);
  for (size_t i = 0; i < 2; ++i) {
    // Each voice is a unit vector along its own axis, so the two are at right angles and share
    // nothing, and enrolling them leaves two separate prints.
    std::vector<float> direction(8, 0.0f);
    direction[i] = 1.0f;
    ASSERT_TRUE((*voices)->enrol({*person, direction, "space-1", f.id, 20'000, 5}, dravo::speaker::SpeakerTuning{}));
  }
  const auto prints = (*voices)->voiceprints(*person).value();
  ASSERT_EQ(prints.size(), 2u);
  // One of the two prints is revoked, which leaves the single one counted below.
  ASSERT_TRUE((*voices)->revoke(*person, prints[0].id, 6));
  row.link = dm::PersonLink{*person, "Dana", dm::LinkBand::Identified};
  EXPECT_EQ(voiceprint_count(voices->get(), row), 1u) << "the revoked print does not count";
  EXPECT_EQ(live_voiceprint_count(states, row), 1u);
  // The link and the remaining print are untouched; the retention alone takes the count back to 0.
  row.retention = dm::SpeakerRetention::PerSession;
  EXPECT_EQ(voiceprint_count(voices->get(), row), 0u);
}

TEST(MeetingRowsStore, OneMeetingAsMarkdownCarriesItsDescriptionButNoProjectLine) {
  StoredMeeting f;
  f.add([](dm::MeetingRecord& r) {
    r.title = "Roadmap review";
    r.context = {"Decide the Q3 scope", 1};
    // The project is set so that its absence from the text below means something.
    r.filing.project = "Atlas";
  });
  f.lines({line(f.id, 1, to("sys-0"), "We ship in July", 0, 1000)});
  auto with = meeting_markdown(*f.state, f.id, true);
  ASSERT_TRUE(with) << with.error();
  EXPECT_NE(with->find("Decide the Q3 scope"), std::string::npos) << *with;
  EXPECT_NE(with->find("We ship in July"), std::string::npos);
  EXPECT_EQ(with->find("Atlas"), std::string::npos);
  auto without = meeting_markdown(*f.state, f.id, false);
  ASSERT_TRUE(without);
  // Without the transcript the spoken words must be gone from the text, while the same search
  // found them above.
  EXPECT_EQ(without->find("We ship in July"), std::string::npos);
  auto gone = meeting_markdown(*f.state, dm::testing::id_at(9), false);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That meeting is no longer here.");
}

TEST(MeetingDetail, GapsNotesContextAndEditedItems) {
  StoredMeeting f;
  f.add([](dm::MeetingRecord& r) {
    r.state = dm::MeetingState::recording();
    r.context = {"About the plan", 2};
  });
  // The range is 8'000 long and shows as 500 ms, which is 16 to the millisecond. The meeting is
  // still recording, so a gap that can be repaired reads "pending".
  const dm::GapEvent repairable{dm::SpoolTrack::System, dm::GapKind::CaptureLoss, {16'000, 24'000}, true, {}, 500};
  // A pause carries the host time it started at; the detail shows it from the start.
  const dm::GapEvent backwards{dm::SpoolTrack::Microphone, dm::GapKind::Paused, {9'000, 8'000}, false, {},
                               1'700'000'000'900};
  ASSERT_TRUE(f.store->write_gaps(f.id, {{1, repairable}, {2, backwards}}));
  ASSERT_TRUE(f.store->insert_notes({f.id, "Plan", "Short", "Long", "meeting-summary/v1", "m", 77, 1}));
  dm::ActionItem typed;
  typed.meeting_id = f.id;
  typed.seq = 1;
  typed.text = "typed by hand";
  ASSERT_TRUE(f.store->insert_action_items({typed}));

  auto live = detail_from_store(*f.store, f.id, nullptr);
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->gaps, (std::vector<GapView>{{"loopback", "capture_loss", 500, 500, "pending"},
                                              {"microphone", "paused", 900, 0, "not_recovered"}}));
  ASSERT_TRUE(live->notes);
  EXPECT_TRUE(live->notes->outdated);
  EXPECT_EQ(live->notes->written_at_ms, 77u);
  EXPECT_TRUE(live->context.changed);
  EXPECT_EQ(live->context.word_limit, 150u);
  EXPECT_TRUE(live->items_edited) << "an item that names no line was added by hand";
  EXPECT_EQ(live->summary_line, std::nullopt);
  EXPECT_EQ(live->tag_limit, 10u);

  // Only the state is set between the two reads, yet the first gap goes from "pending" to
  // "not_recovered": being repairable counts for nothing once the meeting is complete.
  ASSERT_TRUE(f.store->set_state(f.id, dm::MeetingState::complete()));
  auto done = detail_from_store(*f.store, f.id, nullptr);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->gaps[0].repair, "not_recovered") << "completed with no repair revision";

  auto gone = detail_from_store(*f.store, dm::testing::id_at(5), nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That meeting is no longer here.");
}

TEST(SavedVoiceRows, EachSourceMeetingIsReadOnceAndRevokedPrintsAreLeftOut) {
  using dravo::speaker::VoiceprintState;
  auto print = [](uint32_t id, std::string meeting, uint64_t clean_ms, uint64_t at) {
    dravo::speaker::Voiceprint p;
    p.id = id;
    p.source_meeting = std::move(meeting);
    p.clean_ms = clean_ms;
    p.created_at_unix_ms = at;
    return p;
  };
  std::vector<dravo::speaker::Voiceprint> prints;
  // Ten prints share one source meeting, so reading it per print would show up in the read counts.
  // Their 1999 ms of clean speech becomes 1 second in the row, rounded down.
  for (uint32_t i = 0; i < 10; ++i) prints.push_back(print(i, "A", 1999, i));
  prints[3].state = VoiceprintState::Revoked;
  prints[4].state = VoiceprintState::Trusted;
  prints.push_back(print(20, "gone", 15'000, 0));
  prints.back().state = VoiceprintState::Confirmed;
  std::map<std::string, int> reads;
  auto rows =
      voiceprint_rows(prints, [&](const std::string& id) -> dm::MeetingResult<std::optional<dm::MeetingRecord>> {
        ++reads[id];
        // A meeting that is not there is a successful read of nothing. Its print must still give a
        // row, only without a start time.
        if (id == "gone") return std::optional<dm::MeetingRecord>{};
        return std::optional<dm::MeetingRecord>(dm::testing::row(id, 123));
      });
  EXPECT_EQ(reads, (std::map<std::string, int>{{"A", 1}, {"gone", 1}}));
  // Eleven prints less the revoked one leave 10 rows. Print 3 is the one missing, so print 4 moves
  // up to index 3 and the print from "gone" is last, at 9.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0], (VoiceprintView{0, "candidate", "A", 123, 1, 0}));
  EXPECT_EQ(rows[3].id, 4u) << "the revoked print gives no row; the others keep their order";
  EXPECT_EQ(rows[3].state, "trusted");
  EXPECT_EQ(rows[9], (VoiceprintView{20, "confirmed", "gone", std::nullopt, 15, 0}));

  // A failed read is no start either.
  auto failed =
      voiceprint_rows({prints[0]}, [](const std::string&) -> dm::MeetingResult<std::optional<dm::MeetingRecord>> {
        return Err(dm::MeetingStoreError::storage("disk"));
      });
  EXPECT_EQ(failed[0].source_meeting_at_unix_ms, std::nullopt);
}

}  // namespace
}  // namespace dravo::app::meeting
