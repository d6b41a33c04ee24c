// The clean-up prompt preview through the router.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/commands/router_test_support.h"
#include "app/hotkey/hotkey_state.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::commands {
namespace {

using testing::RouterRig;

struct Preview {
  std::string version, user;
  bool sample = false;
};

// Checks the reply's shape before reading it. A reply that does not parse is reported through
// EXPECT and comes back as an empty Preview with `sample` false, so the calling test goes on.
// After that, the three fields that are read must exist with these types.
Preview preview(RouterRig& rig) {
  const auto a = rig.call("get_prompt_preview");
  EXPECT_TRUE(a.ok) << a.json;
  auto v = json::parse(a.json);
  EXPECT_TRUE(v) << a.json;
  if (!v) return {};
  EXPECT_EQ(v->as_object()->size(), 5u);
  EXPECT_EQ(*v->find("editable"), json::Value(false));
  return {*v->find("promptVersion")->as_string(), *v->find("user")->as_string(),
          v->find("transcriptIsSample")->as_bool().value()};
}

TEST(PromptPreview, TheVersionFollowsModeAndMarkdown) {
  RouterRig rig;
  const struct {
    config::CleanupMode mode;
    bool markdown;
    std::string version;
  } cases[] = {
      {config::CleanupMode::Cloud, false, "cleanup/v3"}, {config::CleanupMode::Off, false, "cleanup/v3"},
      {config::CleanupMode::Local, false, "cleanup/v3"},  // the small model's clean-up prompt
      {config::CleanupMode::Cloud, true, "markdown/v1"}, {config::CleanupMode::Local, true, "markdown/v1"},
  };
  // One rig serves all the rows, so each row sets both fields. A row that set only one would
  // inherit the other from the row before.
  for (const auto& c : cases) {
    ASSERT_TRUE(rig.app_state->update_config([&](config::AppConfig& s) {
      s.cleanup_mode = c.mode;
      s.markdown_enabled = c.markdown;
    }));
    EXPECT_EQ(preview(rig).version, c.version) << config::word(c.mode) << " " << c.markdown;
  }
}

TEST(PromptPreview, TheSampleStandsInUntilAReadableDictationExists) {
  RouterRig rig;
  Preview p = preview(rig);  // no push-to-talk
  EXPECT_TRUE(p.sample);
  // The sample goes through normalisation like a dictation: "friday" becomes "Friday".
  EXPECT_NE(p.user.find("push the release to"), std::string::npos) << p.user;

  auto push_to_talk = std::make_shared<app::hotkey::HotkeyState>();
  auto history = std::make_shared<pipeline_runner::InMemoryTraceStore>();
  push_to_talk->history = history;
  rig.states->manage(push_to_talk);
  EXPECT_TRUE(preview(rig).sample);  // empty history

  // With an entry in the history, the preview switches to its text. The check below searches for
  // "call me at" and leaves out "five", so it holds even if normalisation rewrites the number.
  pipeline_runner::HistoryEntry entry;
  entry.trace.trace_id = "t1";
  entry.raw_text = "call me at five";
  entry.inserted_at_unix_ms = 1;
  ASSERT_TRUE(history->insert(entry));
  p = preview(rig);
  EXPECT_FALSE(p.sample);
  EXPECT_NE(p.user.find("call me at"), std::string::npos) << p.user;

  // The entry is still in the store here. The flag alone sends the preview back to the sample.
  push_to_talk->remove_all_data->store(true);
  EXPECT_TRUE(preview(rig).sample);
}

}  // namespace
}  // namespace dravo::commands
