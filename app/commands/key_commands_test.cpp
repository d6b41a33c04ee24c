// The API-key and own-server commands over an in-memory key store and a real
// settings file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/router_test_support.h"
#include "core/base/log_capture.h"
#include "core/config/memory_key_store.h"
#include "core/config/test_files.h"

namespace dravo::commands {
namespace {

using config::CleanupMode;
using config::KeyProvider;
using config::testing::read_all;
using testing::Answer;
using testing::err_text;
using testing::RouterRig;
using testing::view_key;

// Checks the key and own-server commands by what they leave behind: the reply, the stored key, the
// settings file, the events and the log. The fixture hands its in-memory key store to the router's
// states before each test and keeps a handle, so a test can read back what a command stored or
// make the store fail. `on_file` loads the settings from disk again, so it shows what was saved
// rather than what the app state holds. Steps within a test build on the keys and settings left by
// earlier ones, so their order matters.
class KeyCommands : public ::testing::Test {
 protected:
  void SetUp() override { rig_.states->manage<config::KeyStore>(keys_); }
  config::AppConfig on_file() const { return config::load_or_default(rig_.config_path()).config; }
  // Assumes that the read itself succeeds; nullopt then means that no key is held for the
  // provider.
  std::optional<std::string> stored(KeyProvider p) { return *keys_->get(p); }

  RouterRig rig_;
  std::shared_ptr<config::MemoryKeyStore> keys_ = std::make_shared<config::MemoryKeyStore>();
};

// The same characters stand between the blanks in the requests below, so equality proves the
// trimming and a search for them shows a leak.
constexpr std::string_view kSecret = "sk-very-secret-0123";

TEST_F(KeyCommands, ApiKeysAreTrimmedStoredAndCleared) {
  log::ScopedCapture logs;
  // Spelled "OpenAI" here and "openai" below: the provider's name is matched without regard to
  // case.
  const Answer a = rig_.call("set_api_key", R"({"provider": "OpenAI", "key": "  sk-very-secret-0123  "})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(stored(KeyProvider::OpenAi), kSecret);
  EXPECT_EQ(view_key(a, "apiKeys").find("openAi")->as_bool(), true);
  EXPECT_EQ(rig_.call("set_api_key", R"({"provider": "openai", "key": " \t "})"),
            err_text("API key must not be empty"));
  // Both arguments are bad; the provider is parsed before the key is looked at, so its sentence is
  // the one returned.
  EXPECT_EQ(rig_.call("set_api_key", R"({"provider": "Mistral", "key": ""})"),
            err_text("unknown API key provider \"mistral\" (expected one of: openrouter, openai, anthropic)"));
  ASSERT_TRUE(rig_.call("clear_api_key", R"({"provider": "openai"})").ok);
  EXPECT_EQ(stored(KeyProvider::OpenAi), std::nullopt);
  ASSERT_TRUE(rig_.call("clear_api_key", R"({"provider": "anthropic"})").ok);  // nothing stored: no error
  EXPECT_FALSE(logs->any_line_contains(kSecret));
  EXPECT_EQ(rig_.events_named("settings-changed"), 0u);

  // Comes last because the store is set to fail from here on; the refusal must not repeat the key
  // it could not store.
  keys_->fail_with("the bus is gone");
  const Answer failed = rig_.call("set_api_key", R"({"provider": "openai", "key": "sk-very-secret-0123"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json.find(kSecret), std::string::npos) << failed.json;
}

TEST_F(KeyCommands, KeysChangeOnlyTheKeyRingEvenOverANewerFile) {
  const std::string newer = R"({"version": 31})";
  // Starts over the newer file but shares the fixture's key store, so `stored` still reads what
  // this rig's commands write.
  RouterRig old(true, newer);
  old.states->manage<config::KeyStore>(keys_);
  ASSERT_TRUE(old.call("set_api_key", R"({"provider": "anthropic", "key": "k"})").ok);
  EXPECT_EQ(stored(KeyProvider::Anthropic), "k");
  EXPECT_EQ(old.call("save_own_server", R"({"draft": {"baseUrl": "http://127.0.0.1:1/v1", "model": "m",
            "credential": {"kind": "none"}}, "activate": false})"),
            err_text("Update Dravo to change settings."));
  // Compares the raw text, so even a rewrite that kept the meaning would fail.
  EXPECT_EQ(read_all(old.config_path()), newer);
}

TEST_F(KeyCommands, StoringTheConfiguredProvidersFirstKeyMovesTheRoute) {
  // With cloud clean-up on and OpenRouter as its provider, having or lacking an OpenRouter key
  // decides the route.
  ASSERT_TRUE(rig_.app_state->update_config([](config::AppConfig& c) {
    c.cleanup_mode = CleanupMode::Cloud;
    c.cleanup_primary_provider = config::CleanupProvider::OpenRouter;
    c.meeting_notes_use_cleanup_provider = true;
  }));
  ASSERT_TRUE(rig_.call("set_api_key", R"({"provider": "openai", "key": "a"})").ok);  // another provider
  EXPECT_EQ(rig_.events_named("settings-changed"), 0u);
  ASSERT_TRUE(rig_.call("set_api_key", R"({"provider": "openrouter", "key": "a"})").ok);
  EXPECT_EQ(rig_.events_named("settings-changed"), 1u);
  ASSERT_TRUE(rig_.call("set_api_key", R"({"provider": "openrouter", "key": "b"})").ok);  // replaced
  // The count runs over the whole test: the first key raised it to 1, and a replaced key leaves it
  // there because a key was present before and after.
  EXPECT_EQ(rig_.events_named("settings-changed"), 1u);
  ASSERT_TRUE(rig_.call("clear_api_key", R"({"provider": "openrouter"})").ok);
  EXPECT_EQ(rig_.events_named("settings-changed"), 2u);
  EXPECT_EQ(on_file().cleanup_mode, CleanupMode::Cloud);  // the mode stays
}

// Doubled braces are literal ones to fmt. Tokens and credential go in as raw JSON, so callers pass
// `null`, a number or a whole object. The blanks around the model's name are there to be trimmed.
std::string draft(std::string_view url, std::string_view credential, std::string_view tokens = "null",
                  bool activate = false) {
  return fmt::format(R"({{"draft": {{"baseUrl": "{}", "model": " qwen ", "contextTokens": {}, "credential": {}}},
                        "activate": {}}})",
                     url, tokens, credential, activate ? "true" : "false");
}

