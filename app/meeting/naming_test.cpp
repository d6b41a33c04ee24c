/*
 * Checks naming, confirming and merging against real stores set up by small fixtures. Voices adds
 * the speaker store to a stored meeting, and Merge adds the managed states that the entry points
 * look things up in. Most tests store rows and lines, run one operation and then read the stores
 * back, so they check what was written as well as the answer. Voices are made-up embeddings and
 * their lengths are chosen around the 4 s and 15 s limits.
 */
#include "app/meeting/naming.h"

#include <gtest/gtest.h>

#include "app/base/managed_states.h"
#include "app/meeting/rows.h"
#include "app/meeting/rows_test_support.h"
#include "core/meeting/session/session_test_support.h"

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;
namespace sp = dravo::speaker;
using namespace testing;

// A unit vector of eight values, so i must be below 8; axis(1) is 0, 1, 0 and so on. Two different
// axes are at right angles, which makes them clearly different voices.
std::vector<float> axis(size_t i) {
  std::vector<float> v(8, 0.0f);
  v[i] = 1.0f;
  return v;
}

// Works on its own copy of the row, so the caller's row stays without a voice. Tests that save
// several voices pass different directions to keep them apart.
dm::SpeakerAssignment with_voice(dm::SpeakerAssignment row, uint64_t clean_ms, size_t direction = 0) {
  row.voiceprint = dm::VoiceCandidate{axis(direction), "space-1", clean_ms};
  return row;
}

// A stored meeting together with the speaker store opened through the same state, so tests can
// call the functions that take stores directly.
struct Voices : StoredMeeting {
  std::shared_ptr<sp::SpeakerStore> voices;
  Voices() {
    auto opened = state->speaker_store();
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and GoogleTest
    // does not allow that in a constructor.
    EXPECT_TRUE(opened) << opened.error();
    if (opened) voices = *opened;
  }
  std::vector<sp::Person> people() { return voices->people().value(); }
};

TEST(SpeakerNaming, TheMicrophoneSpeakerIsTheUserWhateverIsAsked) {
  Voices f;
  f.add();
  // With 20 s the voice is long enough to be remembered, so the refusal can only come from the
  // speaker being the microphone.
  const auto mic = with_voice(speaker(f.id, "mic", 0), 20'000);
  f.speakers({mic});
  for (bool remember : {false, true}) {
    auto named = name_speaker(*f.store, *f.voices, mic, "Robin", remember, false);
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error(), "Me is you: set your name in Meetings settings.");
  }
  // Neither round may leave a trace: no person in the voice store and no name on the row.
  EXPECT_TRUE(f.people().empty());
  EXPECT_EQ(f.stored_speakers()[0].display_name, std::nullopt);
}

