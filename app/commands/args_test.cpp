// Argument decoding through the router, with the texts the interface receives.
#include "app/commands/args.h"

#include <gtest/gtest.h>

#include <string>

#include "app/commands/router_test_support.h"
#include "app/commands/setting_support.h"
#include "core/base/log_capture.h"

namespace dravo::commands {
namespace {

using testing::Answer;
using testing::err_text;
using testing::RouterRig;

// One call and the refusal it must get. `reply` is the bare sentence, without the JSON quotes the
// router's answer carries.
struct Case {
  std::string cmd;
  std::string args;
  std::string reply;  // the rejection's sentence; "prefix:" + text for a prefix match
};

// Each case is a refusal, but from one of two places. A text that starts with "invalid args" comes
// from decoding. A sentence such as "That meeting is no longer here." comes from the command's
// body, which proves that the arguments before it were accepted.
TEST(ArgumentDecoding, TextsAndCasesAsTheInterfaceReceivesThem) {
  RouterRig rig;
  // The numbers sit on or just past the ends of their types. For i16, 40000 is over the highest
  // value 32767, while -32768 is the lowest value and passes. For u32, 4294967296 is one too many.
  // For u64, 18446744073709551615 is the highest value and still reaches the body.
  const Case cases[] = {
      {"delete_meeting", "{}",
       "invalid args `meetingId` for command `delete_meeting`: command delete_meeting missing required key "
       "meetingId"},
      {"list_calendar_today", R"({"utcOffsetMinutes": 40000})",
       "prefix:invalid args `utcOffsetMinutes` for command `list_calendar_today`: invalid value: "},
      {"schedule_recording", R"({"choiceId": "c", "utcOffsetMinutes": -300})", "That meeting can't be scheduled now."},
      {"schedule_recording", R"({"choiceId": "c", "utcOffsetMinutes": -32768})",
       "That meeting can't be scheduled now."},
      {"set_asr_idle_unload_minutes", R"({"minutes": -1})",
       "invalid args `minutes` for command `set_asr_idle_unload_minutes`: invalid value: integer `-1`, expected u32"},
      {"set_asr_idle_unload_minutes", R"({"minutes": 2.5})",
       "invalid args `minutes` for command `set_asr_idle_unload_minutes`: invalid type: floating point `2.5`, "
       "expected u32"},
      {"set_asr_idle_unload_minutes", R"({"minutes": 4294967296})",
       "prefix:invalid args `minutes` for command `set_asr_idle_unload_minutes`: invalid value: "},
      {"open_system_pane", R"({"pane": "Microphone"})",
       "invalid args `pane` for command `open_system_pane`: unknown variant `Microphone`, expected one of "
       "`microphone`, `accessibility`, `notifications`, `meetingAudio`, `calendars`, `keyboard`, `storage`"},
      {"connect_calendar", R"({"provider": {"google": null}})", "This calendar is not available in this build."},
      // Extra keys are ignored, for commands with and without arguments.
      {"delete_meeting", R"({"meetingId": "m", "extra": [1, 2]})", "That meeting is no longer here."},
      {"install_update", R"({"anything": true})", "This copy of Dravo was not installed, so it cannot update itself."},
      // Only the first bad key in parameter order is reported.
      {"name_meeting_speaker", R"({"name": 5, "localId": "x"})",
       "invalid args `meetingId` for command `name_meeting_speaker`: command name_meeting_speaker missing "
       "required key meetingId"},
      {"name_meeting_speaker", R"({"meetingId": "m", "name": 5, "localId": "x"})",
       "invalid args `localId` for command `name_meeting_speaker`: invalid type: string \"x\", expected u64"},
      {"name_meeting_speaker", R"({"meetingId": "m", "localId": 1, "name": 5, "remember": true})",
       "invalid args `name` for command `name_meeting_speaker`: invalid type: integer `5`, expected a string"},
      {"delete_voiceprint", R"({"personId": "p", "voiceprintId": 4294967296})",
       "prefix:invalid args `voiceprintId` for command `delete_voiceprint`: invalid value: "},
      {"set_action_item_state", R"({"meetingId": "m", "seq": 18446744073709551615, "state": "done"})",
       "That meeting is no longer here."},
      // Decoded: the body then needs push-to-talk, which this rig has not.
      {"set_hold_to_talk_key", R"({"key": null})", std::string(kNoPushToTalk)},
      {"set_hold_to_talk_key", "{}", std::string(kNoPushToTalk)},
      {"set_hold_to_talk_key", R"({"key": "caps"})",
       "prefix:invalid args `key` for command `set_hold_to_talk_key`: unknown variant `caps`, expected one of "},
      {"give_meeting_words", R"({"meetingId": "m", "pieces": [], "to": {"kind": "speaker"}})",
       "invalid args `to` for command `give_meeting_words`: missing field `localId`"},
      {"give_meeting_words", R"({"meetingId": "m", "pieces": [], "to": {"name": "Ada"}})",
       "invalid args `to` for command `give_meeting_words`: missing field `kind`"},
      {"give_meeting_words", R"({"meetingId": "m", "pieces": [], "to": 3})",
       "invalid args `to` for command `give_meeting_words`: invalid type: integer `3`, expected internally tagged "
       "enum MeetingRowsTarget"},
      {"give_meeting_words",
       R"({"meetingId": "m", "pieces": [{"rowId": "m:1", "revision": 1, "start": 0, "end": 2}],
           "to": {"kind": "name", "name": "Ada"}})",
       "That meeting is no longer here."},
      {"save_own_server", R"({"draft": {"baseUrl": "http://127.0.0.1:1", "model": "m", "credential": {"kind": "x"}},
                              "activate": true})",
       "invalid args `draft` for command `save_own_server`: unknown variant `x`, expected one of `none`, "
       "`useSaved`, `replace`"},
      {"set_meeting_notes_use_cleanup_provider", R"({"choice": {"kind": "cloud"}})",
       "invalid args `choice` for command `set_meeting_notes_use_cleanup_provider`: missing field `provider`"},
      {"set_cleanup_primary", R"({"provider": "x", "model": "m"})",
       "invalid args `provider` for command `set_cleanup_primary`: unknown variant `x`, expected one of "
       "`open_router`, `openrouter`, `open_ai`, `openai`, `anthropic`"},
  };
  for (const Case& c : cases) {
    const Answer a = rig.call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
    // The marker is for texts whose tail is not pinned down here, such as the range part after
    // "invalid value: " or a long list of variants.
    if (c.reply.starts_with("prefix:")) {
      // Seven is the length of "prefix:". What is left is encoded as a whole refusal, so it has
      // the same JSON escapes as the real answer.
      const std::string want = err_text(c.reply.substr(7)).json;
      // The closing quote is cut off, because the real answer goes on where the prefix ends. A
      // prefix of `abc` is encoded as `"abc"` and compared as `"abc`.
      EXPECT_TRUE(a.json.starts_with(want.substr(0, want.size() - 1))) << c.cmd << " " << c.args << ": " << a.json;
    } else {
      // Compares the whole answer, so one changed word or backtick in a fixed text fails the case.
      EXPECT_EQ(a, err_text(c.reply)) << c.cmd << " " << c.args;
    }
  }
}

