/*
 * Checks the settings JSON field by field over a test `AppState` in a scratch folder, an in-memory
 * key ring and a `ManagedStates` that stays empty. A test puts settings in place with `change` or
 * keys with `keys_.set`, then calls `view`, which builds the text anew and parses it. A parsed
 * view is therefore a snapshot and has to be fetched again after a change. Steps within one test
 * build on the settings and keys left by the steps before them, so their order matters.
 */
#include "app/settings/settings_view.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/state/test_app_state.h"
#include "core/base/json.h"
#include "core/config/memory_key_store.h"
#include "core/config/test_files.h"

namespace dravo::app::settings {
namespace {
namespace fs = std::filesystem;

class SettingsViewTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests may dereference `state_`
  // without checking it.
  void SetUp() override {
    auto started = init_test_app_state(dir_.path());
    ASSERT_TRUE(started) << started.error();
    state_ = std::move(*started);
  }
  // Builds and parses the view. `with_keys` false passes no key ring at all, which is not the same
  // as an empty one. ASSERT macros need a void function, so failures are recorded with EXPECT and
  // an empty object comes back.
  json::Value view(bool with_keys = true, std::function<Result<bool, std::string>()> launch = {}) {
    auto text = settings_snapshot(states_, *state_, ViewSources{with_keys ? &keys_ : nullptr, std::move(launch)});
    EXPECT_TRUE(text) << text.error();
    auto parsed = json::parse(text ? *text : "{}");
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Value::object();
  }
  void change(const std::function<void(config::AppConfig&)>& f) { ASSERT_TRUE(state_->update_config(f)); }

