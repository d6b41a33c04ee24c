/*
 * Tests saving, reading and clearing the own server with a real AppState in a scratch directory
 * and a key store held in memory. Most tests check the settings and the stored key together,
 * because a refused or failed change must leave both as they were. Failures are provoked in two
 * ways: a plain file in place of the data folder breaks the settings write, and fail_with makes
 * the key store return errors. The routing test needs no AppState, since it calls the route
 * functions on a config built by hand.
 */
#include "app/state/own_server.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/state/test_app_state.h"
#include "core/config/memory_key_store.h"
#include "core/config/test_files.h"

namespace dravo::app {
namespace {
namespace fs = std::filesystem;
using Kind = app::OwnServerCredential::Kind;
using config::KeyProvider;

class OwnServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = init_test_app_state(dir_.path());
    // A fatal failure in SetUp makes gtest skip the test body, so tests can use state_ without
    // checking it.
    ASSERT_TRUE(started) << started.error();
    state_ = std::move(*started);
  }
  // The context size is fixed at 8192, as these tests vary only address, model and credential.
  static app::OwnServerSave draft(std::string url, std::string model, Kind kind, std::string secret = {}) {
    return {std::move(url), std::move(model), 8192, {kind, std::move(secret)}};
  }
  // Unwraps the store's result unchecked, so it is meant for a store that has not been told to
  // fail. An empty optional means no key is stored.
  std::optional<std::string> stored_key() { return *keys_.get(KeyProvider::OwnServer); }
  Status<std::string> save(const app::OwnServerSave& s, bool activate = false) {
    return apply_save_own_server(*state_, keys_, s, activate);
  }

  // Declared before state_ so that it is destroyed after it: the state goes first, then its
  // directory.
  config::testing::ScopedTestDir dir_{"dravo-own-server-"};
  std::unique_ptr<AppState> state_;
  config::MemoryKeyStore keys_;
};

TEST_F(OwnServerTest, UseSavedKeepsTheKeyOnlyForTheSameAddress) {
  // The input has a trailing slash and a padded key; the checks below expect "/v1" without the
  // slash and "sk-1" without spaces.
  ASSERT_TRUE(save(draft("http://127.0.0.1:8080/v1/", "a", Kind::Replace, "  sk-1 "), true));
  EXPECT_EQ(stored_key(), "sk-1");
  EXPECT_EQ(state_->config().cleanup_mode, config::CleanupMode::OwnServer);
  EXPECT_EQ(state_->config().own_server->base_url(), "http://127.0.0.1:8080/v1");

  // Typed without the slash this time, which equals the saved form, so the key is kept while the
  // model changes to "b".
  ASSERT_TRUE(save(draft("http://127.0.0.1:8080/v1", "b", Kind::UseSaved)));
  EXPECT_EQ(stored_key(), "sk-1");
  EXPECT_EQ(state_->config().own_server->model(), "b");

  // Only the port differs, yet that makes it another address. The refusal must come before any
  // write, so model "b" and the key both stay.
  auto moved = save(draft("http://127.0.0.1:9090/v1", "c", Kind::UseSaved));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Enter the API key again for this address.");
  EXPECT_EQ(state_->config().own_server->model(), "b");
  EXPECT_EQ(stored_key(), "sk-1");
}

TEST_F(OwnServerTest, RefusalsLeaveTheKeyStoreUntouched) {
  // Put straight into the store with no server saved, so there is a key to lose and UseSaved has
  // no address to match.
  ASSERT_TRUE(keys_.set(KeyProvider::OwnServer, "sk-old"));
  struct Case {
    app::OwnServerSave save;
    std::string error;
  };
  // The case with an empty address carries a usable key "k": it shows that the address is checked
  // first, since otherwise "k" would have replaced "sk-old".
  for (const Case& c :
       {Case{draft("http://127.0.0.1:1/v1", "m", Kind::Replace, " \t "), "Enter the API key, or save without one."},
        Case{draft("ftp://127.0.0.1/", "m", Kind::None), "the address must start with http:// or https://"},
        Case{draft("http://127.0.0.1/", "  ", Kind::None), "enter the model name"},
        Case{draft("", "m", Kind::Replace, "k"), "enter the server address"},
        Case{draft("http://127.0.0.1/", "m", Kind::UseSaved), "Enter the API key again for this address."}}) {
    auto r = save(c.save);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(stored_key(), "sk-old");
    EXPECT_FALSE(state_->config().own_server);
  }
}

TEST_F(OwnServerTest, NoneRemovesTheKey) {
  ASSERT_TRUE(keys_.set(KeyProvider::OwnServer, "sk-old"));
  ASSERT_TRUE(save(draft("http://127.0.0.1:8080/v1", "m", Kind::None)));
  EXPECT_EQ(stored_key(), std::nullopt);
  auto saved = saved_own_server(*state_, keys_);
  ASSERT_TRUE(saved);
  // A removed key must read as "no key", which differs from unreadable: the server is meant to be
  // called without one.
  EXPECT_TRUE(std::holds_alternative<llm::OwnServerNoKey>(saved->key));
}