TEST_F(KeyCommands, SavingTheOwnServer) {
  log::ScopedCapture logs(log::Level::Info);
  const CleanupMode mode_before = on_file().cleanup_mode;
  const std::string replace = R"({"kind": "replace", "secret": " sk-very-secret-0123 "})";
  // Nothing has been saved yet, so there is no key that "useSaved" could refer to.
  EXPECT_EQ(rig_.call("save_own_server", draft("http://127.0.0.1:8080/v1", R"({"kind": "useSaved"})")),
            err_text("Enter the API key again for this address."));
  ASSERT_TRUE(rig_.call("save_own_server", draft("http://127.0.0.1:8080/v1", replace, "500000")).ok);
  EXPECT_EQ(stored(KeyProvider::OwnServer), kSecret);
  ASSERT_TRUE(on_file().own_server);
  // The 500000 asked for is cut down to 131072.
  EXPECT_EQ(on_file().own_server->context_tokens(), 131072u);
  EXPECT_EQ(on_file().own_server->model(), "qwen");
  EXPECT_EQ(on_file().cleanup_mode, mode_before);  // not activated

  // Only the port differs, yet the stored key is not reused: it belongs to the address it was
  // saved with.
  EXPECT_EQ(rig_.call("save_own_server", draft("http://127.0.0.1:9090/v1", R"({"kind": "useSaved"})")),
            err_text("Enter the API key again for this address."));
  ASSERT_TRUE(rig_.call("save_own_server", draft("http://127.0.0.1:8080/v1", R"({"kind": "useSaved"})", "0", true)).ok);
  EXPECT_EQ(stored(KeyProvider::OwnServer), kSecret);
  // A context size of 0 is saved as no size at all.
  EXPECT_EQ(on_file().own_server->context_tokens(), std::nullopt);
  EXPECT_EQ(on_file().cleanup_mode, CleanupMode::OwnServer);
  EXPECT_EQ(rig_.call("save_own_server", draft("http://127.0.0.1:8080/v1", R"({"kind": "replace", "secret": "  "})")),
            err_text("Enter the API key, or save without one."));
  EXPECT_EQ(rig_.call("save_own_server", draft("ftp://127.0.0.1/v1", R"({"kind": "none"})")),
            err_text("the address must start with http:// or https://"));

  auto saved = logs->events_with("own server saved");
  // Of the six calls only the two accepted ones log a line, since a refused change returns before
  // the logging step.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].field("activate"), "true");
  EXPECT_FALSE(logs->any_line_contains(kSecret));
}

TEST_F(KeyCommands, AFailedSaveAfterReplaceKeepsTheEarlierKey) {
  // Put straight into the store, so that there is a key to lose while the settings hold no own
  // server.
  ASSERT_TRUE(keys_->set(KeyProvider::OwnServer, "earlier"));
  rig_.fail_saves();
  EXPECT_EQ(rig_.call("save_own_server", draft("http://127.0.0.1:8080/v1", R"({"kind": "replace", "secret": "new"})")),
            err_text("could not write config: the disk is full"));
  EXPECT_EQ(stored(KeyProvider::OwnServer), "earlier");
  // The app state must not run ahead of the file: the server that could not be saved is missing
  // from memory too.
  EXPECT_FALSE(rig_.app_state->config().own_server);
}

TEST_F(KeyCommands, ClearingTheOwnServer) {
  for (CleanupMode mode : {CleanupMode::OwnServer, CleanupMode::Cloud}) {
    ASSERT_TRUE(rig_.call("save_own_server", draft("http://127.0.0.1:8080/v1", R"({"kind": "replace", "secret": "k"})",
                                                   "4096", mode == CleanupMode::OwnServer))
                    .ok);
    if (mode == CleanupMode::Cloud) {
      // Saving can only switch to the own server or leave the mode alone, so Cloud is set
      // directly.
      ASSERT_TRUE(rig_.app_state->update_config([](config::AppConfig& c) { c.cleanup_mode = CleanupMode::Cloud; }));
    }
    // Opened after the save and anew in each round, so the line found comes from this round's
    // removal.
    log::ScopedCapture logs(log::Level::Info);
    ASSERT_TRUE(rig_.call("clear_own_server").ok);
    EXPECT_FALSE(on_file().own_server);
    // Clean-up is switched off only if it was using the removed server; another mode stays as it
    // was.
    EXPECT_EQ(on_file().cleanup_mode, mode == CleanupMode::OwnServer ? CleanupMode::Off : CleanupMode::Cloud);
    EXPECT_EQ(stored(KeyProvider::OwnServer), std::nullopt);
    EXPECT_TRUE(logs->contains_message("own server removed"));
  }
}

}  // namespace
}  // namespace dravo::commands
