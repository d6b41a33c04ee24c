// The commands carried out inside the router, over a real settings file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/base/app_info.h"
#include "app/base/neighbours.h"
#include "app/commands/router_test_support.h"
#include "app/hotkey/hotkey_state.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::commands {
namespace {

using config::testing::read_all;
using testing::Answer;
using testing::err_text;
using testing::ok;
using testing::RouterRig;
using testing::view_key;

// Has to match the body's message letter for letter. The hold-key command refuses with the same
// opening but without the clause about history.
constexpr std::string_view kPushToTalkMissing =
    "push-to-talk is not available this session (hotkey initialisation failed at startup); history is unavailable";

TEST(DiagnosticsHistoryEntry, AnswersFromTheHistoryOfPushToTalk) {
  RouterRig rig;
  EXPECT_EQ(rig.call("get_diagnostics_history_entry", R"({"traceId": "abc"})"),
            err_text(std::string(kPushToTalkMissing)));
  // Push-to-talk is still missing here, yet the error is about the argument: `traceId` is read
  // first.
  EXPECT_EQ(rig.call("get_diagnostics_history_entry", "{}"),
            err_text("invalid args `traceId` for command `get_diagnostics_history_entry`: command "
                     "get_diagnostics_history_entry missing required key traceId"));

  // Registered after the rig was built and after two calls. The body looks the state up on each
  // call, so the next one already finds it.
  auto hotkeys = std::make_shared<app::hotkey::HotkeyState>();
  auto history = std::make_shared<pipeline_runner::InMemoryTraceStore>();
  hotkeys->history = history;
  rig.states->manage(hotkeys);
  // The history exists now but is empty, which gives a different refusal from having no history at
  // all.
  EXPECT_EQ(rig.call("get_diagnostics_history_entry", R"({"traceId": "abc"})"),
            err_text("no history entry found for trace_id \"abc\""));

  pipeline_runner::HistoryEntry entry;
  entry.trace.trace_id = "t1";
  // The quotes inside the texts check that the reply escapes them.
  entry.raw_text = "send the \"draft\" now";
  entry.cleaned_text = "Send the \"draft\" now.";
  entry.inserted_at_unix_ms = 1;
  ASSERT_TRUE(history->insert(entry));
  EXPECT_EQ(rig.call("get_diagnostics_history_entry", R"({"traceId": "t1"})"),
            ok(R"({"rawText":"send the \"draft\" now","cleanedText":"Send the \"draft\" now."})"));
  // The retention prune clears the texts; the entry stays and shows them as null.
  ASSERT_TRUE(history->prune_at(1, 2 * 86'400'000ull));
  // An ok reply with two nulls, rather than the "no history entry found" refusal, proves that the
  // lookup still finds the pruned entry.
  EXPECT_EQ(rig.call("get_diagnostics_history_entry", R"({"traceId": "t1"})"),
            ok(R"({"rawText":null,"cleanedText":null})"));
}

// Starts each test with three snippets and two vocabulary entries already saved, so that a
// replaced entry can be told apart from one moved to the end, and a clash with a neighbour can be
// provoked.
class WordEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.app_state->update_config([](config::AppConfig& c) {
      c.snippets = {{"my address", "1 Main St"}, {"sign off", "Best, Ada"}, {"zoom link", "https://z"}};
      c.vocabulary = {{"lisbon", "Lisboa"}, {"kubernetes", "Kubernetes"}};
    }));
    // Read after the seeding save; taken earlier, it would lack the entries and the "file
    // unchanged" comparison would fail.
    before_ = read_all(rig_.config_path());
  }
  RouterRig rig_;
  std::string before_;
};

