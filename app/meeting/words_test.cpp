/*
 * Exercises giving selected words of a stored meeting to a speaker, and the small record edits
 * made when a description changes or an invitation is linked. The giving tests build a fresh
 * stored meeting, select byte ranges of its lines, call the give directly or through the page's
 * command, then read the store back and compare lines, speakers, action items and notes. Since a
 * give changes the store and raises line revisions, the table tests build a new fixture for each
 * case, and tests that give the same line repeatedly pass the revision the previous give left. The
 * last test needs no store and works on plain records.
 */
#include "app/meeting/words.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/base/managed_states.h"
#include "app/meeting/row_edits.h"
#include "app/meeting/rows_test_support.h"

namespace dravo::app::meeting::corrections {
namespace {

namespace dm = dravo::meeting;
using namespace dravo::app::meeting::testing;

// Three speakers with one line each: "mic" has local id 0, "sys-0" has 1 and "sys-1" has 2. Most
// expectations here count on these rows and on the exact byte lengths of the texts: 16, 13 and 12.
struct Give : StoredMeeting {
  Give() {
    add();
    speakers({speaker(id, "mic", 0), speaker(id, "sys-0", 1), speaker(id, "sys-1", 2)});
    lines({line(id, 1, to("sys-0"), "alpha beta gamma", 0, 1600), line(id, 2, to("sys-1"), "delta epsilon", 2000, 3000),
           line(id, 3, to("mic"), "my own words", 3000, 4000)});
  }
  // Builds the row id as meeting id, colon, line number. The default revision 0 fits a line that
  // has not been changed since the fixture stored it; after a give the caller must pass the raised
  // number.
  GivePiece piece(uint64_t seq, uint64_t start, uint64_t end, uint32_t revision = 0) {
    return {id + ":" + std::to_string(seq), revision, start, end};
  }
  // Takes the speaker's local id, which is one more than the number in its key: 2 means "sys-1".
  Result<std::vector<dm::Utterance>, std::string> to_speaker(std::vector<GivePiece> pieces, uint64_t local_id) {
    return give_words(*store, id, pieces, {MeetingRowsTarget::Kind::Speaker, local_id, {}});
  }
  Result<std::vector<dm::Utterance>, std::string> to_name(std::vector<GivePiece> pieces, std::string name) {
    return give_words(*store, id, pieces, {MeetingRowsTarget::Kind::Name, 0, std::move(name)});
  }
  // Finds the first stored line with exactly this text, or null. The pointer leads into a vector
  // shared by all calls on the thread and refilled by each, so it must be used before the next
  // call.
  const dm::Utterance* stored(std::string_view text) {
    static thread_local std::vector<dm::Utterance> held;
    held = stored_lines();
    for (const auto& l : held)
      if (l.text == text) return &l;
    return nullptr;
  }
};

TEST(GivingWords, SelectionsCutTheLineSoOnlyTheSelectedWordsAreGiven) {
  struct Case {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // in line 1, "alpha beta gamma"
    std::string given;
    std::vector<std::string> kept;  // the other pieces (with their spaces), still Speaker 1's
  };
  // The words occupy bytes [0, 5), [6, 10) and [11, 16), with the spaces at 5 and 10. So {7, 9}
  // lies inside "beta" and widens to [6, 10), while {0, 3} and {13, 15} widen to the first and
  // last words and take everything from 0 to 16.
  const Case cases[] = {
      {{{0, 16}}, "alpha beta gamma", {}},
      {{{6, 10}}, "beta", {"alpha ", " gamma"}},
      {{{0, 5}}, "alpha", {" beta gamma"}},
      {{{6, 16}}, "beta gamma", {"alpha "}},
      {{{7, 9}}, "beta", {"alpha ", " gamma"}},                   // inside a word: widened to it
      {{{0, 3}, {13, 15}}, "alpha beta gamma", {}},               // two selections and the words between
      {{{6, 8}, {7, 10}, {3, 3}}, "beta", {"alpha ", " gamma"}},  // overlapping, and an empty one ignored
  };
  for (const auto& c : cases) {
    Give f;
    std::vector<GivePiece> pieces;
    for (auto [s, e] : c.ranges) pieces.push_back(f.piece(1, s, e));
    auto given = f.to_speaker(pieces, 2);
    ASSERT_TRUE(given) << c.given << ": " << given.error();
    // Several ranges in one line still produce a single given line, not one per range.
    ASSERT_EQ(given->size(), 1u) << c.given;
    EXPECT_EQ((*given)[0].text, c.given);
    EXPECT_EQ((*given)[0].attribution, dm::Attribution::corrected("sys-1", true));
    const dm::Utterance* now = f.stored(c.given);
    ASSERT_NE(now, nullptr) << c.given;
    EXPECT_EQ(now->id, (*given)[0].id);
    for (const auto& text : c.kept) {
      const dm::Utterance* piece = f.stored(text);
      ASSERT_NE(piece, nullptr) << text;
      EXPECT_EQ(piece->attribution, to("sys-0")) << text;
    }
  }
}

TEST(GivingWords, RefusalsWriteNothing) {
  struct Case {
    std::string what;
    std::function<void(Give&)> prepare;
    // A plain function pointer, so these lambdas capture nothing; they receive the fixture because
    // the row ids need its meeting id.
    std::vector<GivePiece> (*pieces)(Give&);
    MeetingRowsTarget target;
    std::string refusal;
  };
  // Each case has one reason to be refused. The stale one claims revision 3 for a line still at 0,
  // and the one past the end asks for byte 17 of a 16-byte line.
  const Case cases[] = {
      {"no pieces", {}, [](Give&) { return std::vector<GivePiece>{}; }, {}, "Pick the words to give first."},
      {"recording",
       [](Give& f) { (void)f.store->set_state(f.id, dm::MeetingState::recording()); },
       [](Give& f) { return std::vector<GivePiece>{f.piece(1, 0, 5)}; },
       {MeetingRowsTarget::Kind::Speaker, 2, {}},
       "Words can be given to someone once the meeting is saved."},
      {"notes writing",
       [](Give& f) { (void)f.store->set_notes_state(f.id, dm::NotesState::Writing); },
       [](Give& f) { return std::vector<GivePiece>{f.piece(1, 0, 5)}; },
       {MeetingRowsTarget::Kind::Speaker, 2, {}},
       "Words can be given to someone once the notes are written."},
      {"stale revision",
       {},
       [](Give& f) { return std::vector<GivePiece>{f.piece(1, 0, 5, 3)}; },
       {MeetingRowsTarget::Kind::Speaker, 2, {}},
       "That line changed while it was being saved. Try again."},
      {"unknown line",
       {},
       [](Give& f) { return std::vector<GivePiece>{f.piece(9, 0, 1)}; },
       {MeetingRowsTarget::Kind::Speaker, 2, {}},
       "Those lines are no longer part of this meeting."},
      {"unparsable",
       {},
       [](Give&) {
         return std::vector<GivePiece>{{"no-colon", 0, 0, 1}};
       },
       {MeetingRowsTarget::Kind::Speaker, 2, {}},
       "Those lines are no longer part of this meeting."},
      {"other meeting",
       {},
       [](Give&) {
         return std::vector<GivePiece>{{dm::testing::id_at(3) + ":1", 0, 0, 1}};
       },
       {MeetingRowsTarget::Kind::Speaker, 2, {}},
       "Those lines belong to another meeting."},
      {"past the end",
       {},
       [](Give& f) { return std::vector<GivePiece>{f.piece(1, 0, 17)}; },
       {MeetingRowsTarget::Kind::Speaker, 2, {}},
       "Those words are no longer in that line."},
      {"backwards",
       {},
       [](Give& f) { return std::vector<GivePiece>{f.piece(1, 5, 2)}; },
       {MeetingRowsTarget::Kind::Speaker, 2, {}},
       "Those words are no longer in that line."},
      {"only microphone lines",
       {},
       [](Give& f) { return std::vector<GivePiece>{f.piece(3, 0, 12)}; },
       {MeetingRowsTarget::Kind::Speaker, 2, {}},
       "Nothing to give."},
      {"already the receiver's",
       {},
       [](Give& f) { return std::vector<GivePiece>{f.piece(1, 0, 16)}; },
       {MeetingRowsTarget::Kind::Speaker, 1, {}},
       "Nothing to give."},
      {"gone speaker",
       {},
       [](Give& f) { return std::vector<GivePiece>{f.piece(1, 0, 5)}; },
       {MeetingRowsTarget::Kind::Speaker, 7, {}},
       "That speaker is no longer part of this meeting."},
      {"blank name",
       {},
       [](Give& f) { return std::vector<GivePiece>{f.piece(1, 0, 5)}; },
       {MeetingRowsTarget::Kind::Name, 0, " \t"},
       "Give these lines a name first."},
  };
  for (const auto& c : cases) {
    Give f;
    if (c.prepare) c.prepare(f);
    // Taken after the preparation, so the comparison covers only what the refused give did.
    const auto before = f.stored_lines();
    auto given = give_words(*f.store, f.id, c.pieces(f), c.target);
    ASSERT_FALSE(given) << c.what;
    EXPECT_EQ(given.error(), c.refusal) << c.what;
    EXPECT_EQ(f.stored_lines(), before) << c.what;
    // Unchanged lines alone would not show this: a refused give must not leave a revision record
    // either.
    EXPECT_EQ(f.store->revisions(f.id).value().size(), 0u) << c.what;
  }
}

TEST(GivingWords, AnOffsetInsideACharacterIsRefused) {
  Give f;
  f.lines({line(f.id, 4, to("sys-0"), "caf\xc3\xa9 ok", 5000, 6000)});
  // The accented letter takes bytes 3 and 4, so an end of 4 splits it. It is refused rather than
  // widened to the word, whereas 5 ends cleanly.
  auto given = f.to_speaker({f.piece(4, 0, 4)}, 2);
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error(), "Those words are no longer in that line.");
  EXPECT_TRUE(f.to_speaker({f.piece(4, 0, 5)}, 2)) << "the end of the two-byte character";
}

TEST(GivingWords, TypedNamesReuseAShownSpeakerOrMakeNewOnesCountingDown) {
  Give f;
  // The spaces around the name are dropped: the row below carries "Nia".
  ASSERT_TRUE(f.to_name({f.piece(2, 0, 5)}, "  Nia "));
  ASSERT_TRUE(f.to_name({f.piece(1, 0, 5)}, "Omar"));
  auto rows = f.stored_speakers();
  ASSERT_EQ(rows.size(), 5u);
  // Omar was created second and so has the lower number, which places that row before Nia's.
  EXPECT_EQ(rows[3].speaker, "sys-4294967293");
  EXPECT_EQ(rows[3].display_name, "Omar");
  EXPECT_EQ(rows[4].speaker, "sys-4294967294");
  EXPECT_EQ(rows[4].display_name, "Nia");
  // The local id is again the key's number plus one. This is the largest 32-bit value, so
  // numbering cannot start higher than 4294967294.
  EXPECT_EQ(rows[4].local_id, 4294967295u);

  // The shown name of a speaker (a number, or a typed name) is that speaker.
  Give g;
  ASSERT_TRUE(g.to_name({g.piece(1, 0, 16)}, "Speaker 2"));
  ASSERT_TRUE(g.to_name({g.piece(2, 0, 13)}, "Pia"));
  auto pia = g.stored_speakers().back();
  // Revision 1, because giving this line to "Speaker 2" above already changed it once; the give
  // after this one passes 2 for the same reason.
  ASSERT_TRUE(g.to_name({g.piece(1, 0, 16, 1)}, "Pia"));
  EXPECT_EQ(g.stored_speakers().size(), 4u) << "one new row, for the one new name";
  EXPECT_EQ(g.stored("alpha beta gamma")->attribution, dm::Attribution::corrected(pia.speaker, true));
  auto speaker_one = g.to_name({g.piece(1, 0, 5, 2)}, "speaker 1");
  ASSERT_TRUE(speaker_one) << "letter case differs: a new name";
  EXPECT_EQ(g.stored_speakers().size(), 5u);
}

TEST(GivingWords, ASpeakerLeftWithoutLinesHandsOverItsActionItems) {
  Give f;
  dm::ActionItem item;
  item.meeting_id = f.id;
  item.seq = 1;
  item.text = "send the deck";
  item.assignee = dm::Assignee{dm::Assignee::Kind::Speaker, to("sys-1"), {}};
  ASSERT_TRUE(f.store->insert_action_items({item}));
  ASSERT_TRUE(f.store->insert_notes({f.id, "Speaker 2 talked", "t", "d", "v", "m", 1, 0}));

  // Bytes 0 to 13 are the whole of the only line "sys-1" has, so that speaker ends up with none.
  // This is what triggers the handover of its item and the new label in the notes.
  ASSERT_TRUE(f.to_speaker({f.piece(2, 0, 13)}, 1));
  EXPECT_EQ(f.stored_items()[0].assignee->speaker, to("sys-0"));
  EXPECT_EQ(f.store->notes(f.id).value()->title, "Speaker 1 talked");
  EXPECT_TRUE(std::filesystem::exists(f.store->meetings_dir() / f.id / "speaker-moves.jsonl"));
}

TEST(GivingWords, TheCommandAnswersTheChangedLineIds) {
  Give f;
  commands::ManagedStates states;
  states.manage(f.state);
  auto ids = give_meeting_words(states, f.id, {f.piece(1, 6, 10)}, {MeetingRowsTarget::Kind::Speaker, 2, {}});
  ASSERT_TRUE(ids) << ids.error();
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ((*ids)[0], f.stored("beta")->id.to_string());
  EXPECT_NE((*ids)[0], f.id + ":1") << "the middle piece is a new line";

  // With no meeting state managed, the command answers with its own message.
  commands::ManagedStates none;
  auto unavailable = give_meeting_words(none, f.id, {f.piece(1, 0, 5)}, {});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), "Meetings are not available this session.");
}