// The settings write fails after the key was replaced: the old key comes back.
TEST_F(OwnServerTest, FailedWriteRestoresThePreviousKey) {
  ASSERT_TRUE(keys_.set(KeyProvider::OwnServer, "sk-old"));
  const fs::path data = state_->config_path().parent_path();
  // With a plain file where the folder was, config.json cannot be created, so the save fails at
  // its last step, after the key store already holds "sk-new".
  fs::remove_all(data);
  { std::ofstream(data) << "not a folder"; }
  auto r = save(draft("http://127.0.0.1:8080/v1", "m", Kind::Replace, "sk-new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(stored_key(), "sk-old");
  EXPECT_FALSE(state_->config().own_server);

  // With no key before, the failed save leaves none.
  ASSERT_TRUE(keys_.clear(KeyProvider::OwnServer));
  // Here the remembered key is empty, so undoing the change means clearing the store, not writing
  // an old value.
  ASSERT_FALSE(save(draft("http://127.0.0.1:8080/v1", "m", Kind::Replace, "sk-new")));
  EXPECT_EQ(stored_key(), std::nullopt);
}

TEST_F(OwnServerTest, ClearTurnsOwnServerModeOff) {
  ASSERT_TRUE(save(draft("http://127.0.0.1:8080/v1", "m", Kind::Replace, "sk"), true));
  ASSERT_TRUE(apply_clear_own_server(*state_, keys_));
  EXPECT_FALSE(state_->config().own_server);
  EXPECT_EQ(state_->config().cleanup_mode, config::CleanupMode::Off);
  EXPECT_EQ(stored_key(), std::nullopt);

  // Saved without activating, then switched to Cloud: clearing must remove the server but leave a
  // mode that does not depend on it.
  ASSERT_TRUE(save(draft("http://127.0.0.1:8080/v1", "m", Kind::Replace, "sk")));
  ASSERT_TRUE(state_->update_config([](config::AppConfig& c) { c.cleanup_mode = config::CleanupMode::Cloud; }));
  ASSERT_TRUE(apply_clear_own_server(*state_, keys_));
  EXPECT_EQ(state_->config().cleanup_mode, config::CleanupMode::Cloud);
}

TEST_F(OwnServerTest, KeyReadsAsUnreadableWhenBlankOrFailing) {
  ASSERT_TRUE(save(draft("http://127.0.0.1:8080/v1", "m", Kind::None)));
  // Stored directly because a save would refuse a blank key.
  keys_.put_raw(KeyProvider::OwnServer, "   ");
  EXPECT_TRUE(std::holds_alternative<llm::OwnServerUnreadable>(saved_own_server(*state_, keys_)->key));
  // An error from the store gives the same answer as blank text, so callers handle both alike.
  keys_.fail_with("locked");
  EXPECT_TRUE(std::holds_alternative<llm::OwnServerUnreadable>(saved_own_server(*state_, keys_)->key));
}

TEST(LiveNotesRoute, RoutesAndAdmits) {
  config::MemoryKeyStore keys;
  config::AppConfig c;
  c.meeting_notes_use_cleanup_provider = true;
  c.cleanup_mode = config::CleanupMode::Cloud;
  c.cleanup_primary_provider = config::CleanupProvider::Anthropic;
  // With no size set, the cloud route should fall back to 16384, checked below once a key exists.
  c.cleanup_primary_context_tokens.reset();

  // The store works but is empty, a definite "not set", so the route is unavailable with the key
  // missing.
  LiveNotesRoute route = live_notes_route(c, keys);
  ASSERT_TRUE(std::holds_alternative<NotesUnavailable>(route));
  app::MeetingNotesSwitch cloud{app::MeetingNotesSwitch::Kind::Cloud, config::CleanupProvider::Anthropic, "", ""};
  EXPECT_EQ(admits(cloud, route, c.cleanup_primary_provider), "Add your Anthropic key first.");
  // An empty choice means Off, which matches only the local route; here the settings still point
  // to the cloud, so the general sentence comes back.
  EXPECT_EQ(admits({}, route, c.cleanup_primary_provider), "Your cleanup settings changed, so this stayed off.");

  ASSERT_TRUE(keys.set(KeyProvider::Anthropic, "sk"));
  route = live_notes_route(c, keys);
  ASSERT_TRUE(std::holds_alternative<NotesCloud>(route));
  EXPECT_EQ(std::get<NotesCloud>(route).context_tokens, 16384u);
  EXPECT_EQ(admits(cloud, route, c.cleanup_primary_provider), std::nullopt);

  keys.fail_with("no service");  // an unknown key still routes to the cloud
  EXPECT_TRUE(std::holds_alternative<NotesCloud>(live_notes_route(c, keys)));

  c.cleanup_mode = config::CleanupMode::OwnServer;
  // No context size is given, so the server is saved but cannot be used for notes. Adding 4096
  // further down is all it takes to admit the same choice.
  c.own_server = *config::OwnServerConfig::create("http://127.0.0.1:8080/v1", "m", std::nullopt);
  route = live_notes_route(c, keys);
  app::MeetingNotesSwitch own{app::MeetingNotesSwitch::Kind::OwnServer, {}, "http://127.0.0.1:8080/v1", "m"};
  EXPECT_EQ(admits(own, route, c.cleanup_primary_provider), "Add the server’s context size to use it for meetings.");
  c.own_server = *config::OwnServerConfig::create("http://127.0.0.1:8080/v1", "m", 4096);
  route = live_notes_route(c, keys);
  EXPECT_EQ(admits(own, route, c.cleanup_primary_provider), std::nullopt);
  // The address still matches; a different model alone is enough to make the choice stale.
  own.model = "other";
  EXPECT_EQ(admits(own, route, c.cleanup_primary_provider), "Your cleanup settings changed, so this stayed off.");

  // Turning this off sends notes to the local route whatever the clean-up mode; the own server is
  // still configured here. Off is now admitted.
  c.meeting_notes_use_cleanup_provider = false;
  EXPECT_TRUE(std::holds_alternative<NotesLocal>(live_notes_route(c, keys)));
  EXPECT_EQ(admits({}, live_notes_route(c, keys), c.cleanup_primary_provider), std::nullopt);
}

}  // namespace
}  // namespace dravo::app