TEST_F(WordEdits, UpdateSnippetReplacesTheEntryInItsPlace) {
  log::ScopedCapture logs(log::Level::Info);
  // "Sign off!" finds "sign off" because case and punctuation do not count in the match. The new
  // trigger " sign  off " loses its outer spaces but keeps the double space inside, and it is not
  // taken for a duplicate of the entry it replaces. The entry stays second of three.
  const Answer a = rig_.call(
      "update_snippet", R"({"originalTrigger": "Sign off!", "trigger": " sign  off ", "expansion": "Cheers, Ada"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::to_string(view_key(a, "snippets")),
            R"([{"trigger":"my address","expansion":"1 Main St"},{"trigger":"sign  off","expansion":"Cheers, Ada"},)"
            R"({"trigger":"zoom link","expansion":"https://z"}])");
  // The reply, the config in memory and the file are checked separately, since each could be right
  // while another is stale.
  EXPECT_EQ(rig_.app_state->config().snippets[1], (config::SnippetEntry{"sign  off", "Cheers, Ada"}));
  EXPECT_NE(read_all(rig_.config_path()).find("Cheers, Ada"), std::string::npos);
  EXPECT_EQ(logs->events_with("snippet updated").size(), 1u);
}

TEST_F(WordEdits, RefusedEditsLeaveTheFileAsItWas) {
  // One case for each refusal: an original that does not exist; "Zoom-link", which clashes with
  // "zoom link" because the hyphen and the capital do not count; "!!", which has no letter or
  // digit; and an expansion of spaces only, which counts as empty. In the third case the expansion
  // is empty too, so it also shows that the trigger is checked first.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"originalTrigger": "nope", "trigger": "a", "expansion": "b"})", "no snippet for \"nope\""},
      {R"({"originalTrigger": "sign off", "trigger": "Zoom-link", "expansion": "b"})",
       "\"Zoom-link\" is already a saved snippet trigger. Edit that one instead."},
      {R"({"originalTrigger": "sign off", "trigger": "!!", "expansion": ""})",
       "the trigger needs at least one letter or digit"},
      {R"({"originalTrigger": "sign off", "trigger": "ok", "expansion": "  "})", "the expansion cannot be empty"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(rig_.call("update_snippet", args), err_text(text)) << args;
  EXPECT_EQ(rig_.call("update_vocabulary_entry", R"({"originalSpoken": "x", "spoken": "y", "written": "Y"})"),
            err_text("no vocabulary entry for \"x\""));
  // The clash is with another entry, "kubernetes", found despite the capital. Reusing the edited
  // entry's own spoken form would not be a clash.
  EXPECT_EQ(
      rig_.call("update_vocabulary_entry", R"({"originalSpoken": "lisbon", "spoken": "Kubernetes", "written": "K"})"),
      err_text("\"Kubernetes\" is already in your vocabulary. Edit that one instead."));
  // One comparison at the end covers all the refusals above, because a write by any one of them
  // would show here.
  EXPECT_EQ(read_all(rig_.config_path()), before_);
}

TEST_F(WordEdits, UpdateVocabularyEntryKeepsTheOrder) {
  // "Lisbon" finds "lisbon", and the renamed entry keeps the first place instead of moving behind
  // "kubernetes".
  const Answer a =
      rig_.call("update_vocabulary_entry", R"({"originalSpoken": "Lisbon", "spoken": "lisboa", "written": "Lisboa"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::to_string(view_key(a, "vocabulary")),
            R"([{"spoken":"lisboa","written":"Lisboa"},{"spoken":"kubernetes","written":"Kubernetes"}])");
}

TEST(AssistantTranscripts, TheSwitchIsSavedAndShownInTheView) {
  RouterRig rig;
  const Answer a = rig.call("set_meeting_assistant_transcripts", R"({"enabled": true})");
  ASSERT_TRUE(a.ok) << a.json;
  // The view uses the camel-case name while the file, checked below, uses the one with
  // underscores.
  EXPECT_EQ(view_key(a, "meetingAssistantTranscripts"), json::Value(true));
  EXPECT_TRUE(rig.app_state->config().meeting_assistant_transcripts);
  EXPECT_NE(read_all(rig.config_path()).find("\"meeting_assistant_transcripts\": true"), std::string::npos);
}

TEST(AssistantTranscripts, ANewerBuildsFileIsRefusedAndLeftUntouched) {
  // The extra `user_name` gives the file content that a rewrite or a fall back to defaults would
  // disturb.
  const std::string newer = R"({"version": 31, "user_name": "Ada"})";
  RouterRig rig(true, newer);
  EXPECT_EQ(rig.call("set_meeting_assistant_transcripts", R"({"enabled": true})"),
            err_text("Update Dravo to change settings."));
  EXPECT_EQ(read_all(rig.config_path()), newer);
  // The snippet edit takes another path to the settings than the switch above, through
  // put_word_entry, and has to end in the same refusal.
  EXPECT_EQ(rig.call("update_snippet", R"({"originalTrigger": "a", "trigger": "a", "expansion": "b"})"),
            err_text("Update Dravo to change settings."));
  EXPECT_EQ(read_all(rig.config_path()), newer);
}

// Stands in for the real assistant connection. It notes the requested access before it looks at
// `fail`, so a failed attempt is counted as well.
class RecordingConnection final : public AssistantConnection {
 public:
  Status<std::string> apply(config::MeetingAssistantAccess access) override {
    applied.push_back(access);
    if (fail) return Err(std::string("the socket folder is not writable"));
    return {};
  }
  std::vector<config::MeetingAssistantAccess> applied;
  bool fail = false;
};

TEST(AssistantAccess, ReadOnlyIsSavedAndAppliedAndReadWriteIsRefused) {
  log::ScopedCapture logs(log::Level::Warn);
  RouterRig rig;
  auto connection = std::make_shared<RecordingConnection>();
  // Registered under the interface type, because that is the type the command body asks for.
  rig.states->manage<AssistantConnection>(connection);
  EXPECT_EQ(rig.call("set_meeting_assistant_access", R"({"access": "read_write"})"),
            err_text("Read and write is not available yet."));
  // The rig starts without a settings file, so its absence proves that the refused call saved
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(rig.config_path()));
  EXPECT_TRUE(connection->applied.empty());

  // From here on opening the connection fails, yet the command must still answer ok with the
  // access saved.
  connection->fail = true;
  // The access is given here as an object with a null value, while the refused call above used a
  // plain string: both forms are read. The view always answers with the plain word.
  const Answer a = rig.call("set_meeting_assistant_access", R"({"access": {"read_only": null}})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(view_key(a, "meetingAssistantAccess"), json::Value("read_only"));
  // Exactly one entry: the refused read_write call never reached the connection, and the failed
  // attempt was not repeated.
  EXPECT_EQ(connection->applied, std::vector{config::MeetingAssistantAccess::ReadOnly});
  EXPECT_EQ(rig.app_state->config().meeting_assistant_access, config::MeetingAssistantAccess::ReadOnly);
  auto warned = logs->events_with("assistant connection not opened");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "dravo_app::assistant");
}

TEST(QuitAndNeighbours, QuitRepliesNullOnceTheQuitPathReturned) {
  RouterRig rig;
  EXPECT_EQ(rig.call("quit_dravo"), ok("null"));
  const auto requests = rig.host->requests();
  EXPECT_EQ(requests.quits, 1);
  // Zero shows that the quit path was entered through run_on_main and not directly from the
  // command.
  EXPECT_EQ(requests.quits_off_main, 0);
  EXPECT_TRUE(requests.exits.empty());  // the recording host's dialog is never answered
}

// Counts the cancels. The counter is atomic because the command need not run on the test's own
// thread.
class CountingSchedule final : public ScheduledRecordings {
 public:
  void cancel_scheduled_recording() override { ++cancels; }
  std::atomic<int> cancels{0};
};

// Answers a fixed snapshot, so the test can check that the text reaches the caller unchanged.
class RouterGuidance final : public PermissionGuidance {
 public:
  Result<std::string, std::string> snapshot() override { return std::string(R"({"microphone":"granted"})"); }
};

TEST(QuitAndNeighbours, CommandsWithoutTheirFeatureDoNothingOrSaySo) {
  RouterRig rig;
  // Two kinds of absence: these first two commands quietly answer null when there is nothing to
  // act on, while the permission commands have no snapshot to give and must say so.
  EXPECT_EQ(rig.call("start_included_downloads"), ok("null"));
  EXPECT_EQ(rig.call("cancel_scheduled_recording"), ok("null"));
  EXPECT_EQ(rig.call("get_permission_guidance_snapshot"),
            err_text("`get_permission_guidance_snapshot` is not available in this build yet"));
  EXPECT_EQ(rig.call("request_notification_permission"),
            err_text("`request_notification_permission` is not available in this build yet"));

  auto schedule = std::make_shared<CountingSchedule>();
  rig.states->manage<ScheduledRecordings>(schedule);
  rig.states->manage<PermissionGuidance>(std::make_shared<RouterGuidance>());
  EXPECT_EQ(rig.call("cancel_scheduled_recording"), ok("null"));
  EXPECT_EQ(schedule->cancels.load(), 1);
  // Asking for the notification permission gives the same reply as reading the snapshot, as there
  // is no question to put to the user.
  EXPECT_EQ(rig.call("request_notification_permission"), ok(R"({"microphone":"granted"})"));
  EXPECT_EQ(rig.call("get_permission_guidance_snapshot"), ok(R"({"microphone":"granted"})"));
}

TEST(AppInfoCommand, AnswersTheBuildIdentity) {
  RouterRig rig;
  const Answer a = rig.call("get_app_info");
  ASSERT_TRUE(a.ok);
  const app::AppInfo info = app::AppInfo::current();
  // Compared as text, so the order of the three fields is pinned too.
  EXPECT_EQ(a.json, "{\"version\":\"" + info.version + "\",\"gitSha\":\"" + info.git_sha + "\",\"buildTimestamp\":\"" +
                        info.build_timestamp + "\"}");
}

}  // namespace
}  // namespace dravo::commands