TEST(MeetingRowEdits, DescriptionAndInvitation) {
  dm::MeetingRecord row;
  row.context = {"old", 4};
  EXPECT_TRUE(edit_context(row, "new"));
  // The same text again counts as no edit, so the revision goes from 4 to 5 once, not twice.
  EXPECT_FALSE(edit_context(row, "new"));
  EXPECT_EQ(row.context, (dm::MeetingContext{"new", 5}));
  // At the 32-bit maximum the text still changes and the edit is reported, but the revision stays
  // put instead of wrapping to 0.
  row.context.rev = 4294967295u;
  EXPECT_TRUE(edit_context(row, "newer"));
  EXPECT_EQ(row.context.rev, 4294967295u);

  dm::MeetingInvite invite;
  invite.title = "Planning";
  invite.description = "Agenda";
  struct Case {
    dm::MeetingState state;
    std::string context;
    std::optional<std::string> invite_title;
    bool linked;
    std::string context_after;
    std::optional<std::string> title_after;
  };
  // While recording, the invitation's description fills only an empty context, but its title
  // replaces the record's own even when it has none, leaving the title unset. A complete meeting
  // keeps its title and context and gets no invitation.
  const Case cases[] = {
      {dm::MeetingState::recording(), "", "Planning", true, "Agenda", "Planning"},
      {dm::MeetingState::recording(), "Mine", "Planning", true, "Mine", "Planning"},
      {dm::MeetingState::recording(), "", std::nullopt, true, "Agenda", std::nullopt},
      {dm::MeetingState::complete(), "", "Planning", false, "", "Own"},
  };
  for (const auto& c : cases) {
    dm::MeetingRecord r;
    r.state = c.state;
    r.title = "Own";
    r.context.text = c.context;
    dm::MeetingInvite i = invite;
    i.title = c.invite_title;
    EXPECT_EQ(link_invite_if_recording(r, i), c.linked);
    EXPECT_EQ(r.context.text, c.context_after);
    EXPECT_EQ(r.title, c.title_after);
    EXPECT_EQ(r.invite.has_value(), c.linked);
  }
}

}  // namespace
}  // namespace dravo::app::meeting::corrections