// Each case gives a voice length, whether the meeting records, and either a refusal or the
// sentence that goes with success; nullopt as the sentence means success with nothing to tell.
TEST(SpeakerNaming, RememberingNeedsEnoughOfTheVoice) {
  struct Case {
    std::optional<uint64_t> clean_ms;
    bool recording;
    std::optional<std::string> refusal;
    std::optional<std::string> sentence;
  };
  const std::string needs15 = "Dravo needs 15 seconds of this voice to remember it.";
  // 3.9 s lies just under the live floor of 4 s and 15 s exactly on the general one. The two 10 s
  // cases differ only in recording, which turns a refusal into a success with the short-voice
  // sentence.
  const Case cases[] = {
      {3'900, true, needs15, std::nullopt},
      {10'000, true, std::nullopt, std::string(kShortVoice)},
      {10'000, false, needs15, std::nullopt},
      {15'000, false, std::nullopt, std::nullopt},
      {std::nullopt, true, "Dravo needs more of this voice before it can save it.", std::nullopt},
  };
  for (const auto& c : cases) {
    // New stores for each case, so the counts of people and voiceprints below start from zero.
    Voices f;
    f.add();
    dm::SpeakerAssignment row = speaker(f.id, "sys-0", 1);
    if (c.clean_ms) row = with_voice(row, *c.clean_ms);
    f.speakers({row});
    auto named = name_speaker(*f.store, *f.voices, row, "Dana", true, c.recording);
    const std::string what = std::to_string(c.clean_ms.value_or(0)) + (c.recording ? " live" : " after");
    if (c.refusal) {
      ASSERT_FALSE(named) << what;
      EXPECT_EQ(named.error(), *c.refusal) << what;
      EXPECT_TRUE(f.people().empty()) << what;
      // The whole row is compared, which shows that a refused voice does not leave a name or link
      // behind.
      EXPECT_EQ(f.stored_speakers()[0], row) << what;
      continue;
    }
    ASSERT_TRUE(named) << what << ": " << named.error();
    EXPECT_EQ(*named, c.sentence) << what;
    const auto people = f.people();
    ASSERT_EQ(people.size(), 1u);
    const auto prints = f.voices->voiceprints(people[0].id).value();
    ASSERT_EQ(prints.size(), 1u);
    // confirm_speaker relies on this source to recognise a voice already saved from the meeting.
    EXPECT_EQ(prints[0].source_meeting, f.id);
    // Enrolling and confirming are separate store calls; the state shows that name_speaker made
    // the second one too.
    EXPECT_NE(prints[0].state, sp::VoiceprintState::Candidate) << "confirmed by the user";
    const auto stored = f.stored_speakers()[0];
    EXPECT_EQ(stored.display_name, "Dana");
    EXPECT_EQ(stored.retention, dm::SpeakerRetention::Persistent);
    EXPECT_EQ(stored.link, (dm::PersonLink{people[0].id, "Dana", dm::LinkBand::Identified}));
  }
}

TEST(SpeakerNaming, RememberingReusesAPersonOfExactlyThatName) {
  Voices f;
  f.add();
  // The three voices point in different directions, so the first two can share a person only
  // because their names are equal, not because they sound alike.
  const auto first = with_voice(speaker(f.id, "sys-0", 1), 20'000, 0);
  const auto second = with_voice(speaker(f.id, "sys-1", 2), 20'000, 1);
  const auto third = with_voice(speaker(f.id, "sys-2", 3), 20'000, 2);
  f.speakers({first, second, third});
  ASSERT_TRUE(name_speaker(*f.store, *f.voices, first, "Dana", true, false));
  ASSERT_TRUE(name_speaker(*f.store, *f.voices, second, "Dana", true, false));
  ASSERT_TRUE(name_speaker(*f.store, *f.voices, third, "dana", true, false));
  const auto people = f.people();
  ASSERT_EQ(people.size(), 2u) << "letter case makes another person";
  const auto rows = f.stored_speakers();
  EXPECT_EQ(rows[0].link->person, rows[1].link->person);
  EXPECT_NE(rows[0].link->person, rows[2].link->person);
}

// The same linked row is named twice without remembering, first with the linked person's name and
// then with another, to cover both sides of the name comparison in name_speaker.
TEST(SpeakerNaming, RenamingWithoutRememberingDropsALinkToSomebodyElse) {
  Voices f;
  f.add();
  auto linked = speaker(f.id, "sys-0", 1);
  linked.retention = dm::SpeakerRetention::Persistent;
  linked.link = dm::PersonLink{"P1", "Dana", dm::LinkBand::Identified};
  f.speakers({linked});

  ASSERT_TRUE(name_speaker(*f.store, *f.voices, linked, "Dana", false, false));
  auto row = f.stored_speakers()[0];
  EXPECT_EQ(row.display_name, "Dana");
  EXPECT_EQ(row.link, linked.link) << "the linked person's own name only renames";

  // The call is given the earlier copy of the row with its link to Dana. Since "Eli" differs from
  // the link's name, link and retention are reset along with the new name.
  ASSERT_TRUE(name_speaker(*f.store, *f.voices, linked, "Eli", false, false));
  row = f.stored_speakers()[0];
  EXPECT_EQ(row.display_name, "Eli");
  EXPECT_EQ(row.link, std::nullopt);
  EXPECT_EQ(row.retention, dm::SpeakerRetention::PerSession);

  // This row was not stored. It has no link, so it takes the plain rename, where the store's
  // missing-speaker error turns into the sentence.
  auto gone = name_speaker(*f.store, *f.voices, speaker(f.id, "sys-4", 5), "Kim", false, false);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That speaker is no longer part of this meeting.");
}

TEST(SpeakerNaming, NamingThroughTheStateTrimsAndFindsTheRow) {
  Voices f;
  f.add();
  f.speakers({speaker(f.id, "sys-0", 1)});
  commands::ManagedStates states;
  // name_meeting_speaker finds the meeting state through ManagedStates, so it has to be registered
  // before the first call.
  states.manage(f.state);
  struct Case {
    uint64_t local_id;
    std::string name;
    std::optional<std::string> refusal;
  };
  // The blank name is refused although row 1 exists, and the good name is refused because row 9
  // does not. The last case succeeds, and the name checked after the loop is the trimmed one.
  const Case cases[] = {
      {1, "   ", "Give this speaker a name first."},
      {9, "Dana", "That speaker is no longer part of this meeting."},
      {1, "  Dana ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto named = name_meeting_speaker(states, f.id, c.local_id, c.name, false);
    if (c.refusal) {
      ASSERT_FALSE(named);
      EXPECT_EQ(named.error(), *c.refusal);
    } else {
      ASSERT_TRUE(named) << named.error();
    }
  }
  EXPECT_EQ(f.stored_speakers()[0].display_name, "Dana");
  EXPECT_FALSE(recording_now(*f.state, *f.store, f.id)) << "not the live meeting";
}

TEST(SpeakerNaming, ConfirmingASuggestionLinksTheRowToThePerson) {
  Voices f;
  f.add();
  // Without a link there is no person to confirm, and the refusal comes before a store is read.
  // The row therefore need not be stored.
  auto unlinked = speaker(f.id, "sys-0", 1);
  auto refused = confirm_speaker(*f.store, *f.voices, unlinked, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Dravo has not matched this speaker to anybody saved yet.");

  auto person = f.voices->create_person("Dana", 1);
  ASSERT_TRUE(person);
  // 12 s lies between the two limits: enough to enrol while recording, too short to count as
  // remembered. The same length thus gives different results in the two halves of this test.
  auto suggested = with_voice(speaker(f.id, "sys-1", 2), 12'000, 3);
  suggested.link = dm::PersonLink{*person, "Dana", dm::LinkBand::Suggested};
  f.speakers({suggested});
  // While recording, 12 s is enough to keep a voice that is still short.
  auto confirmed = confirm_speaker(*f.store, *f.voices, suggested, true);
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(*confirmed, std::string(kShortVoice));
  const auto row = f.stored_speakers()[0];
  EXPECT_EQ(row.link, (dm::PersonLink{*person, "Dana", dm::LinkBand::Identified}));
  EXPECT_EQ(row.display_name, "Dana");
  // The voice went to the person created above and not to a second Dana, because the name on the
  // link is the one the lookup compares.
  EXPECT_EQ(f.voices->voiceprints(*person).value().size(), 1u);

  // After the meeting the same short voice is not kept, and the link alone is confirmed.
  auto later = with_voice(speaker(f.id, "sys-2", 3), 12'000, 4);
  auto other = f.voices->create_person("Eli", 2);
  later.link = dm::PersonLink{*other, "Eli", dm::LinkBand::Suggested};
  f.speakers({later});
  auto kept = confirm_speaker(*f.store, *f.voices, later, false);
  ASSERT_TRUE(kept) << kept.error();
  // Confirming succeeds without the short-voice sentence, since no voice was kept that could still
  // grow to 15 s.
  EXPECT_EQ(*kept, std::nullopt);
  EXPECT_TRUE(f.voices->voiceprints(*other).value().empty());
}

// Pairs each kind that has its own sentence with that sentence. The storage error stands for the
// default branch, where the store's own text is added after the prefix.
TEST(SpeakerNaming, SpeakerStoreErrorsBecomeSentences) {
  struct Case {
    sp::SpeakerStoreError error;
    std::string sentence;
  };
  const Case cases[] = {
      {sp::SpeakerStoreError::no_such_person("P"), "That saved voice is no longer here."},
      {sp::SpeakerStoreError::no_such_voiceprint(3, "P"), "That voice is no longer saved here."},
      {sp::SpeakerStoreError::empty_name(), "Give this voice a name first."},
      {sp::SpeakerStoreError::self_merge("P"), "A saved voice cannot be merged into itself."},
      {sp::SpeakerStoreError::already_merged("P", "Q"), "That saved voice is already merged into the other one."},
      {sp::SpeakerStoreError::storage("disk full"),
       "Could not read your saved voices: speaker store storage error: disk full"},
  };
  for (const auto& c : cases) EXPECT_EQ(speaker_store_error(c.error), c.sentence);
}

TEST(SpeakerNaming, ASavedPersonIsFoundByExactId) {
  Voices f;
  // No meeting is added here, because person_or_refusal reads just the speaker store.
  auto person = f.voices->create_person("Dana", 1);
  ASSERT_TRUE(person);
  EXPECT_EQ(person_or_refusal(*f.voices, *person)->name, "Dana");
  auto gone = person_or_refusal(*f.voices, "01JNOBODY00000000000000000");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That saved voice is no longer here.");
}

// The base fixture is constructed first, so state already exists when it is registered here. The
// constructor also adds the meeting whose id merge uses.
struct Merge : Voices {
  commands::ManagedStates states;
  Merge() {
    states.manage(state);
    add();
  }
  // Goes through the entry point with local ids, not speaker ids. The empty callback means no
  // lines are sent again.
  Status<std::string> merge(uint64_t from, uint64_t into) { return merge_meeting_speakers(states, id, from, into, {}); }
};

// Follows one merge through everything it touches: lines, notes, action item and name. The lines
// come in the order sys-0, sys-1, sys-2, which makes the speakers number 1, 2 and 3 in the notes.
TEST(SpeakerMerging, TheThirdSpeakerIntoTheSecondRelabelsTheNotes) {
  Merge f;
  auto third = speaker(f.id, "sys-2", 3);
  third.display_name = "Kim";
  f.speakers({speaker(f.id, "sys-0", 1), speaker(f.id, "sys-1", 2), third});
  f.lines({line(f.id, 1, to("sys-0"), "one", 0, 1000), line(f.id, 2, to("sys-1"), "two", 1000, 2000),
           line(f.id, 3, to("sys-2"), "three", 2000, 3000), line(f.id, 4, to("sys-2"), "four", 3000, 4000)});
  // "Speaker 30" begins with the text "Speaker 3" but is another label, so it must come through
  // unchanged.
  ASSERT_TRUE(f.store->insert_notes(
      {f.id, "Speaker 3 and Speaker 30", "Speaker 3: yes", "Speaker 2 spoke", "meeting-summary/v2", "m", 1, 0}));
  dm::ActionItem item;
  item.meeting_id = f.id;
  item.seq = 1;
  item.text = "call back";
  // Assigned to the from speaker, so the item has to end up with sys-1.
  item.assignee = dm::Assignee{dm::Assignee::Kind::Speaker, to("sys-2"), {}};
  ASSERT_TRUE(f.store->insert_action_items({item}));

  ASSERT_TRUE(f.merge(3, 2));
  const auto lines = f.stored_lines();
  // Indexes 2 and 3 are the two lines of sys-2. One revision each shows that they were rewritten
  // once, as corrections to sys-1.
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(lines[i].attribution, dm::Attribution::corrected("sys-1", true)) << i;
    EXPECT_EQ(lines[i].revision, 1u);
  }
  const auto notes = f.store->notes(f.id).value();
  ASSERT_TRUE(notes);
  // The into speaker took the from speaker's name, so both former labels now read "Kim".
  EXPECT_EQ(notes->title, "Kim and Speaker 30");
  EXPECT_EQ(notes->tldr, "Kim: yes");
  EXPECT_EQ(notes->details, "Kim spoke");
  EXPECT_EQ(f.stored_items()[0].assignee->speaker, to("sys-1"));
  const auto rows = f.stored_speakers();
  ASSERT_EQ(rows.size(), 3u) << "the from row stays";
  EXPECT_EQ(rows[1].display_name, "Kim");
}

// A notes pass stores new notes while a merge renumbers the old ones: the new notes are
// the ones relabelled, not overwritten with the copy the merge read first.
TEST(SpeakerMerging, NotesStoredWhileTheyAreRenumberedAreTheOnesRelabelled) {
  lmdb::testing::TempDir dir;
  auto opened = dm::LmdbMeetingStore::open(dir.path());
  ASSERT_TRUE(opened) << opened.error().to_string();
  // A wrapper around the real store that lets a test step in at a chosen call.
  dm::testing::TestStore store(std::move(*opened));
  const std::string id = dm::testing::id_at(1'700'000'000'000);
  ASSERT_TRUE(store.insert_meeting(dm::testing::row(id, 1'700'000'000'000)));
  ASSERT_TRUE(store.insert_speakers({speaker(id, "sys-0", 1), speaker(id, "sys-1", 2), speaker(id, "sys-2", 3)}));
  // The third speaker's line already moved to the second, as the merge's carry leaves it.
  ASSERT_TRUE(store.write_utterance_batch({line(id, 1, to("sys-0"), "one", 0, 1000),
                                           line(id, 2, to("sys-1"), "two", 1000, 2000),
                                           line(id, 3, to("sys-1"), "three", 2000, 3000)}));
  ASSERT_TRUE(store.insert_notes({id, "t", "Speaker 3 said the old thing", "d", "v", "m", 1, 0}));
  // renumber_notes reads the lines before it writes the notes, so the hook puts the new notes in
  // exactly between. Writing through inner() goes to the wrapped store directly.
  store.on_utterances = [&] {
    store.on_utterances = nullptr;
    EXPECT_TRUE(store.inner().insert_notes({id, "t", "Speaker 3 said the new thing", "d", "v", "m", 2, 0}));
  };
  // sys-2 is third in the old numbering but has no lines now, so its label goes to the fallback
  // sys-1, which is number 2.
  ASSERT_TRUE(renumber_notes(store, id, {"sys-0", "sys-1", "sys-2"}, "sys-1"));
  const auto notes = store.notes(id).value();
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->tldr, "Speaker 2 said the new thing");
  // The later time shows that the second record was kept and relabelled, and not replaced by a
  // changed copy of the first.
  EXPECT_EQ(notes->written_at_ms, 2u);
}

// With no name to carry over, "Speaker 3" becomes the number of the speaker joined, 2, and
// "Speaker 30" stays.
TEST(SpeakerMerging, UnnamedSpeakersTakeTheNumberOfTheSpeakerTheyJoin) {
  Merge f;
  f.speakers({speaker(f.id, "sys-0", 1), speaker(f.id, "sys-1", 2), speaker(f.id, "sys-2", 3)});
  f.lines({line(f.id, 1, to("sys-0"), "one", 0, 1000), line(f.id, 2, to("sys-1"), "two", 1000, 2000),
           line(f.id, 3, to("sys-2"), "three", 2000, 3000)});
  ASSERT_TRUE(f.store->insert_notes({f.id, "t", "Speaker 3 agreed with Speaker 30", "d", "v", "m", 1, 0}));
  ASSERT_TRUE(f.merge(3, 2));
  EXPECT_EQ(f.store->notes(f.id).value()->tldr, "Speaker 2 agreed with Speaker 30");
}

TEST(SpeakerMerging, TheMicrophoneSpeakerTakesItsUnplacedLinesAlong) {
  Merge f;
  f.speakers({speaker(f.id, "mic", 0), speaker(f.id, "sys-0", 1)});
  // The first line names no speaker and belongs to row 0 only through its microphone track; the
  // second names "mic" outright. Both have to move when row 0 is merged away.
  f.lines({line(f.id, 1, mic_provisional(), "mine", 0, 1000), line(f.id, 2, to("mic"), "also", 1000, 2000),
           line(f.id, 3, to("sys-0"), "theirs", 2000, 3000)});
  ASSERT_TRUE(f.merge(0, 1));
  for (const auto& l : f.stored_lines())
    EXPECT_EQ(l.attribution, l.id.seq == 3 ? to("sys-0") : dm::Attribution::corrected("sys-0", true)) << l.id.seq;
}

TEST(SpeakerMerging, IntoItselfOrAGoneSpeaker) {
  Merge f;
  f.speakers({speaker(f.id, "sys-0", 1)});
  f.lines({line(f.id, 1, to("sys-0"), "one", 0, 1000)});
  // Row 1 exists, so this succeeds, and the revision still at 0 shows that no line was rewritten.
  // Id 7 below has no row, and the merge is refused even though the from row is there.
  ASSERT_TRUE(f.merge(1, 1));
  EXPECT_EQ(f.stored_lines()[0].revision, 0u) << "nothing changes";
  auto gone = f.merge(1, 7);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That speaker is no longer part of this meeting.");
}

}  // namespace
}  // namespace dravo::app::meeting