  // Declared first so that it is destroyed last, after the `AppState` whose files lie in it.
  config::testing::ScopedTestDir dir_{"dravo-view-"};
  std::unique_ptr<AppState> state_;
  commands::ManagedStates states_;
  config::MemoryKeyStore keys_;
};

TEST_F(SettingsViewTest, WritesEveryKeyInOrder) {
  const std::vector<std::string> expected = {"launchAtLogin",
                                             "apiKeys",
                                             "dictateShortcut",
                                             "markdownEnabled",
                                             "markdownShortcut",
                                             "markdownBindingActive",
                                             "holdToTalkKey",
                                             "holdToTalkBindingActive",
                                             "repasteShortcut",
                                             "repasteBindingActive",
                                             "vadAutoStopEnabled",
                                             "configWarning",
                                             "pushToTalkWarning",
                                             "desktopKeys",
                                             "historyStoreWarning",
                                             "cleanupCustomPrompt",
                                             "cleanupVocabulary",
                                             "cleanupPrimaryProvider",
                                             "cleanupPrimaryModel",
                                             "asrModel",
                                             "pasteCombo",
                                             "telemetryEnabled",
                                             "asrIdleUnloadMinutes",
                                             "cleanupMode",
                                             "vocabulary",
                                             "snippets",
                                             "meetingShortcut",
                                             "userName",
                                             "meetingAudioRetention",
                                             "meetingRememberVoices",
                                             "meetingAssistantAccess",
                                             "meetingAssistantTranscripts",
                                             "ownServer",
                                             "ownServerKeySet",
                                             "meetingNotesUseCleanupProvider",
                                             "cleanupPrimaryContextTokens",
                                             "meetingNotesRoute",
                                             "dictationsKept",
                                             "showInDockWhileOpen",
                                             "homeStatsVisible",
                                             "homeIntroDismissed",
                                             "calendarPrompts",
                                             "calendarConnected",
                                             "calendarMutedSeriesCount"};
  json::Value v = view();
  std::vector<std::string> keys;
  // Members are taken in the order they stand in the object, so the one comparison catches a
  // missing, extra, renamed or moved key.
  for (const auto& m : *v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(v.find("ownServer")->is_null());
  EXPECT_TRUE(v.find("userName")->is_null());
  // False, not null: the empty key ring did answer, and its answer was that no key is held.
  EXPECT_EQ(v.find("ownServerKeySet")->as_bool(), false);
  EXPECT_EQ(v.find("apiKeys")->find("openAi")->as_bool(), false);
  EXPECT_EQ(v.find("dictationsKept")->as_u64(), 20u);
  EXPECT_EQ(v.find("markdownBindingActive")->as_bool(), false);  // push-to-talk not managed
}

TEST_F(SettingsViewTest, KeyFlagsFollowTheKeyRing) {
  ASSERT_TRUE(keys_.set(config::KeyProvider::Anthropic, "sk-a"));
  ASSERT_TRUE(keys_.set(config::KeyProvider::OwnServer, "sk-o"));
  json::Value v = view();
  EXPECT_EQ(v.find("apiKeys")->find("openRouter")->as_bool(), false);
  EXPECT_EQ(v.find("apiKeys")->find("anthropic")->as_bool(), true);
  EXPECT_EQ(v.find("ownServerKeySet")->as_bool(), true);
}

TEST_F(SettingsViewTest, NotesRouteFollowsModeAndStoredKey) {
  change([](config::AppConfig& c) {
    c.meeting_notes_use_cleanup_provider = true;
    c.cleanup_mode = config::CleanupMode::Cloud;
    c.cleanup_primary_provider = config::CleanupProvider::Anthropic;
  });
  EXPECT_EQ(*view().find("meetingNotesRoute")->as_string(), "unavailable");
  // Only the key ring changes between these two views, so the missing key alone made the route
  // "unavailable".
  ASSERT_TRUE(keys_.set(config::KeyProvider::Anthropic, "sk-a"));
  EXPECT_EQ(*view().find("meetingNotesRoute")->as_string(), "cloud");

  // The Anthropic key is still stored here but does not count in own-server mode. With no context
  // size the route is "unavailable"; the same address and model with 8192 give "own_server".
  change([](config::AppConfig& c) {
    c.cleanup_mode = config::CleanupMode::OwnServer;
    c.own_server = *config::OwnServerConfig::create("http://127.0.0.1:8080/v1", "m", std::nullopt);
  });
  EXPECT_EQ(*view().find("meetingNotesRoute")->as_string(), "unavailable");
  change([](config::AppConfig& c) {
    c.own_server = *config::OwnServerConfig::create("http://127.0.0.1:8080/v1", "m", 8192);
  });
  json::Value v = view();
  EXPECT_EQ(*v.find("meetingNotesRoute")->as_string(), "own_server");
  EXPECT_EQ(v.find("ownServer")->find("contextTokens")->as_u64(), 8192u);

  // The server and its context size stay configured; switching this one setting off is enough for
  // "local".
  change([](config::AppConfig& c) { c.meeting_notes_use_cleanup_provider = false; });
  EXPECT_EQ(*view().find("meetingNotesRoute")->as_string(), "local");
}

TEST_F(SettingsViewTest, DerivedFields) {
  change([](config::AppConfig& c) {
    c.meeting_assistant_access = config::MeetingAssistantAccess::ReadWrite;
    // Apple is stored first and Google twice, yet the view lists "google", "apple": one entry per
    // provider, in an order of its own.
    c.calendar_accounts = {{config::CalendarProvider::Apple, "a", {}},
                           {config::CalendarProvider::Google, "g1", {}},
                           {config::CalendarProvider::Google, "g2", {}}};
    // Three days of retention must not show up in `dictationsKept`, which stays 20.
    c.history_retention_days = 3;
  });
  json::Value v = view();
  EXPECT_EQ(*v.find("meetingAssistantAccess")->as_string(), "read_only");
  const json::Array& connected = *v.find("calendarConnected")->as_array();
  // Fatal, because the indexing below would run past the end of a shorter array.
  ASSERT_EQ(connected.size(), 2u);
  EXPECT_EQ(*connected[0].as_string(), "google");
  EXPECT_EQ(*connected[1].as_string(), "apple");
  EXPECT_EQ(v.find("dictationsKept")->as_u64(), 20u);
}

// A key ring that cannot answer leaves presence unknown; the change just saved is
// on disk and the view still answers, so the setter reports success.
TEST_F(SettingsViewTest, FailingKeyRingGivesUnknownFlags) {
  // Saved while the key ring still works; only the view that follows meets the failure.
  change([](config::AppConfig& c) {
    c.telemetry_enabled = false;
    c.meeting_notes_use_cleanup_provider = true;
    c.cleanup_mode = config::CleanupMode::Cloud;
  });
  keys_.fail_with("no secret service");
  json::Value v = view();
  for (const char* k : {"openRouter", "openAi", "anthropic"}) EXPECT_TRUE(v.find("apiKeys")->find(k)->is_null()) << k;
  EXPECT_TRUE(v.find("ownServerKeySet")->is_null());
  // An unknown key does not count as a missing one: cloud mode with a key known to be absent gives
  // "unavailable" in the route test above.
  EXPECT_EQ(*v.find("meetingNotesRoute")->as_string(), "cloud");
  EXPECT_EQ(v.find("telemetryEnabled")->as_bool(), false);
  // The file is read back from disk, where the names are in snake case, to show that the save did
  // not stop at memory.
  auto file = json::parse(config::testing::read_all(state_->config_path()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find("telemetry_enabled")->as_bool(), false);
}

// The stored setting is true and the first autostart answer false, so each result names its
// source: false came from the entry, and true after the error can only be the stored value.
TEST_F(SettingsViewTest, LaunchAtLoginFromTheShellOrStored) {
  change([](config::AppConfig& c) { c.launch_at_login = true; });
  EXPECT_EQ(view(true, [] { return Result<bool, std::string>(false); }).find("launchAtLogin")->as_bool(), false);
  EXPECT_EQ(view(true, [] { return Result<bool, std::string>(Err(std::string("no home"))); })
                .find("launchAtLogin")
                ->as_bool(),
            true);
}

}  // namespace
}  // namespace dravo::app::settings
