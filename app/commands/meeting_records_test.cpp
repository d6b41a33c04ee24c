#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app/base/golden_test_support.h"
#include "app/commands/meeting_support.h"
#include "app/commands/meeting_test_support.h"
#include "app/shell/file_dialogs_test_support.h"
#include "core/capture/capture.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::commands::testing {
namespace {

using dm::SpoolTrack;
using dm::testing::utterance;

std::string id_args(const std::string& id) { return "{\"meetingId\":" + json_text(id) + "}"; }

// Lists files and folders at every depth, so two calls can be compared to show that nothing was
// added or removed. The folder must exist, or the iterator throws.
std::set<std::string> tree(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    names.insert(std::filesystem::relative(e.path(), folder).string());
  return names;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as empty
// text, so compare the result with text that is not empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A complete meeting with everything the detail shows: lines with two-byte letters on
// both tracks, far-side speakers linked, suggested and unknown, every gap kind, notes,
// action items (one cited, one typed) and an invitation.
dm::MeetingRecord fill_full_meeting(MeetingRig& rig, uint64_t start) {
  dm::MeetingRecord m = rig.add(start, dm::MeetingState::complete(), "Café planning");
  m.tracks = {{SpoolTrack::Microphone, dm::AudioFileFormat::Flac, "mic.flac", 0, 0, ""},
              {SpoolTrack::System, dm::AudioFileFormat::Flac, "system.flac", 0, 0, ""}};
  m.duration_ms = 60'000;
  m.notes = dm::NotesState::Written;
  // The row was already made by rig.add; storing the changed copy under the same id puts the
  // tracks, length and notes state into it without adding a second meeting.
  EXPECT_TRUE(rig.store().insert_meeting(m));
  EXPECT_TRUE(rig.store().update_meeting(m.id, [](dm::MeetingRecord& r) {
    // The description is at revision 2, while the notes further down are marked as made from
    // revision 1. That difference is what the detail reports as changed.
    r.context = {"Décor and menu", 2};
    r.filing.project = "Café";
    r.filing.tags = {"ops", "q3"};
    dm::MeetingInvite invite;
    invite.event_id = "ev1";
    invite.attendees = {dm::InvitePerson{"Zoë", "zoe@example.com", false, dm::InviteResponse::Accepted}};
    r.invite = invite;
  }));
  const auto sys = [](uint32_t n) { return dm::Attribution::attributed(dm::system_speaker_id(n)); };
  EXPECT_TRUE(rig.store().write_utterance_batch({
      utterance(m.id, 1, SpoolTrack::Microphone, {0, 32'000}, "Bonjour à tous", dm::Attribution::attributed("mic"),
                start),
      utterance(m.id, 2, SpoolTrack::System, {32'000, 64'000}, "Ça va très bien", sys(0), start),
      utterance(m.id, 3, SpoolTrack::System, {64'000, 80'000}, "Menü zuerst", sys(0), start),
      utterance(m.id, 4, SpoolTrack::System, {96'000, 128'000}, "Déjà fait", sys(1), start),
      utterance(m.id, 5, SpoolTrack::System, {128'000, 144'000}, "Oui", sys(2), start),
  }));
  dm::SpeakerAssignment me = dm::SpeakerAssignment::for_track(m.id, SpoolTrack::Microphone);
  dm::SpeakerAssignment ana = dm::SpeakerAssignment::for_track(m.id, SpoolTrack::System);
  ana.display_name = "Ana";
  ana.retention = dm::SpeakerRetention::Persistent;
  ana.link = dm::PersonLink{"person-ana", "Ana", dm::LinkBand::Identified};
  // A suggested link carries a person's name, but the display name stays empty; Ana's identified
  // link above comes with one.
  dm::SpeakerAssignment guess{
      m.id,         dm::system_speaker_local_id(1),   dm::system_speaker_id(1),
      std::nullopt, dm::SpeakerRetention::PerSession, dm::PersonLink{"person-bo", "Bö", dm::LinkBand::Suggested},
      std::nullopt};
  dm::SpeakerAssignment unknown{m.id,         dm::system_speaker_local_id(2),   dm::system_speaker_id(2),
                                std::nullopt, dm::SpeakerRetention::PerSession, std::nullopt,
                                std::nullopt};
  EXPECT_TRUE(rig.store().insert_speakers({me, ana, guess, unknown}));
  // The sample ranges and the times agree. 16'000 samples is 1'000 ms and 80'000 is 5'000 ms, both
  // given from the start of the meeting, while 144'000 and 160'000 are 9'000 and 10'000 ms with
  // the start added.
  EXPECT_TRUE(rig.store().write_gaps(
      m.id, {{1, {SpoolTrack::Microphone, dm::GapKind::CaptureLoss, {16'000, 24'000}, false, {}, 1'000}},
             {2, {SpoolTrack::System, dm::GapKind::Silent, {80'000, 96'000}, false, {}, 5'000}},
             // The feed's gaps carry host time; the detail shows them from the start.
             {3, {SpoolTrack::System, dm::GapKind::ConsumerLoss, {144'000, 160'000}, false, {}, start + 9'000}},
             {4, {SpoolTrack::Microphone, dm::GapKind::Paused, {160'000, 176'000}, false, {}, start + 10'000}}}));
  dm::NotesRecord notes;
  notes.meeting_id = m.id;
  notes.title = "Café planning";
  notes.tldr = "Menu first, décor later.";
  notes.details = "- Ana leads the menu";
  notes.prompt_version = "meeting-summary/v4";
  notes.model_id = "m";
  notes.written_at_ms = start + 120'000;
  notes.context_rev = 1;
  dm::ActionItem cited;
  cited.meeting_id = m.id;
  cited.seq = 1;
  cited.text = "Write the menü";
  cited.said_by = dm::UtteranceRef{{m.id, 3}, {0, 5}};
  // The assignee is system speaker 0, the same one who says the cited line.
  cited.assignee = dm::Assignee{dm::Assignee::Kind::Speaker, sys(0), {}};
  cited.due = "Friday";
  EXPECT_TRUE(rig.store().replace_notes_and_items(m.id, notes, {cited}));
  // Added after the notes and their items are in place, which makes two open items: one cited and
  // one typed.
  EXPECT_TRUE(rig.store().append_action_item(m.id, "Book the café"));
  // Reads the row back, because the local copy lacks the description, filing and invitation that
  // were set through update_meeting.
  return *rig.store().meeting(m.id).value();
}

// The three meetings are added oldest first, so a list in the order of insertion would fail the
// checks by index below.
TEST(MeetingList, RowsNewestFirstWithTheirStates) {
  MeetingRig rig;
  EXPECT_EQ(rig.call("list_meetings"), ok("[]"));
  const auto full = fill_full_meeting(rig, 1'700'000'000'000);
  rig.add(1'700'000'100'000,
          dm::MeetingState::interrupted({dm::InterruptReason::Kind::StorageFailed, SpoolTrack::System}));
  // The title is two spaces, and the row must give null for it rather than blank text. A recording
  // meeting has no end time yet either.
  rig.add(1'700'000'200'000, dm::MeetingState::recording(), "  ");
  const Answer listed = rig.call("list_meetings");
  ASSERT_TRUE(listed.ok) << listed.json;
  write_golden("meeting-rows.json", listed.json);
  const json::Value rows = json::parse(listed.json).value();
  ASSERT_EQ(rows.as_array()->size(), 3u);
  const json::Value& recording = (*rows.as_array())[0];
  EXPECT_EQ(*recording.find("state")->as_string(), "recording");
  EXPECT_TRUE(recording.find("endedAtUnixMs")->is_null());
  EXPECT_TRUE(recording.find("title")->is_null());
  EXPECT_EQ(*recording.find("wordsGivable")->as_bool(), false);
  const json::Value& interrupted = (*rows.as_array())[1];
  EXPECT_EQ(*interrupted.find("interruption")->as_string(), "Part of this meeting could not be saved.");
  const json::Value& complete = (*rows.as_array())[2];
  EXPECT_EQ(*complete.find("id")->as_string(), full.id);
  EXPECT_TRUE(complete.find("notesTitle")->is_null());  // the same as the title
  // The cited item and the typed one both count as open.
  EXPECT_EQ(*complete.find("openActionItems")->as_u64(), 2u);
}

TEST(MeetingDetailCommand, TheFullDetailIsTheInterfacesGoldenPayload) {
  MeetingRig rig;
  const auto full = fill_full_meeting(rig, 1'700'000'000'000);
  const Answer detail = rig.call("meeting_detail", id_args(full.id));
  ASSERT_TRUE(detail.ok) << detail.json;
  write_golden("meeting-detail.json", detail.json);
  const json::Value v = json::parse(detail.json).value();
  const json::Value& gaps = *v.find("gaps");
  // The gap runs from 16'000 to 24'000, and 8'000 samples at 16 to a millisecond make 500.
  EXPECT_EQ(*(*gaps.as_array())[0].find("lengthMs")->as_u64(), 500u);  // 8,000 samples
  EXPECT_EQ(*v.find("tagLimit")->as_u64(), 10u);
  // Two separate flags: the description has moved from revision 1 to 2 since the notes were made,
  // yet the notes themselves are not marked as outdated.
  EXPECT_EQ(*v.find("context")->find("changed")->as_bool(), true);
  EXPECT_EQ(*v.find("notes")->find("outdated")->as_bool(), false);
  EXPECT_EQ(json::to_string(*v.find("inviteNames")), R"(["Zoë"])");

  EXPECT_EQ(rig.call("meeting_detail", id_args(meeting_id_at(5))), err_text("That meeting is no longer here."));
}

// The steps build on each other: the live id first has no row, then has one but no calendar to
// link from, and at last has both.
TEST(MeetingInviteCommands, ReadingAndLinkingTheInvitation) {
  MeetingRig rig;
  const auto done = rig.add(1'000, dm::MeetingState::complete(), "Weekly");
  EXPECT_EQ(rig.call("meeting_invite", id_args(done.id)), ok(R"({"choiceId":null,"title":null,"names":[]})"));
  const std::string live = meeting_id_at(2'000);
  rig.go_live(live);
  EXPECT_EQ(rig.call("meeting_invite", id_args(live)),
            err_text("This meeting is still starting. Try again in a moment."));
  // meeting_id_at(2'000) is also the live id, so this gives the running meeting the row it was
  // missing.
  rig.add(2'000, dm::MeetingState::recording(), "Typed");

  const auto link = [&](const std::string& id, const std::string& choice) {
    return rig.call("link_meeting_invite", "{\"meetingId\":" + json_text(id) + ",\"choiceId\":" + choice + "}");
  };
  // No calendar is registered yet, so a choice cannot be resolved and is refused before the live
  // check is reached.
  EXPECT_EQ(link(live, "\"google/1/e\""), err_text("That meeting can't be linked now."));
  // A null choice needs no calendar and goes straight to the live check, which fails because the
  // live meeting is another one.
  EXPECT_EQ(link(done.id, "null"), err_text("This meeting has stopped, so it was not linked."));
  EXPECT_EQ(link(live, "null"), ok(R"({"choiceId":null,"title":null,"names":[]})"));
  // Clearing the link also leaves the row without a title, even though it was added as "Typed".
  EXPECT_EQ(rig.store().meeting(live).value()->title, std::nullopt);

  // Knows a single choice and ignores the time it is given. The start 1 and event id "e" come back
  // as the last two parts of the choiceId in the reply.
  struct Calendar : MeetingCalendar {
    std::optional<dm::MeetingInvite> linkable(std::string_view choice, uint64_t) override {
      if (choice != "google/1/e") return std::nullopt;
      dm::MeetingInvite invite;
      invite.start_ms = 1;
      invite.event_id = "e";
      invite.attendees = {dm::InvitePerson{"Ana", std::nullopt, false, dm::InviteResponse::Accepted}};
      return invite;
    }
  };
  // The type is named so that the calendar is registered as a MeetingCalendar, which is the type
  // link_invite looks it up by.
  rig.states->manage<MeetingCalendar>(std::make_shared<Calendar>());
  // The invitation has no title of its own, and the reply then gives "Meeting".
  EXPECT_EQ(link(live, "\"google/1/e\""), ok(R"({"choiceId":"google/1/e","title":"Meeting","names":["Ana"]})"));
  EXPECT_EQ(link(live, "\"google/2/e\""), err_text("That meeting can't be linked now."));
}

// An id that reached the file system as a path could remove the wrong folder, so the whole tree is
// compared before and after. The last case has the right length but is made of slashes, which a
// check of length alone would let through.
TEST(DeleteMeeting, IdsThatNameNoMeetingLeaveTheFolderAsItWas) {
  MeetingRig rig;
  const auto kept = rig.add(1'000);
  const auto before = tree(rig.meetings_dir());
  for (const std::string& id : {std::string(""), std::string("../x"), kept.id.substr(0, 25), std::string(".."),
                                std::string(kept.id.size(), '/')})
    EXPECT_EQ(rig.call("delete_meeting", id_args(id)), err_text("That meeting is no longer here.")) << id;
  EXPECT_EQ(tree(rig.meetings_dir()), before);
  EXPECT_TRUE(rig.store().meeting(kept.id).value());
}

// Covers the two reasons for refusal one at a time: being the live meeting, and being unfinished
// while a capture runs.
TEST(DeleteMeeting, UnfinishedMeetingsStayWhileTheirWorkMayRun) {
  MeetingRig rig;
  const auto done = rig.add(1'000);
  const auto sealed = rig.add(2'000, dm::MeetingState::sealed(dm::CompletionReason::Stopped));
  const auto ending = rig.add(3'000, dm::MeetingState::sealed(dm::CompletionReason::Stopped));
  const Answer stop_first = err_text("Stop this meeting before deleting it.");

  // The live meeting is refused even after its captures have stopped.
  rig.go_live(ending.id);
  EXPECT_EQ(rig.call("delete_meeting", id_args(ending.id)), stop_first);

  capture::MEETING_ACTIVE.store(1);
  EXPECT_EQ(rig.call("delete_meeting", id_args(sealed.id)), stop_first);
  // A complete meeting can go even with a capture running. The reply is the new list, so the
  // deleted id must be absent from it and the sealed one still there.
  const Answer after = rig.call("delete_meeting", id_args(done.id));
  // The count is shared by the whole process, so it goes back to 0 before the ASSERT; a failed
  // ASSERT returns at once and would leave it set for later tests.
  capture::MEETING_ACTIVE.store(0);
  ASSERT_TRUE(after.ok) << after.json;
  EXPECT_EQ(after.json.find(done.id), std::string::npos);
  EXPECT_NE(after.json.find(sealed.id), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(rig.meetings_dir() / done.id));

  // The same sealed meeting that was refused above can be deleted once no capture runs, although
  // another meeting is still the live one.
  const Answer sealed_gone = rig.call("delete_meeting", id_args(sealed.id));
  ASSERT_TRUE(sealed_gone.ok) << sealed_gone.json;
  EXPECT_EQ(rig.store().meeting(sealed.id).value(), std::nullopt);
}

// Supplies the full meeting and a fake save dialog that records what it was asked. A test sets the
// dialog's answer before it exports.
class MeetingMarkdown : public ::testing::Test {
 protected:
  void SetUp() override {
    // The command looks the dialog up as a SaveDialog, so the fake has to be registered under that
    // type and not its own.
    rig.states->manage(std::static_pointer_cast<shell::SaveDialog>(dialog));
    meeting = fill_full_meeting(rig, 1'700'000'000'000);
  }
  std::string args(bool transcript) const {
    return "{\"meetingId\":" + json_text(meeting.id) + ",\"withTranscript\":" + (transcript ? "true" : "false") + "}";
  }
  MeetingRig rig;
  std::shared_ptr<shell::testing::FakeSaveDialog> dialog = std::make_shared<shell::testing::FakeSaveDialog>();
  dm::MeetingRecord meeting;
};

TEST_F(MeetingMarkdown, CopyAndSaveWriteTheSameText) {
  const Answer copied = rig.call("copy_meeting_markdown", args(true));
  ASSERT_TRUE(copied.ok) << copied.json;
  // The reply is a JSON string with its line breaks escaped. It is decoded here so that it can be
  // compared with the bytes of the saved file.
  const std::string text = *json::parse(copied.json)->as_string();
  EXPECT_NE(text.find("Bonjour à tous"), std::string::npos);
  EXPECT_EQ(text.find("Café · ops"), std::string::npos);  // no filing line

  // Cancelled: nothing written.
  EXPECT_EQ(rig.call("export_meeting_markdown", args(false)), ok("null"));
  ASSERT_EQ(dialog->asked.size(), 1u);
  // The proposed name is the meeting's start (UTC) and title, with or without the transcript.
  EXPECT_EQ(dialog->asked[0].proposed_name, "2023-11-14 22-13 UTC Café planning.md");
  EXPECT_EQ(dialog->asked[0].filter_name, "Markdown");
  EXPECT_EQ(dialog->asked[0].extension, "md");

  // Saved over a file that was there: replaced whole, its permission bits kept.
  const auto path = rig.root() / "chosen.md";
  // The unnamed stream closes at the end of the statement, so the old contents are on disk before
  // the export replaces them. Any of these letters left after the new text would fail the
  // comparison.
  std::ofstream(path) << std::string(10'000, 'o');
  // 0640 differs from the 0644 that a new file gets, so the last check can tell kept bits from
  // default ones.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  dialog->answer = std::optional<std::filesystem::path>(path);
  EXPECT_EQ(rig.call("export_meeting_markdown", args(true)), ok(json_text(path.string())));
  EXPECT_EQ(dialog->asked.back().proposed_name, "2023-11-14 22-13 UTC Café planning.md");
  EXPECT_EQ(read_file(path), text);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A refused location, a failed write and an unknown meeting each have their own message.
TEST_F(MeetingMarkdown, RefusalsOfTheSave) {
  dialog->answer = Err(std::string("not a local file: smb://nas/x.md"));
  EXPECT_EQ(rig.call("export_meeting_markdown", args(true)),
            err_text("That location could not be used: not a local file: smb://nas/x.md"));
  // The parent folder does not exist, so the write fails after the user has chosen. Only the start
  // of the message is compared, since the rest is the system's own wording.
  dialog->answer = std::optional<std::filesystem::path>(rig.root() / "missing" / "x.md");
  const Answer failed = rig.call("export_meeting_markdown", args(true));
  EXPECT_EQ(failed.ok, false);
  EXPECT_NE(failed.json.find("Could not save the file: "), std::string::npos) << failed.json;
  EXPECT_EQ(rig.call("copy_meeting_markdown", "{\"meetingId\":\"../x\",\"withTranscript\":true}"),
            err_text("That meeting is no longer here."));
  // A well-formed id without a row gets the same answer as the malformed one before it, though it
  // is found missing later, when the meeting is read.
  EXPECT_EQ(
      rig.call("copy_meeting_markdown", "{\"meetingId\":" + json_text(meeting_id_at(3)) + ",\"withTranscript\":true}"),
      err_text("That meeting is no longer here."));
}

}  // namespace
}  // namespace dravo::commands::testing
