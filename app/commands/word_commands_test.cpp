// The words commands through the router, over a real settings file.
#include <gtest/gtest.h>

#include "app/commands/router_test_support.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"

namespace dravo::commands {
namespace {

using config::SnippetEntry;
using config::VocabularyEntry;
using config::testing::read_all;
using testing::err_text;
using testing::RouterRig;

// Loads the settings afresh from disk, so that the tests check what was saved and not only what is
// in memory. They send commands through the router and then compare the lists, the raw bytes of
// the file or the log with what is expected. Failure cases check both sides: the exact error text,
// and that the file or the list is unchanged.
config::AppConfig on_file(const RouterRig& rig) { return config::load_or_default(rig.config_path()).config; }

// "Hello, World!" and "hello   world" have the same lookup key, since case, punctuation and extra
// spaces do not count. The third call therefore replaces the first entry, which stays ahead of
// "sign off". The stored trigger is the new one with its inner spaces kept, and the expansion "
// Hey " is trimmed.
TEST(WordCommands, AddingReplacesTheEntryWithTheSameWordsInItsPlace) {
  RouterRig rig;
  ASSERT_TRUE(rig.call("add_snippet", R"({"trigger": "  Hello, World! ", "expansion": "Hi there"})").ok);
  ASSERT_TRUE(rig.call("add_snippet", R"({"trigger": "sign off", "expansion": "Best"})").ok);
  ASSERT_TRUE(rig.call("add_snippet", R"({"trigger": "hello   world", "expansion": " Hey "})").ok);
  EXPECT_EQ(on_file(rig).snippets, (std::vector<SnippetEntry>{{"hello   world", "Hey"}, {"sign off", "Best"}}));

  ASSERT_TRUE(rig.call("add_vocabulary_entry", R"({"spoken": "cube ctl", "written": "kubectl"})").ok);
  // A hyphen counts like a space in the key, so this replaces "cube ctl". The written form keeps
  // its punctuation.
  ASSERT_TRUE(rig.call("add_vocabulary_entry", R"({"spoken": "Cube-CTL", "written": "kubectl!"})").ok);
  EXPECT_EQ(on_file(rig).vocabulary, (std::vector<VocabularyEntry>{{"Cube-CTL", "kubectl!"}}));
}

TEST(WordCommands, ValidationComesBeforeAnyWrite) {
  RouterRig rig;
  // One valid add first, so that there is a saved file to compare with.
  ASSERT_TRUE(rig.call("add_snippet", R"({"trigger": "a", "expansion": "b"})").ok);
  const std::string before = read_all(rig.config_path());
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view expected;
  };
  // Where both fields are bad, the error names the trigger or the spoken form, so that one is
  // checked first.
  for (const Case& c : std::vector<Case>{
           {"add_snippet", R"({"trigger": "?!", "expansion": ""})", "the trigger needs at least one letter or digit"},
           {"add_snippet", R"({"trigger": "ok", "expansion": "  "})", "the expansion cannot be empty"},
           {"add_vocabulary_entry", R"({"spoken": "...", "written": ""})",
            "the spoken form needs at least one letter or digit"},
           {"add_vocabulary_entry", R"({"spoken": "ok", "written": "  "})", "the written form cannot be empty"},
       }) {
    EXPECT_EQ(rig.call(std::string(c.command), std::string(c.args)), err_text(std::string(c.expected))) << c.args;
  }
  EXPECT_EQ(read_all(rig.config_path()), before);
}

TEST(WordCommands, RemovingByWordsSavesAndLogsEvenWhenNothingMatches) {
  RouterRig rig;
  ASSERT_TRUE(rig.app_state->update_config([](config::AppConfig& c) {
    // The first and third snippets share a key and are not neighbours, so one removal must take
    // out both and keep the order of the rest.
    c.snippets = {{"my address", "1 Main St"}, {"sign off", "Best"}, {"My-Address", "2 Side St"}, {"zoom", "z"}};
    c.vocabulary = {{"lisbon", "Lisboa"}};
  }));
  // Starts after the setup, so only the two removals are captured.
  log::ScopedCapture logs(log::Level::Info);
  ASSERT_TRUE(rig.call("remove_snippet", R"({"trigger": " my  ADDRESS. "})").ok);
  EXPECT_EQ(on_file(rig).snippets, (std::vector<SnippetEntry>{{"sign off", "Best"}, {"zoom", "z"}}));

  // With the file gone, finding it again below proves that the removal wrote it. The entry comes
  // back from the settings in memory.
  std::filesystem::remove(rig.config_path());
  ASSERT_TRUE(rig.call("remove_vocabulary_entry", R"({"spoken": "porto"})").ok);
  EXPECT_TRUE(std::filesystem::exists(rig.config_path()));  // saved although nothing changed
  EXPECT_EQ(on_file(rig).vocabulary, (std::vector<VocabularyEntry>{{"lisbon", "Lisboa"}}));
  EXPECT_EQ(logs->events_with("snippet removed").size(), 1u);
  EXPECT_EQ(logs->events_with("vocabulary entry removed").size(), 1u);
}

// Covers two kinds of refusal: a settings file whose version is too new for any of the four
// commands to write, and a save that fails on the way to disk.
TEST(WordCommands, RefusedWritesLeaveTheListsAlone) {
  const std::string newer = R"({"version": 31})";
  RouterRig old(true, newer);
  for (auto [command, args] :
       std::vector<std::pair<std::string, std::string>>{{"add_snippet", R"({"trigger": "a", "expansion": "b"})"},
                                                        {"remove_snippet", R"({"trigger": "a"})"},
                                                        {"add_vocabulary_entry", R"({"spoken": "a", "written": "b"})"},
                                                        {"remove_vocabulary_entry", R"({"spoken": "a"})"}}) {
    EXPECT_EQ(old.call(command, args), err_text("Update Dravo to change settings.")) << command;
  }
  // Still the same bytes, so none of the four calls rewrote the newer file.
  EXPECT_EQ(read_all(old.config_path()), newer);

  RouterRig rig;
  rig.fail_saves();
  EXPECT_EQ(rig.call("add_snippet", R"({"trigger": "a", "expansion": "b"})"),
            err_text("could not write config: the disk is full"));
  // The entry must not stay in memory after a failed save, or the app would show a snippet that is
  // gone at the next start.
  EXPECT_TRUE(rig.app_state->config().snippets.empty());
}

}  // namespace
}  // namespace dravo::commands