TEST(ArgumentDecoding, TheSevenOptionalTextsAcceptAbsentAndNull) {
  RouterRig rig;
  const std::pair<std::string, std::string> commands[] = {
      {"get_meeting_context", "meetingId"}, {"get_meeting_project", "meetingId"}, {"set_meeting_context", "meetingId"},
      {"set_meeting_project", "meetingId"}, {"link_meeting_invite", "choiceId"},  {"export_repro_bundle", "traceId"},
      {"set_repaste_shortcut", "shortcut"}};
  for (const auto& [cmd, key] : commands) {
    // One set of arguments serves all seven commands, since keys that a command does not take are
    // ignored.
    const std::string rest = R"("meetingId": "m", "text": "t", "includeContent": false)";
    for (const std::string& args : {"{" + rest + "}", "{" + rest + ", \"" + key + "\": null}"}) {
      // Decoded: whatever the body answers, it is no decoding error.
      const Answer a = rig.call(cmd, args);
      // The bodies may refuse for reasons of their own, so `ok` is not checked. `invalid_args`
      // puts "invalid args" in front of every decoding failure, and its absence shows that
      // decoding went through.
      EXPECT_EQ(a.json.find("invalid args"), std::string::npos) << cmd << " " << args << ": " << a.json;
    }
  }
}

// Both failures happen before a single key is looked up. `decode_args` then has no bad key to name
// and uses the command's first parameter, here `meetingId`.
TEST(ArgumentDecoding, ABytesPayloadAndAnUnreadablePayloadNameTheFirstKey) {
  RouterRig rig;
  std::promise<Answer> p;
  // The reply's callback fills the promise and the test waits on its future, so it does not matter
  // which thread answers. The callback holds `p` by reference, which is sound because `get`
  // returns only after the value is set.
  Reply reply("delete_meeting", [&p](bool ok, std::string json) { p.set_value({ok, json}); });
  // The argument text is empty as well. Without the earlier check of the bytes flag it would be
  // read as `{}` and answered with the missing-key text, so this also pins the order of the two
  // checks.
  rig.router->dispatch(CommandCall{"delete_meeting", "", "main", true}, std::move(reply));
  EXPECT_EQ(p.get_future().get(),
            err_text("invalid args `meetingId` for command `delete_meeting`: command delete_meeting expected a value "
                     "for key meetingId but the IPC call used a bytes payload"));
  // The object breaks off after the colon and cannot be parsed. Only the wrapper is compared, as
  // the rest is the parser's own text.
  const Answer unreadable = rig.call("delete_meeting", "{\"meetingId\": ");
  EXPECT_TRUE(unreadable.json.starts_with("\"invalid args `meetingId` for command `delete_meeting`: "))
      << unreadable.json;
}

// The two calls carry a secret in different places: as a plain argument, and nested in a `draft`
// record. The second also has 7 for `activate`, where the table above passes a boolean, so a
// secret sits beside an argument of the wrong type.
TEST(ArgumentDecoding, ArgumentValuesNeverReachTheLog) {
  // Opened before the rig, so that lines logged while the rig is built are captured along with
  // those of the calls.
  log::ScopedCapture logs;
  RouterRig rig;
  (void)rig.call("set_api_key", R"({"provider": "openai", "key": "sk-very-secret"})");
  (void)rig.call("save_own_server", R"({"draft": {"baseUrl": "http://127.0.0.1:9", "model": "m",
      "credential": {"kind": "replace", "secret": "own-secret"}}, "activate": 7})");
  EXPECT_FALSE(logs->any_line_contains("sk-very-secret"));
  EXPECT_FALSE(logs->any_line_contains("own-secret"));
}

}  // namespace
}  // namespace dravo::commands
