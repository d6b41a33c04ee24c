/*
 * Checks how utterances become speaker numbers, how a number or a stored row becomes the name
 * shown, and how stored speaker rows are inserted, changed and renamed. The naming tests work in
 * memory: utterances give a SpeakerOrder, and that order together with a meeting's assignment rows
 * gives the text. The row tests open a store in a temporary directory and read back through
 * speakers() what the writes left. There the order of writes matters, since a later write to the
 * same meeting and local id lands on the earlier one.
 */
#include "core/meeting/store/speaker_labels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/timeline.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

using lmdb::testing::TempDir;
using namespace meeting::testing;
constexpr auto Mic = SpoolTrack::Microphone;
constexpr auto Sys = SpoolTrack::System;

// The range and text are the same in every line built here, so an expected order can come only
// from the sequence number, track, host start and attribution.
Utterance said(uint64_t seq, SpoolTrack track, uint64_t host_start, Attribution a) {
  return utterance("m", seq, track, {0, 16}, "x", a, host_start);
}

// Starts from the microphone row of meeting "m" and overwrites its local id and speaker, so a
// "sys-" row built here keeps whatever else for_track sets for the microphone.
SpeakerAssignment speaker_row(uint64_t local_id, std::string speaker) {
  SpeakerAssignment r = SpeakerAssignment::for_track("m", Mic);
  r.local_id = local_id;
  r.speaker = std::move(speaker);
  return r;
}

TEST(SpeakerOrderOf, NumbersSystemSpeakersByTheirFirstUtterance) {
  // Stored out of timeline order; ties on start go microphone first, then seq.
  const std::vector<Utterance> rows{
      said(1, Sys, 300, Attribution::attributed("sys-0")),
      said(9, Sys, 100, Attribution::attributed("sys-9")),
      said(2, Sys, 100, Attribution::corrected("sys-3", true)),
      said(3, Mic, 100, Attribution::attributed("sys-7")),
      said(4, Sys, 50, Attribution::provisional(Sys)),
      said(5, Sys, 60, Attribution::attributed("mic")),
      said(6, Sys, 61, Attribution::attributed("sys-4294967295")),
      said(7, Sys, 62, Attribution::attributed("sys-")),
      said(8, Sys, 63, Attribution::attributed("sys-x")),
      said(10, Sys, 64, Attribution::attributed("sys-4294967296")),
      said(11, Sys, 400, Attribution::attributed("sys-+2")),
      said(12, Sys, 500, Attribution::attributed("sys-3")),
  };
  const SpeakerOrder order = SpeakerOrder::of(rows);
  // At start 100 the microphone line goes first (sys-7), then seq 2 (sys-3) before seq 9 (sys-9);
  // sys-0 follows at 300 and sys-+2 at 400. The line at 500 repeats sys-3 and adds nothing. The
  // lines from 50 to 64 start earlier yet take no number: one is provisional, and the ids of the
  // others are "mic" or have no accepted number after "sys-".
  EXPECT_EQ(order.ids(), (std::vector<SpeakerId>{"sys-7", "sys-3", "sys-9", "sys-0", "sys-+2"}));
  // The label is the place in the order counted from 1, not the digits of the id: sys-3 is second
  // and sys-0 fourth.
  EXPECT_EQ(display_label(Attribution::attributed("sys-3"), order), "Speaker 2");
  EXPECT_EQ(display_label(Attribution::attributed("sys-0"), order), "Speaker 4");

  // The pair: "sys-3" first attributed, then "sys-0".
  const SpeakerOrder two = SpeakerOrder::of(
      {said(1, Sys, 200, Attribution::attributed("sys-0")), said(2, Sys, 100, Attribution::attributed("sys-3"))});
  EXPECT_EQ(display_label(Attribution::attributed("sys-3"), two), "Speaker 1");
  EXPECT_EQ(display_label(Attribution::attributed("sys-0"), two), "Speaker 2");

  // insert answers true only when the id was added, so a repeat and an id that cannot be numbered
  // both give false.
  SpeakerOrder built;
  EXPECT_TRUE(built.insert("sys-1"));
  EXPECT_FALSE(built.insert("sys-1"));
  EXPECT_FALSE(built.insert("mic"));
  EXPECT_FALSE(built.insert("sys-4294967295"));
}

