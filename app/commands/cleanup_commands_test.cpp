// The clean-up settings commands and the live-notes route guard, over a real settings
// file and an in-memory key store.
#include <gtest/gtest.h>

#include "app/commands/router_test_support.h"
#include "core/base/log_capture.h"
#include "core/config/memory_key_store.h"
#include "core/config/test_files.h"

namespace dravo::commands {
namespace {

using config::CleanupMode;
using config::CleanupProvider;
using config::KeyProvider;
using config::testing::read_all;
using testing::Answer;
using testing::err_text;
using testing::RouterRig;

// Drives the clean-up commands through a router and checks what was saved by loading the settings
// file again. `SetUp` puts an in-memory key store among the managed states, so a test decides
// which provider keys exist. `configure` prepares settings through the app state, without running
// a command. Refusals are mostly checked by their exact sentence, and several tests also compare
// the file's bytes from before and after to show that nothing was written. The route test counts
// the events the commands cause.
class CleanupCommands : public ::testing::Test {
 protected:
  void SetUp() override { rig_.states->manage<config::KeyStore>(keys_); }
  // Goes around the command bodies, so the event counts in the route test come from commands
  // alone. The assertion returns only from this helper: a failed update marks the test as failed,
  // but the test itself runs on.
  void configure(const std::function<void(config::AppConfig&)>& change) {
    ASSERT_TRUE(rig_.app_state->update_config(change));
  }
  // Loads the file anew on each call, so a value seen here has reached the disk; the app state's
  // own copy is not consulted.
  config::AppConfig on_file() const { return config::load_or_default(rig_.config_path()).config; }
  // The address and model are the ones the own-server choices in the meeting-notes cases repeat;
  // only the context size varies between callers.
  config::OwnServerConfig server(std::optional<uint32_t> tokens) {
    return *config::OwnServerConfig::create("http://127.0.0.1:8080/v1", "qwen", tokens);
  }

