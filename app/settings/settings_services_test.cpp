// The settings view and the own-server save over the real Secret Service
// (gnome-keyring under scripts/with-services) and a real config.json.
#include <gtest/gtest.h>

#include <fstream>

#include "app/settings/settings_view.h"
#include "app/state/own_server.h"
#include "app/state/test_app_state.h"
#include "core/base/json.h"
#include "core/config/test_files.h"

namespace dravo::app {
namespace {
namespace fs = std::filesystem;
using config::KeyProvider;
using Kind = app::OwnServerCredential::Kind;

// Works on the real key ring under a service name of its own, apart from other entries. Stored
// keys outlive the process, so both slots are cleared before and after each test.
class SettingsOverKeyRing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = init_test_app_state(dir_.path());
    ASSERT_TRUE(started) << started.error();
    state_ = std::move(*started);
    // A key left by an interrupted run would turn the first expected route from "unavailable" into
    // "cloud".
    for (auto p : {KeyProvider::Anthropic, KeyProvider::OwnServer}) ASSERT_TRUE(keys_->clear(p));
  }
  void TearDown() override {
    for (auto p : {KeyProvider::Anthropic, KeyProvider::OwnServer}) (void)keys_->clear(p);
  }
  // Reads the route out of the finished JSON, so the key lookup and the writing are tested
  // together. The empty second source leaves launch-at-login to the saved setting.
  std::string route() {
    auto text = settings::settings_snapshot(states_, *state_, settings::ViewSources{keys_.get(), {}});
    EXPECT_TRUE(text);
    auto v = json::parse(text ? *text : "{}");
    const std::string* r = v ? v->find("meetingNotesRoute")->as_string() : nullptr;
    return r ? *r : "";
  }
  // The outer dereference expects the read to succeed; the inner optional is empty when no key is
  // stored.
  std::optional<std::string> own_key() { return *keys_->get(KeyProvider::OwnServer); }

  config::testing::ScopedTestDir dir_{"dravo-settings-ring-"};
  std::unique_ptr<AppState> state_;
  commands::ManagedStates states_;
  std::shared_ptr<config::KeyStore> keys_ = config::default_key_store("dravo-settings-test");
};

TEST_F(SettingsOverKeyRing, NotesRouteFollowsTheStoredKey) {
  ASSERT_TRUE(state_->update_config([](config::AppConfig& c) {
    c.meeting_notes_use_cleanup_provider = true;
    c.cleanup_mode = config::CleanupMode::Cloud;
    c.cleanup_primary_provider = config::CleanupProvider::Anthropic;
  }));
  // The settings stay the same between the two checks, so only the stored key can change the
  // route.
  EXPECT_EQ(route(), "unavailable");
  ASSERT_TRUE(keys_->set(KeyProvider::Anthropic, "sk-ant"));
  EXPECT_EQ(route(), "cloud");
}

TEST_F(SettingsOverKeyRing, OwnServerSaveKeepsKeychainAndFileTogether) {
  const std::string url = "http://127.0.0.1:8080/v1";
  ASSERT_TRUE(apply_save_own_server(*state_, *keys_, {url, "a", 8192, {Kind::Replace, "sk-1"}}, true));
  // Same address, new model: UseSaved keeps "sk-1" while the file changes from "a" to "b".
  ASSERT_TRUE(apply_save_own_server(*state_, *keys_, {url, "b", 8192, {Kind::UseSaved, {}}}, false));
  EXPECT_EQ(own_key(), "sk-1");
  EXPECT_NE(config::testing::read_all(state_->config_path()).find("\"b\""), std::string::npos);

  // The port changes from 8080 to 9, which makes it another address, and the saved key is not
  // carried over to it.
  auto moved =
      apply_save_own_server(*state_, *keys_, {"http://127.0.0.1:9/v1", "b", 8192, {Kind::UseSaved, {}}}, false);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Enter the API key again for this address.");
  // A key made only of spaces counts as blank and must not replace the stored one.
  auto blank = apply_save_own_server(*state_, *keys_, {url, "b", 8192, {Kind::Replace, "   "}}, false);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Enter the API key, or save without one.");
  EXPECT_EQ(own_key(), "sk-1");

  // A plain file where the data folder was: the save fails and the old key stays.
  const fs::path data = state_->config_path().parent_path();
  // With a file in the folder's place the settings cannot be written, so "sk-2" must not remain in
  // the key ring.
  fs::remove_all(data);
  { std::ofstream(data) << "x"; }
  ASSERT_FALSE(apply_save_own_server(*state_, *keys_, {url, "c", 8192, {Kind::Replace, "sk-2"}}, false));
  EXPECT_EQ(own_key(), "sk-1");
  // The clear below needs a folder again to write its settings into.
  fs::remove(data);
  fs::create_directories(data);

  // Clearing must remove the key and also leave cleanup switched off.
  ASSERT_TRUE(apply_clear_own_server(*state_, *keys_));
  EXPECT_EQ(own_key(), std::nullopt);
  EXPECT_EQ(state_->config().cleanup_mode, config::CleanupMode::Off);
}

}  // namespace
}  // namespace dravo::app