TEST(SpeakerNames, RowsBeforeNumbersBeforeLabels) {
  const SpeakerOrder order = SpeakerOrder::of(
      {said(1, Sys, 10, Attribution::attributed("sys-0")), said(2, Sys, 20, Attribution::attributed("sys-2"))});
  SpeakerAssignment named = speaker_row(3, "sys-2");
  // This row has both a typed name and a link to a person called "Adeline"; "Ada" must win.
  named.display_name = "Ada";
  named.link = PersonLink{"p1", "Adeline", LinkBand::Identified};
  SpeakerAssignment linked = speaker_row(1, "sys-0");
  linked.link = PersonLink{"p2", "Bert", LinkBand::Suggested};
  SpeakerAssignment empty_name = speaker_row(5, "sys-4");
  empty_name.display_name = "";
  // sys-5 spoke in neither utterance and has no name or link, so the order cannot number it. The
  // expected "Speaker 6" is a fallback that fits both its local id 6 and the 5 in its speaker id
  // plus one.
  const SpeakerAssignment silent = speaker_row(6, "sys-5");

  struct Case {
    const SpeakerAssignment* row;
    const char* shown;
  };
  for (const Case& c : {Case{&named, "Ada"}, Case{&linked, "Bert"}, Case{&empty_name, ""}, Case{&silent, "Speaker 6"}})
    EXPECT_EQ(c.row->presentation_name(order), c.shown) << c.row->speaker;
  // Without a name or link the row takes its number from the order, where sys-0 spoke first.
  EXPECT_EQ(speaker_row(1, "sys-0").presentation_name(order), "Speaker 1");

  struct NameCase {
    const char* what;
    Attribution attribution;
    std::vector<SpeakerAssignment> rows;
    const char* shown;
  };
  SpeakerAssignment mic_named = speaker_row(0, "mic");
  mic_named.display_name = "Me myself";
  SpeakerAssignment mic_linked = speaker_row(0, "mic");
  mic_linked.link = PersonLink{"p3", "Cleo", LinkBand::Identified};
  // A provisional system line stays unknown even beside a sys-0 row, because it names no speaker
  // yet. A provisional microphone line does use the "mic" row: its name, then its link, then "Me".
  // An attributed or corrected line looks for the row with its speaker id, then the order, then
  // falls back to "Unknown speaker" for an unplaced "sys-" id or to the id itself, as with
  // "guest".
  const NameCase cases[] = {
      {"provisional system beside a sys-0 row",
       Attribution::provisional(Sys),
       {linked, speaker_row(1, "sys-0")},
       "Unknown speaker"},
      {"provisional microphone, named row", Attribution::provisional(Mic), {mic_named}, "Me myself"},
      {"provisional microphone, linked row", Attribution::provisional(Mic), {mic_linked}, "Cleo"},
      {"provisional microphone, no row", Attribution::provisional(Mic), {linked}, "Me"},
      {"attributed with a row", Attribution::attributed("sys-2"), {linked, named}, "Ada"},
      {"corrected with a row", Attribution::corrected("sys-0", true), {linked, named}, "Bert"},
      {"attributed without a row", Attribution::attributed("sys-2"), {linked}, "Speaker 2"},
      {"unplaced without a row", Attribution::attributed("sys-4294967295"), {}, "Unknown speaker"},
      {"other form without a row", Attribution::attributed("guest"), {}, "guest"},
  };
  for (const auto& c : cases) EXPECT_EQ(speaker_name(c.attribution, c.rows, order), c.shown) << c.what;
}