  RouterRig rig_;
  // Shared with the managed states, so a key set through this pointer is seen by the commands. The
  // meeting-notes test puts a new store here for each case.
  std::shared_ptr<config::MemoryKeyStore> keys_ = std::make_shared<config::MemoryKeyStore>();
};

TEST_F(CleanupCommands, ContextTokensAreStoredAsNoneOrCapped) {
  struct Case {
    std::string_view args;
    std::optional<uint32_t> stored;
  };
  // Zero, null and an absent key all store no size. 1 and 32768 are kept as given, while 200000 is
  // cut to 131072 and still accepted. The cases share one rig, so each call overwrites the value
  // of the one before.
  for (const Case& c : std::vector<Case>{{R"({"tokens": 0})", std::nullopt},
                                         {R"({"tokens": null})", std::nullopt},
                                         {"{}", std::nullopt},
                                         {R"({"tokens": 1})", 1},
                                         {R"({"tokens": 200000})", 131072},
                                         {R"({"tokens": 32768})", 32768}}) {
    const Answer a = rig_.call("set_cleanup_primary_context_tokens", std::string(c.args));
    ASSERT_TRUE(a.ok) << c.args << ": " << a.json;
    EXPECT_EQ(on_file().cleanup_primary_context_tokens, c.stored) << c.args;
  }
  // A negative or fractional number cannot be held as an unsigned integer, so it is refused,
  // unlike a size that is merely too large.
  EXPECT_FALSE(rig_.call("set_cleanup_primary_context_tokens", R"({"tokens": -5})").ok);
  EXPECT_FALSE(rig_.call("set_cleanup_primary_context_tokens", R"({"tokens": 1.5})").ok);
}

TEST_F(CleanupCommands, ModeAndPrimaryModel) {
  // The raw text is kept rather than the parsed settings, so even a rewrite that loads to the same
  // values would show up.
  const std::string before = read_all(rig_.config_path());
  // Refused because no server has been saved yet; the same call is accepted further down, once one
  // is in the settings.
  EXPECT_EQ(rig_.call("set_cleanup_mode", R"({"mode": "own_server"})"), err_text("Save your server first."));
  // The model is trimmed before it is checked, so three spaces count as empty.
  EXPECT_EQ(rig_.call("set_cleanup_primary", R"({"provider": "openai", "model": "   "})"),
            err_text("model must not be empty"));
  EXPECT_EQ(read_all(rig_.config_path()), before);

  ASSERT_TRUE(rig_.call("set_cleanup_mode", R"({"mode": "cloud"})").ok);  // no key stored: still accepted
  // `open_ai` is accepted here and `openai` in the route test; both mean the same provider. The
  // spaces and the tab around the model are removed before it is stored.
  ASSERT_TRUE(rig_.call("set_cleanup_primary", R"({"provider": "open_ai", "model": "  gpt-4o-mini \t"})").ok);
  EXPECT_EQ(on_file().cleanup_mode, CleanupMode::Cloud);
  EXPECT_EQ(on_file().cleanup_primary_provider, CleanupProvider::OpenAi);
  EXPECT_EQ(on_file().cleanup_primary_model, "gpt-4o-mini");

  // A server without a context size is enough for this mode; only the meeting-notes switch asks
  // for the size as well.
  configure([&](config::AppConfig& c) { c.own_server = server(std::nullopt); });
  ASSERT_TRUE(rig_.call("set_cleanup_mode", R"({"mode": "own_server"})").ok);
  EXPECT_EQ(on_file().cleanup_mode, CleanupMode::OwnServer);
}

TEST_F(CleanupCommands, CustomPromptAndProtectedTerms) {
  // Has to be in place before the first command runs, because the events are counted and read back
  // at the end.
  log::ScopedCapture logs(log::Level::Info);
  ASSERT_TRUE(rig_.call("set_cleanup_custom_prompt", R"({"prompt": "  Use British spelling. "})").ok);
  EXPECT_EQ(on_file().cleanup_custom_prompt, "Use British spelling.");
  // A prompt that is blank after trimming clears the stored one: the setting becomes none, not an
  // empty string.
  ASSERT_TRUE(rig_.call("set_cleanup_custom_prompt", R"({"prompt": " \n "})").ok);
  EXPECT_EQ(on_file().cleanup_custom_prompt, std::nullopt);

  EXPECT_EQ(rig_.call("add_cleanup_vocabulary_term", R"({"term": "  "})"),
            err_text("vocabulary term must not be empty"));
  ASSERT_TRUE(rig_.call("add_cleanup_vocabulary_term", R"({"term": "  Kubernetes "})").ok);
  // A term already in the list is accepted without a second entry. Matching respects case, so
  // `kubernetes` is a term of its own: three calls leave two entries.
  ASSERT_TRUE(rig_.call("add_cleanup_vocabulary_term", R"({"term": "Kubernetes"})").ok);
  ASSERT_TRUE(rig_.call("add_cleanup_vocabulary_term", R"({"term": "kubernetes"})").ok);
  EXPECT_EQ(on_file().cleanup_vocabulary, (std::vector<std::string>{"Kubernetes", "kubernetes"}));
  EXPECT_EQ(logs->events_with("cleanup vocabulary term added").size(), 3u);  // saved and logged each time
  // The length is that of the trimmed term: `Kubernetes` has 10 characters, while the argument
  // with its three spaces has 13.
  EXPECT_EQ(logs->events_with("cleanup vocabulary term added")[0].field("term_len"), "10");
  // A term's text must stay out of the log; only its length is recorded.
  EXPECT_FALSE(logs->any_line_contains("Kubernetes"));

  // Set directly, because the add command does not produce a repeated term.
  configure([](config::AppConfig& c) { c.cleanup_vocabulary = {"term", "other", "term"}; });
  // Removal compares the argument untrimmed, so ` term` matches nothing. The call still succeeds
  // and the list stays as it was.
  ASSERT_TRUE(rig_.call("remove_cleanup_vocabulary_term", R"({"term": " term"})").ok);
  EXPECT_EQ(on_file().cleanup_vocabulary, (std::vector<std::string>{"term", "other", "term"}));
  // An exact match takes out both copies, not just the first.
  ASSERT_TRUE(rig_.call("remove_cleanup_vocabulary_term", R"({"term": "term"})").ok);
  EXPECT_EQ(on_file().cleanup_vocabulary, (std::vector<std::string>{"other"}));
  // The first removal event belongs to the call that matched nothing: ` term` has 5 characters
  // with its leading space, and it is logged all the same.
  EXPECT_EQ(logs->events_with("cleanup vocabulary term removed")[0].field("term_len"), "5");
}

TEST_F(CleanupCommands, TheMeetingNotesSwitchIsCheckedAgainstTheSettings) {
  struct Case {
    std::string_view name;
    std::function<void(config::AppConfig&)> settings;
    // Runs after the case's settings are saved, and stores whichever provider keys the case needs.
    std::function<void()> keys = [] {};
    std::string_view choice;
    std::string expected;  // "" when admitted
  };
  const std::vector<Case> cases = {
      {"off whatever the mode", [](auto& c) { c.cleanup_mode = CleanupMode::Cloud; }, [] {}, R"({"kind": "off"})", ""},
      {"cloud of another provider",
       [](auto& c) {
         // The choice names OpenAI while the settings name Anthropic. OpenAI has no key either, so
         // the expected sentence also shows that the mismatch is reported ahead of a missing key.
         c.cleanup_mode = CleanupMode::Cloud;
         c.cleanup_primary_provider = CleanupProvider::Anthropic;
       },
       [this] { ASSERT_TRUE(keys_->set(KeyProvider::Anthropic, "k")); }, R"({"kind": "cloud", "provider": "openai"})",
       "Your cleanup settings changed, so this stayed off."},
      {"cloud without its key",
       [](auto& c) {
         // Here the choice agrees with the settings, which leaves the missing key as the reason
         // for refusal.
         c.cleanup_mode = CleanupMode::Cloud;
         c.cleanup_primary_provider = CleanupProvider::OpenRouter;
       },
       [] {}, R"({"kind": "cloud", "provider": "openrouter"})", "Add your OpenRouter key first."},
      {"cloud with its key",
       [](auto& c) {
         c.cleanup_mode = CleanupMode::Cloud;
         c.cleanup_primary_provider = CleanupProvider::OpenRouter;
       },
       [this] { ASSERT_TRUE(keys_->set(KeyProvider::OpenRouter, "k")); },
       R"({"kind": "cloud", "provider": "openrouter"})", ""},
      {"own server without a context size",
       [this](auto& c) {
         // Address and model match the choice, so the refusal comes from the missing context size
         // alone.
         c.cleanup_mode = CleanupMode::OwnServer;
         c.own_server = server(std::nullopt);
       },
       [] {}, R"({"kind": "ownServer", "baseUrl": "http://127.0.0.1:8080/v1", "model": "qwen"})",
       "Add the server’s context size to use it for meetings."},
      {"own server as shown",
       [this](auto& c) {
         c.cleanup_mode = CleanupMode::OwnServer;
         c.own_server = server(8192);
       },
       [] {}, R"({"kind": "ownServer", "baseUrl": "http://127.0.0.1:8080/v1", "model": "qwen"})", ""},
      {"local mode", [](auto& c) { c.cleanup_mode = CleanupMode::Local; }, [] {},
       R"({"kind": "cloud", "provider": "openrouter"})", "Your cleanup settings changed, so this stayed off."},
  };
  for (const Case& c : cases) {
    // A new rig for each case, used in place of the fixture's, keeps settings from one case out of
    // the next.
    RouterRig rig;
    // Must be replaced before `c.keys()` runs: the case functions capture `this` and look up
    // `keys_` when called, so they fill the store that this rig was given.
    keys_ = std::make_shared<config::MemoryKeyStore>();
    rig.states->manage<config::KeyStore>(keys_);
    ASSERT_TRUE(rig.app_state->update_config(c.settings));
    c.keys();
    // Read after the case's settings are saved; taken any earlier, it would differ from the file
    // even when the command writes nothing.
    const std::string before = read_all(rig.config_path());
    const Answer a = rig.call("set_meeting_notes_use_cleanup_provider", "{\"choice\": " + std::string(c.choice) + "}");
    if (c.expected.empty()) {
      EXPECT_TRUE(a.ok) << c.name << ": " << a.json;
      // An admitted `off` must store false, and an admitted cloud or own-server choice must store
      // true.
      EXPECT_EQ(config::load_or_default(rig.config_path()).config.meeting_notes_use_cleanup_provider,
                c.choice != R"({"kind": "off"})")
          << c.name;
    } else {
      EXPECT_EQ(a, err_text(c.expected)) << c.name;
      EXPECT_EQ(read_all(rig.config_path()), before) << c.name;
    }
  }
}

TEST_F(CleanupCommands, TheRouteGuardAnnouncesOnlyARouteThatChanged) {
  configure([](config::AppConfig& c) {
    c.cleanup_mode = CleanupMode::Cloud;
    c.cleanup_primary_provider = CleanupProvider::OpenAi;
    c.meeting_notes_use_cleanup_provider = true;
  });
  ASSERT_TRUE(keys_->set(KeyProvider::OpenAi, "k"));
  // The model changes while the notes switch is on, so the route moves and one event is sent.
  ASSERT_TRUE(rig_.call("set_cleanup_primary", R"({"provider": "openai", "model": "gpt-4.1"})").ok);
  EXPECT_EQ(rig_.events_named("settings-changed"), 1u);
  ASSERT_TRUE(rig_.call("set_cleanup_primary", R"({"provider": "openai", "model": "gpt-4.1"})").ok);
  EXPECT_EQ(rig_.events_named("settings-changed"), 1u);  // the same route
  // The context size is part of the route too, so changing it alone raises the count from 1 to 2.
  ASSERT_TRUE(rig_.call("set_cleanup_primary_context_tokens", R"({"tokens": 50000})").ok);
  EXPECT_EQ(rig_.events_named("settings-changed"), 2u);
  // Prompt and terms never move the route.
  ASSERT_TRUE(rig_.call("set_cleanup_custom_prompt", R"({"prompt": "x"})").ok);
  ASSERT_TRUE(rig_.call("add_cleanup_vocabulary_term", R"({"term": "x"})").ok);
  EXPECT_EQ(rig_.events_named("settings-changed"), 2u);

  // With the switch off, neither a new model nor a new mode is announced, so the count stays at 2.
  configure([](config::AppConfig& c) { c.meeting_notes_use_cleanup_provider = false; });
  ASSERT_TRUE(rig_.call("set_cleanup_primary", R"({"provider": "openai", "model": "gpt-5"})").ok);
  ASSERT_TRUE(rig_.call("set_cleanup_mode", R"({"mode": "local"})").ok);
  EXPECT_EQ(rig_.events_named("settings-changed"), 2u);

  // A refused change announces nothing.
  configure([](config::AppConfig& c) { c.meeting_notes_use_cleanup_provider = true; });
  // No server is saved in this test, so the mode is refused, and the count must not move although
  // the switch is on again.
  EXPECT_FALSE(rig_.call("set_cleanup_mode", R"({"mode": "own_server"})").ok);
  EXPECT_EQ(rig_.events_named("settings-changed"), 2u);
}

TEST_F(CleanupCommands, RefusedOverANewerFileAndWhenTheSaveFails) {
  // The arguments are well formed, so a refusal comes from the state of the file or the disk and
  // not from decoding.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"set_cleanup_mode", R"({"mode": "cloud"})"},
      {"set_cleanup_primary", R"({"provider": "anthropic", "model": "m"})"},
      {"set_cleanup_primary_context_tokens", R"({"tokens": 5})"},
      {"set_meeting_notes_use_cleanup_provider", R"({"choice": {"kind": "off"}})"},
      {"set_cleanup_custom_prompt", R"({"prompt": "p"})"},
      {"add_cleanup_vocabulary_term", R"({"term": "t"})"},
      {"remove_cleanup_vocabulary_term", R"({"term": "t"})"},
  };
  // Stands for a settings file written by a newer program; it must survive the refused calls byte
  // for byte.
  const std::string newer = R"({"version": 31})";
  RouterRig old(true, newer);
  old.states->manage<config::KeyStore>(keys_);
  for (const auto& [command, args] : calls)
    EXPECT_EQ(old.call(command, args), err_text("Update Dravo to change settings.")) << command;
  EXPECT_EQ(read_all(old.config_path()), newer);

  // Taken from memory rather than from the file: a change that could not be saved must not linger
  // in the running program either.
  const config::AppConfig before = rig_.app_state->config();
  rig_.fail_saves();
  for (const auto& [command, args] : calls)
    EXPECT_EQ(rig_.call(command, args), err_text("could not write config: the disk is full")) << command;
  EXPECT_EQ(rig_.app_state->config(), before);
  EXPECT_EQ(rig_.events_named("settings-changed"), 0u);
}

}  // namespace
}  // namespace dravo::commands
