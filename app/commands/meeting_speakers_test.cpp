/*
 * Drives the speaker and saved-voice commands through the rig's router and compares each reply
 * with the exact JSON or refusal sentence a user would get. Meetings, speakers and voices are
 * seeded straight through the stores, then read back there or through another command to see what
 * an edit left behind. One group works on a finished meeting, one on a meeting made live by hand
 * with a preset speaker order, and one on the people remembered across meetings. Cases in a table
 * share one store, so their order matters.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/base/golden_test_support.h"
#include "app/commands/meeting_test_support.h"
#include "app/meeting/live.h"
#include "core/meeting_records/transcript_test_support.h"
#include "core/speaker/store.h"

namespace dravo::commands::testing {
namespace {

using dm::SpoolTrack;
namespace sp = dravo::speaker;

// Seeds a finished meeting with one microphone line and one far-side line. Its two speakers answer
// to local ids 0 (the microphone) and 1 (system speaker 0), the numbers the cases below pass as
// `localId`.
class MeetingSpeakers : public ::testing::Test {
 protected:
  void SetUp() override {
    meeting = rig.add(1'700'000'000'000);
    const auto sys0 = dm::Attribution::attributed(dm::system_speaker_id(0));
    ASSERT_TRUE(rig.store().write_utterance_batch({
        dm::testing::utterance(meeting.id, 1, SpoolTrack::Microphone, {0, 16'000}, "Hi there",
                               dm::Attribution::attributed("mic"), 0),
        dm::testing::utterance(meeting.id, 2, SpoolTrack::System, {16'000, 48'000}, "Hello and welcome back", sys0, 0),
    }));
    dm::SpeakerAssignment far = dm::SpeakerAssignment::for_track(meeting.id, SpoolTrack::System);
    // The suggested link puts a band in the listing and gives the rejection case something to
    // clear. The microphone row gets no link here, which is why confirming local id 0 is refused.
    far.link = dm::PersonLink{"p1", "Ana", dm::LinkBand::Suggested};
    ASSERT_TRUE(
        rig.store().insert_speakers({dm::SpeakerAssignment::for_track(meeting.id, SpoolTrack::Microphone), far}));
  }
  // `rest` is spliced in just before the closing brace, so it must be empty or begin with a comma.
  std::string args(const std::string& rest = "") const {
    return "{\"meetingId\":" + json_text(meeting.id) + rest + "}";
  }
  MeetingRig rig;
  dm::MeetingRecord meeting;
};

TEST_F(MeetingSpeakers, TheListAndItsEdits) {
  const Answer listed = rig.call("meeting_speakers", args());
  ASSERT_TRUE(listed.ok) << listed.json;
  write_golden("meeting-speakers.json", listed.json);
  EXPECT_NE(listed.json.find(R"("band":"suggested")"), std::string::npos);

  struct Case {
    const char* command;
    std::string args;
    Answer want;
  };
  // The cases run top to bottom on the same rows. Refusals and the merge of speaker 1 into itself
  // must leave both speakers in place, because the last case still names local id 1. The `../x`
  // case is refused by the id check, before a store is opened.
  const Case cases[] = {
      {"name_meeting_speaker", args(R"(,"localId":0,"name":"Me again","remember":false)"),
       err_text("Me is you: set your name in Meetings settings.")},
      {"name_meeting_speaker", args(R"(,"localId":1,"name":"   ","remember":false)"),
       err_text("Give this speaker a name first.")},
      {"name_meeting_speaker", args(R"(,"localId":9,"name":"Bo","remember":false)"),
       err_text("That speaker is no longer part of this meeting.")},
      {"confirm_meeting_speaker", args(R"(,"localId":0)"),
       err_text("Dravo has not matched this speaker to anybody saved yet.")},
      {"reject_meeting_speaker_suggestion", args(R"(,"localId":1)"), ok("null")},
      {"reject_meeting_speaker_suggestion", args(R"(,"localId":7)"),
       err_text("That speaker is no longer part of this meeting.")},
      {"merge_meeting_speakers", args(R"(,"fromLocal":1,"intoLocal":1)"), ok("null")},
      {"merge_meeting_speakers", args(R"(,"fromLocal":1,"intoLocal":5)"),
       err_text("That speaker is no longer part of this meeting.")},
      {"merge_meeting_speakers", "{\"meetingId\":\"../x\",\"fromLocal\":1,\"intoLocal\":0}",
       err_text("That meeting is no longer here.")},
      {"name_meeting_speaker", args(R"(,"localId":1,"name":" Bo ","remember":false)"), ok("null")},
  };
  for (const Case& c : cases) EXPECT_EQ(rig.call(c.command, c.args), c.want) << c.command << " " << c.args;
  const auto rows = rig.store().speakers(meeting.id).value();
  // Two accepted edits show here: the rejection removed the link while the row itself stayed, and
  // the name was stored without its outer spaces, " Bo " becoming "Bo".
  EXPECT_EQ(rows[1].link, std::nullopt);
  EXPECT_EQ(rows[1].display_name, "Bo");
}

// A piece is a row id, a revision, a start and an end, sent either as a four-element array or as
// an object with those keys. Both forms are used below.
TEST_F(MeetingSpeakers, GivingWordsToNamesAndSpeakers) {
  const std::string line = json_text(meeting.id + ":2");
  const auto give = [&](const std::string& pieces, const std::string& to) {
    return rig.call("give_meeting_words", args(",\"pieces\":" + pieces + ",\"to\":" + to));
  };
  EXPECT_EQ(give("[]", R"({"kind":"name","name":"Cy"})"), err_text("Pick the words to give first."));
  // The piece claims revision 5 while the stored line is at 0, so the words picked may no longer
  // be the words stored and the call is refused.
  EXPECT_EQ(give("[[" + line + ",5,0,5]]", R"({"kind":"name","name":"Cy"})"),
            err_text("That line changed while it was being saved. Try again."));
  // Row 1 is the microphone line; picking words from it leaves nothing that can be given away.
  EXPECT_EQ(give("[[" + json_text(meeting.id + ":1") + ",0,0,2]]", R"({"kind":"name","name":"Cy"})"),
            err_text("Nothing to give."));
  EXPECT_EQ(give("[[" + line + ",0,0,5]]", R"({"kind":"name","name":"   "})"),
            err_text("Give these lines a name first."));

  // "Hello and welcome back" is 22 characters long, so 0 to 22 covers the whole line. Nothing is
  // split off: the line keeps its id, and that id is the only one in the reply.
  const Answer whole =
      give("[{\"rowId\":" + line + ",\"revision\":0,\"start\":0,\"end\":22}]", R"({"kind":"name","name":" Cy "})");
  ASSERT_TRUE(whole.ok) << whole.json;
  EXPECT_EQ(whole.json, "[" + line + "]");
  const auto rows = rig.store().speakers(meeting.id).value();
  // The two seeded speakers remain and one was added for the name. Its number, 4294967294, is one
  // below the largest 32-bit value, far from the low number of the speaker heard in the meeting.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.back().speaker, dm::system_speaker_id(4294967294u));
  EXPECT_EQ(rows.back().display_name, "Cy");

  // This id is live but was never inserted into the store. The command finds no meeting, then asks
  // the state for the sentence, so the user reads "still starting" instead of "no longer here".
  const std::string live = meeting_id_at(5);
  rig.go_live(live);
  EXPECT_EQ(
      rig.call("give_meeting_words", "{\"meetingId\":" + json_text(live) + ",\"pieces\":[[" + json_text(live + ":1") +
                                         ",0,0,1]],\"to\":{\"kind\":\"speaker\",\"localId\":0}}"),
      err_text("This meeting is still starting. Try again in a moment."));
}

// While a meeting records, its far-side speakers keep the numbers they were first shown
// with, and lines a merge moved are sent to the Recorder again.
TEST(LiveMeetingSpeakers, NumbersFollowTheLiveOrderAndAMergeIsSentAgain) {
  MeetingRig rig;
  const auto meeting = rig.add(1'700'000'000'000, dm::MeetingState::recording());
  const auto sys = [](uint32_t n) { return dm::Attribution::attributed(dm::system_speaker_id(n)); };
  // Stored lines put speaker 2 first (a correction gave it the opening line).
  ASSERT_TRUE(rig.store().write_utterance_batch({
      dm::testing::utterance(meeting.id, 1, SpoolTrack::System, {0, 16'000}, "Shall we start", sys(2), 0),
      dm::testing::utterance(meeting.id, 2, SpoolTrack::System, {16'000, 32'000}, "Yes please", sys(1), 0),
  }));
  std::vector<dm::SpeakerAssignment> rows;
  // Speakers 1 and 2 get local ids 2 and 3, the ids used as map keys and merge arguments below.
  for (uint32_t n : {1u, 2u}) {
    dm::SpeakerAssignment row = dm::SpeakerAssignment::for_track(meeting.id, SpoolTrack::System);
    row.speaker = dm::system_speaker_id(n);
    row.local_id = dm::system_speaker_local_id(n);
    rows.push_back(row);
  }
  ASSERT_TRUE(rig.store().insert_speakers(rows));
  // The session carries only an id and a speaker order. The order is filled before `begin` takes
  // the session over, and it deliberately differs from the order of the stored lines.
  app::meeting::StartedSession started;
  started.meeting_id = meeting.id;
  started.live_speakers = std::make_shared<app::meeting::LiveSpeakers>();
  {
    std::lock_guard lock(started.live_speakers->mu);  // heard live: speaker 1, then speaker 2
    started.live_speakers->place(sys(1));
    started.live_speakers->place(sys(2));
  }
  ASSERT_TRUE(rig.meeting_state->begin(std::move(started)));

  const std::string id = json_text(meeting.id);
  const Answer listed = rig.call("meeting_speakers", "{\"meetingId\":" + id + "}");
  ASSERT_TRUE(listed.ok) << listed.json;
  // Maps each row's local id to its label, so the check does not depend on the order of the rows.
  // `parsed` is a named value because the pointers read from it must stay valid through the loop.
  auto labels = [](const Answer& a) {
    std::map<uint64_t, std::string> out;
    const json::Value parsed = *json::parse(a.json);
    for (const auto& r : *parsed.as_array()) out[*r.find("localId")->as_u64()] = *r.find("label")->as_string();
    return out;
  };
  // Numbering by stored lines would give the opposite result, since speaker 2 holds the opening
  // line. The live order wins: speaker 1 (local id 2) stays "Speaker 1".
  EXPECT_EQ(labels(listed), (std::map<uint64_t, std::string>{{2, "Speaker 1"}, {3, "Speaker 2"}}));

  EXPECT_EQ(rig.call("merge_meeting_speakers", "{\"meetingId\":" + id + ",\"fromLocal\":2,\"intoLocal\":3}"),
            ok("null"));
  std::vector<json::Value> sent;
  for (const auto& [name, payload] : rig.events())
    if (name == "meeting-transcript") sent.push_back(*json::parse(payload));
  // Only "Yes please" changed hands, so one event is expected; the opening line already belonged
  // to speaker 2. The moved line is labelled "Speaker 2" because the merged speaker's place in the
  // live order is not given to anyone else.
  ASSERT_EQ(sent.size(), 1u);
  const json::Value& row = *sent[0].find("row");
  EXPECT_EQ(*row.find("id")->as_string(), meeting.id + ":2");
  EXPECT_EQ(*row.find("label")->as_string(), "Speaker 2");
  EXPECT_EQ(*row.find("text")->as_string(), "Yes please");
}

TEST(SavedVoices, PeopleTheirVoiceprintsAndTheStoreSentences) {
  MeetingRig rig;
  const auto meeting = rig.add(1'700'000'000'000);
  auto voices = rig.meeting_state->speaker_store().value();
  EXPECT_EQ(rig.call("list_saved_voices"), ok("[]"));
  const std::string ana = voices->create_person("Ana", 1'000).value();
  const std::vector<float> embedding(8, 0.5f);
  const auto enrol = [&](std::string source, uint64_t clean_ms) {
    return voices->enrol({ana, embedding, "space", std::move(source), clean_ms, 2'000}, sp::SpeakerTuning{}).value();
  };
  // 15,999 ms is one short of 16 seconds: the detail must show `cleanS` as 15, which proves whole
  // seconds are cut off, not rounded.
  const auto first = enrol(meeting.id, 15'999);
  ASSERT_TRUE(voices->confirm(ana, first.voiceprint, meeting.id, 3'000));

  const Answer listed = rig.call("list_saved_voices");
  ASSERT_TRUE(listed.ok) << listed.json;
  // The person's id is new in every run: the golden files carry a fixed one.
  const auto pinned = [&](std::string text) {
    // Each pass searches from the start again, so the loop ends only because the replacement does
    // not contain the id being replaced.
    for (size_t at; (at = text.find(ana)) != std::string::npos;)
      text.replace(at, ana.size(), "01HF7YAT00003G00000000PANA");
    return text;
  };
  write_golden("meeting-voices.json", pinned(listed.json));
  const Answer detail = rig.call("saved_voice_detail", "{\"personId\":" + json_text(ana) + "}");
  ASSERT_TRUE(detail.ok) << detail.json;
  write_golden("meeting-voice-detail.json", pinned(detail.json));
  EXPECT_NE(detail.json.find(R"("cleanS":15,)"), std::string::npos) << detail.json;
  // This time is the start of the source meeting, read from the meetings store. The times passed
  // to the voice store were 1,000, 2,000 and 3,000, so none of them can be mistaken for it.
  EXPECT_NE(detail.json.find(R"("sourceMeetingAtUnixMs":1700000000000,)"), std::string::npos) << detail.json;

  struct Case {
    const char* command;
    std::string args;
    Answer want;
  };
  // The refusals come first because they need Ana to exist; forgetting her is last, and the empty
  // list afterwards confirms that she is gone.
  const Case cases[] = {
      {"saved_voice_detail", R"({"personId":"nobody"})", err_text("That saved voice is no longer here.")},
      {"rename_saved_voice", "{\"personId\":" + json_text(ana) + ",\"name\":\"\"}",
       err_text("Give this voice a name first.")},
      {"delete_voiceprint", "{\"personId\":" + json_text(ana) + ",\"voiceprintId\":99}",
       err_text("That voice is no longer saved here.")},
      {"merge_saved_voices", "{\"from\":" + json_text(ana) + ",\"into\":" + json_text(ana) + "}",
       err_text("A saved voice cannot be merged into itself.")},
      {"rename_saved_voice", "{\"personId\":" + json_text(ana) + ",\"name\":\"Ana B\"}", ok("null")},
      {"forget_saved_voice", "{\"personId\":" + json_text(ana) + "}", ok("null")},
  };
  for (const Case& c : cases) EXPECT_EQ(rig.call(c.command, c.args), c.want) << c.command;
  EXPECT_EQ(rig.call("list_saved_voices"), ok("[]"));

  // After this call the state refuses to hand out the speaker store, so the command must answer
  // with that refusal and not with an empty list.
  rig.meeting_state->stop_for_wipe();
  EXPECT_EQ(rig.call("list_saved_voices"), err_text("Dravo is removing your data."));
}

}  // namespace
}  // namespace dravo::commands::testing
