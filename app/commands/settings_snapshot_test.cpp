// `get_settings` through the router, and the settings payload the interface's tests read.
#include <gtest/gtest.h>

#include "app/base/golden_test_support.h"
#include "app/commands/router_test_support.h"
#include "app/shell/autostart.h"
#include "core/config/memory_key_store.h"

namespace dravo::commands {
namespace {

using testing::RouterRig;
using testing::view_key;

// Writes a value back to text so a whole nested object can be compared at once, key order
// included.
std::string compact(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return w.text();
}

TEST(GetSettings, WithoutAKeyRingTheKeyFlagsAreUnknown) {
  RouterRig rig;
  const auto answer = rig.call("get_settings");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Null is a third answer beside true and false: whether a key is stored could not be determined.
  EXPECT_TRUE(view_key(answer, "ownServerKeySet").is_null());
  EXPECT_EQ(compact(view_key(answer, "apiKeys")), R"({"openRouter":null,"openAi":null,"anthropic":null})");
  // Notes handed to the cloud provider count an unknown key as stored.
  ASSERT_TRUE(rig.app_state->update_config([](config::AppConfig& c) {
    c.meeting_notes_use_cleanup_provider = true;
    c.cleanup_mode = config::CleanupMode::Cloud;
  }));
  EXPECT_EQ(view_key(rig.call("get_settings"), "meetingNotesRoute"), json::Value("cloud"));
}

// Every key filled, so the interface's tests see each shape the view can take.
TEST(GetSettings, WritesTheFilledPayloadForTheInterface) {
  RouterRig rig(true, std::nullopt, [](app::AppStateHooks& h) {
    h.resolve_dictation_model = [](const config::AppConfig&, const app::RoleContext&) {
      return std::optional<std::string>("parakeet-tdt-0.6b-v3-int8");
    };
  });
  // The autostart entry is placed under the rig's own root, so enabling it leaves the account
  // running the test alone.
  rig.states->manage(
      std::make_shared<shell::LaunchAtLogin>(rig.root() / "autostart" / "dravo.desktop", "/usr/bin/dravo-app"));
  ASSERT_TRUE(rig.states->get<shell::LaunchAtLogin>()->enable());
  auto keys = std::make_shared<config::MemoryKeyStore>();
  // Only Anthropic gets a key, so the expected apiKeys shows one true beside two false, where the
  // test above expects null for all three.
  ASSERT_TRUE(keys->set(config::KeyProvider::Anthropic, "sk-test"));
  // Registered under the interface type, because command_key_store looks up config::KeyStore and
  // not the concrete class.
  rig.states->manage<config::KeyStore>(keys);
  ASSERT_TRUE(rig.app_state->update_config([](config::AppConfig& c) {
    c.hold_to_talk_key = config::HoldToTalkKey::RightAlt;
    c.repaste_shortcut = "Ctrl+Alt+V";
    c.cleanup_custom_prompt = "Keep it short.";
    c.cleanup_vocabulary = {"Dravo", "Lisbon"};
    c.cleanup_mode = config::CleanupMode::Cloud;
    c.cleanup_primary_provider = config::CleanupProvider::Anthropic;
    c.vocabulary = {{"dravo", "Dravo"}};
    c.snippets = {{"my address", "1 Main Street"}};
    c.user_name = "Ada";
    // Stored as ReadWrite but expected as read_only below, so the view is not a plain echo of this
    // field.
    c.meeting_assistant_access = config::MeetingAssistantAccess::ReadWrite;
    c.meeting_notes_use_cleanup_provider = true;
    c.cleanup_primary_context_tokens = 200000;
    // Two Google accounts and one Apple account should give calendarConnected two entries, google
    // then apple: each provider once, however many accounts it has.
    c.calendar_accounts = {config::CalendarAccount{config::CalendarProvider::Google, "a@example.com", {}},
                           config::CalendarAccount{config::CalendarProvider::Google, "b@example.com", {}},
                           config::CalendarAccount{config::CalendarProvider::Apple, "me", {"home"}}};
    c.calendar_muted_series = {{config::CalendarProvider::Google, "s1"}, {config::CalendarProvider::Google, "s2"}};
  }));
  const auto answer = rig.call("get_settings");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(view_key(answer, "launchAtLogin"), json::Value(true));
  EXPECT_EQ(view_key(answer, "meetingAssistantAccess"), json::Value("read_only"));
  EXPECT_EQ(compact(view_key(answer, "calendarConnected")), R"(["google","apple"])");
  EXPECT_EQ(view_key(answer, "meetingNotesRoute"), json::Value("cloud"));
  EXPECT_EQ(compact(view_key(answer, "apiKeys")), R"({"openRouter":false,"openAi":false,"anthropic":true})");
  // EXPECT failures above do not stop the test, so the payload is written even when one of them
  // fails; only the ASSERT checks return before this point.
  testing::write_golden("settings-snapshot.json", answer.json);
}

}  // namespace
}  // namespace dravo::commands