TEST(RelabelNumbers, ReplacesWholeLabelsOnly) {
  // The first pair for a label wins, so the second "Speaker 1" entry must not show up in any
  // output.
  const std::vector<std::pair<std::string, std::string>> pairs{
      {"Speaker 1", "Bo"}, {"Speaker 2", "Cy"}, {"Speaker 1", "never"}};
  struct Case {
    const char* in;
    const char* out;
  };
  // Digits after "Speaker " are read as one whole number, so "Speaker 12" does not match "Speaker
  // 1", while a letter after the number does not stop a match: "Speaker 1b" gives "Bo" plus "b". A
  // letter or number right before the label does stop it, which is why the second label in
  // "Speaker 1Speaker 2" stays.
  const Case cases[] = {
      {"Speaker 1 and Speaker 2 agreed; (Speaker 2)", "Bo and Cy agreed; (Cy)"},
      {"Speaker 12 spoke", "Speaker 12 spoke"},
      {"Speaker 12b", "Speaker 12b"},
      {"Speaker 1b", "Bob"},
      {"XSpeaker 1", "XSpeaker 1"},
      {"speaker 1", "speaker 1"},
      {"Speaker 1Speaker 2", "BoSpeaker 2"},
      {"9Speaker 1", "9Speaker 1"},
      {"\xc3\xa9Speaker 1", "\xc3\xa9Speaker 1"},  // é is alphabetic
      {"\xd9\xa3Speaker 1", "\xd9\xa3Speaker 1"},  // Arabic-Indic three is numeric
      {"\xe2\x80\x94Speaker 2",
       "\xe2\x80\x94"
       "Cy"},  // a dash is neither
      {"Speaker  1", "Speaker  1"},
      {"Speaker ", "Speaker "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(relabel_numbers(c.in, pairs), c.out) << c.in;
  EXPECT_EQ(relabel_numbers("Speaker 1", {}), "Speaker 1");
}

TEST(SpeakerRows, InsertListRenameAndTheirErrors) {
  TempDir dir;
  auto store = open_store(dir.path());
  const std::string id = id_at(1);
  SpeakerAssignment first = SpeakerAssignment::for_track(id, Sys);
  // Same meeting and local id as the first row, so both go to one key and the later one in the
  // batch is the one kept.
  SpeakerAssignment second = first;
  second.display_name = "Second";
  SpeakerAssignment mic = SpeakerAssignment::for_track(id, Mic);
  SpeakerAssignment elsewhere = SpeakerAssignment::for_track("A", Mic);
  ASSERT_TRUE(store->insert_speakers({first, mic, second, elsewhere}));
  EXPECT_EQ(store->speakers(id).value(), (std::vector<SpeakerAssignment>{mic, second}));
  EXPECT_EQ(store->speakers("A").value(), std::vector<SpeakerAssignment>{elsewhere});
  EXPECT_TRUE(store->speakers(id_at(2)).value().empty());

  // A plain insert replaces the stored row whole. With every optional part filled in, the renames
  // below would show up if they touched more than the name.
  SpeakerAssignment rich = second;
  rich.retention = SpeakerRetention::Persistent;
  rich.link = PersonLink{"p", "Pat", LinkBand::Identified};
  rich.voiceprint = VoiceCandidate{{0.5f, 0.25f}, "space", 4000};
  ASSERT_TRUE(store->insert_speakers({rich}));
  ASSERT_TRUE(store->rename_speaker(id, 1, "Patricia"));
  EXPECT_EQ(store->speakers(id).value()[1].display_name, "Patricia");
  // Renaming to nullopt removes the name and leaves link, voiceprint and retention as they were.
  ASSERT_TRUE(store->rename_speaker(id, 1, std::nullopt));
  SpeakerAssignment cleared = rich;
  cleared.display_name.reset();
  EXPECT_EQ(store->speakers(id).value()[1], cleared);

  // A rename of an absent row is an error, whereas update_speaker answers an empty optional for
  // the same case.
  auto missing = store->rename_speaker(id, 7, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), MeetingStoreError::Kind::NoSpeaker);
  EXPECT_EQ(missing.error().to_string(), "no speaker 7 in meeting " + id);
}

TEST(SpeakerRows, AnUpdateChangesTheStoredRowInPlaceAndAnswersNoneWhenItIsGone) {
  TempDir dir;
  auto store = open_store(dir.path());
  const std::string id = id_at(1);
  SpeakerAssignment stored = SpeakerAssignment::for_track(id, Sys);
  stored.voiceprint = VoiceCandidate{{0.5f}, "space", 12000};  // written after the caller read the row
  ASSERT_TRUE(store->insert_speakers({stored}));
  auto r = store->update_speaker(id, 1, [](SpeakerAssignment& row) {
    row.display_name = "Dana";
    row.local_id = 40;  // the key fields stay as stored
  });
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(*r);
  SpeakerAssignment expected = stored;
  expected.display_name = "Dana";
  EXPECT_EQ(**r, expected);
  EXPECT_EQ(store->speakers(id).value(), std::vector<SpeakerAssignment>{expected});

  // No row has local id 7, so the change is not run and no row is created; the count below stays
  // at one.
  auto gone = store->update_speaker(id, 7, [](SpeakerAssignment& row) { row.display_name = "never"; });
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_EQ(store->speakers(id).value().size(), 1u);
}

// Copies what a person set from the stored row, as the speaker work does.
void carry_person_fields(const SpeakerAssignment& stored, SpeakerAssignment& fresh) {
  // The name is copied even when it is unset, so the stored row decides it whatever the fresh row
  // held.
  fresh.display_name = stored.display_name;
  // Only an identified link is carried; with a suggested one the fresh row keeps its own link.
  if (stored.link && stored.link->band == LinkBand::Identified) fresh.link = stored.link;
}

TEST(SpeakerRows, ACarryingInsertNeverLosesARename) {
  TempDir dir;
  auto store = open_store(dir.path());
  const std::string id = id_at(1);
  ASSERT_TRUE(store->insert_speakers({SpeakerAssignment::for_track(id, Sys)}));
  ASSERT_TRUE(store->rename_speaker(id, 1, "Dana"));
  SpeakerAssignment rebuilt = SpeakerAssignment::for_track(id, Sys);
  rebuilt.voiceprint = VoiceCandidate{{1.0f}, "space", 9000};
  ASSERT_TRUE(store->insert_speakers_carrying({rebuilt, SpeakerAssignment::for_track(id, Mic)}, carry_person_fields));
  auto rows = store->speakers(id).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].display_name, "Dana");
  EXPECT_EQ(rows[1].voiceprint, rebuilt.voiceprint);
  EXPECT_FALSE(rows[0].display_name);  // no stored row: nothing to carry

  // A rename racing a carrying insert: it either commits before the insert's read (and
  // is carried) or waits for the insert's commit (and lands on top). Either way it stays.
  std::atomic<bool> renaming{false};
  // Declared outside the callback so that joinable() can tell whether the rename was already
  // started; a second call of the callback then starts no second thread.
  std::thread renamer;
  auto carry = [&](const SpeakerAssignment& stored, SpeakerAssignment& fresh) {
    carry_person_fields(stored, fresh);
    if (!renamer.joinable()) {
      renamer = std::thread([&] {
        // Set before the rename is called. The callback waits for this flag and not for the rename
        // itself: LMDB allows one write transaction at a time, so waiting for the rename inside
        // the insert's transaction would never end.
        renaming = true;
        EXPECT_TRUE(store->rename_speaker(id, 1, "Eli"));
      });
      while (!renaming) std::this_thread::yield();
    }
  };
  ASSERT_TRUE(store->insert_speakers_carrying({SpeakerAssignment::for_track(id, Sys)}, carry));
  // The rename may still be waiting for the insert's commit, so the row is read only after the
  // thread has finished.
  renamer.join();
  EXPECT_EQ(store->speakers(id).value()[1].display_name, "Eli");
}

}  // namespace
}  // namespace dravo::meeting
