// The window and onboarding commands through the router, over a real settings file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/commands/router_test_support.h"
#include "app/commands/window_commands.h"
#include "app/hotkey/hotkey_state.h"
#include "app/hotkey/test_sinks.h"
#include "app/shell/fake_shell.h"
#include "core/config/test_files.h"

namespace dravo::commands {
namespace {

using config::testing::read_all;
using testing::err_text;
using testing::ok;
using testing::RouterRig;

// Keeps each usage signal's rendering.
class RenderingSink final : public app::hotkey::testing::CountingSink {
 public:
  // Keeps the signal as text, so a test can compare both its kind and its fields with one literal.
  void record_usage(const pipeline_runner::UsageSignalRecord& s) override { usages.push_back(s.debug_rendering()); }
  std::vector<std::string> usages;
};

// A push-to-talk state whose trace sink keeps the usage signals it records.
struct UsageRecorder {
  // The member initialisers below run before this body, so the sink and the state already exist
  // when they are joined and registered.
  explicit UsageRecorder(RouterRig& rig) {
    state->trace_sink = std::make_shared<app::hotkey::SwappableTraceSink>(sink);
    rig.states->manage(state);
  }
  // Shared with the state's trace sink, so the test can read what was recorded after each call.
  std::shared_ptr<RenderingSink> sink = std::make_shared<RenderingSink>();
  std::shared_ptr<app::hotkey::HotkeyState> state = std::make_shared<app::hotkey::HotkeyState>();
};

// A fresh rig starts at the welcome step. The step is then moved on so that the second read shows
// stored values that all differ from the first, and finishing must turn the reply into null.
TEST(SetupFlow, StateReadsTheProgressAndFinishClearsIt) {
  RouterRig rig;
  EXPECT_EQ(rig.call("setup_state"), ok(R"({"step":"welcome","modelsSkipped":false,"tryCounted":false})"));
  ASSERT_TRUE(rig.app_state->update_config([](config::AppConfig& c) {
    c.setup_step = config::SetupProgress{config::SetupStep::TryIt, true, true};
  }));
  EXPECT_EQ(rig.call("setup_state"), ok(R"({"step":"try_it","modelsSkipped":true,"tryCounted":true})"));

  EXPECT_EQ(rig.call("finish_setup"), ok("null"));
  EXPECT_EQ(rig.call("setup_state"), ok("null"));
  // Looks in the file as well, since the reply alone would not show that the cleared step was
  // saved.
  EXPECT_EQ(read_all(rig.config_path()).find("try_it"), std::string::npos);
}

// The save is made to fail through the file system itself, and the step must then still be there
// for the user to finish later.
TEST(SetupFlow, FinishThatCannotWriteChangesNothing) {
  RouterRig rig;
  const std::filesystem::path data = rig.config_path().parent_path();
  // Without write permission on the folder, no file can be created or replaced in it.
  std::filesystem::permissions(data, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::access(data.c_str(), W_OK) == 0) {
    // Running as root: a folder's mode does not stop the write, a plain file does.
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(data);
    // A plain file now stands where the folder was, so no path below it can be opened, not even by
    // root.
    std::ofstream(data) << "not a folder";
  }
  const auto answer = rig.call("finish_setup");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("config"), std::string::npos) << answer.json;
  // Same reply as on a fresh rig: the failed commit did not clear the step in memory.
  EXPECT_EQ(rig.call("setup_state"), ok(R"({"step":"welcome","modelsSkipped":false,"tryCounted":false})"));
}

// Saving a name does two things: it sets `user_name` and adds the name to the clean-up vocabulary.
// The inner space stays and only the outer ones go.
TEST(SetupFlow, TheNameIsStoredTrimmedAndKeptAsWritten) {
  RouterRig rig;
  const auto answer = rig.call("set_setup_name", R"({"name": "  Ada Lovelace  "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto view = json::parse(answer.json);
  ASSERT_TRUE(view);
  ASSERT_NE(view->find("userName"), nullptr) << answer.json;
  EXPECT_EQ(*view->find("userName"), json::Value("Ada Lovelace"));
  const config::AppConfig c = rig.app_state->config();
  EXPECT_EQ(c.user_name, "Ada Lovelace");
  EXPECT_EQ(c.cleanup_vocabulary, std::vector<std::string>{"Ada Lovelace"});
  // Saving it again keeps one term; a blank name clears the name and adds nothing.
  ASSERT_TRUE(rig.call("set_setup_name", R"({"name": "Ada Lovelace"})").ok);
  ASSERT_TRUE(rig.call("set_setup_name", R"({"name": "   "})").ok);
  EXPECT_EQ(rig.app_state->config().user_name, std::nullopt);
  // Clearing the name does not take its term out of the vocabulary, and the second save did not
  // add it twice.
  EXPECT_EQ(rig.app_state->config().cleanup_vocabulary, std::vector<std::string>{"Ada Lovelace"});
  // The name is still found in the file because of that vocabulary term, although `user_name` is
  // now empty.
  EXPECT_NE(read_all(rig.config_path()).find("Ada Lovelace"), std::string::npos);
}

// Sends one signal of each kind listed here and compares its rendering, so a field that is dropped
// or swapped on the way from JSON to the sink shows up.
TEST(SetupFlow, SignalsAreRecordedAsSetupUsage) {
  RouterRig rig;
  UsageRecorder usage(rig);
  const struct {
    std::string signal;
    std::string recorded;
  } cases[] = {
      {R"({"kind":"step","screen":"models","event":"skipped"})",
       R"(Setup(Step { screen: "models", event: "skipped" }))"},
      {R"({"kind":"try","result":"clipboard"})", R"(Setup(Try { result: "clipboard" }))"},
      {R"({"kind":"permission","permission":"meeting_audio","state":"silent"})",
       R"(Setup(Permission { permission: "meeting_audio", state: "silent" }))"},
      {R"({"kind":"download","tier":"cleanup","result":"failed"})",
       R"(Setup(Download { tier: "cleanup", result: "failed" }))"},
  };
  for (const auto& c : cases) {
    // The signal is joined in as raw JSON, so it arrives as an object and not as a quoted string.
    EXPECT_EQ(rig.call("record_setup_signal", R"({"signal": )" + c.signal + "}"), ok("null")) << c.signal;
    // Must stop the test here, because `back()` on an empty vector is undefined.
    ASSERT_FALSE(usage.sink->usages.empty());
    EXPECT_EQ(usage.sink->usages.back(), c.recorded);
  }
  // Taken before the bad call, so the last check can show that an unknown kind is refused without
  // recording anything.
  const size_t recorded = usage.sink->usages.size();
  const auto refused = rig.call("record_setup_signal", R"({"signal": {"kind": "nope"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("unknown variant `nope`"), std::string::npos) << refused.json;
  EXPECT_EQ(usage.sink->usages.size(), recorded);
}

// No push-to-talk state is registered here, so the body gets a null pointer and must still reply
// with null.
TEST(SetupFlow, ASignalWithoutPushToTalkRecordsNothingAndStillAnswers) {
  RouterRig rig;
  EXPECT_EQ(rig.call("record_setup_signal", R"({"signal": {"kind": "try", "result": "arrived"}})"), ok("null"));
}

// A material that was never registered is an error, not the struct's default of solid. The reply
// after registering is also solid, so only the failure beforehand tells the two apart.
TEST(WindowCommands, MaterialsAnswerOnlyOnceRecorded) {
  RouterRig rig;
  const auto missing = rig.call("get_applied_window_material");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("is not registered"), std::string::npos) << missing.json;
  rig.states->manage(std::make_shared<MainWindowMaterial>(MainWindowMaterial{shell::WindowMaterial::Solid}));
  EXPECT_EQ(rig.call("get_applied_window_material"), ok(R"("solid")"));
  // Each window has its own state type, so registering the main window's material does not answer
  // for the overlay.
  EXPECT_FALSE(rig.call("get_applied_overlay_material").ok);
  rig.states->manage(std::make_shared<OverlayMaterial>(OverlayMaterial{shell::WindowMaterial::Solid}));
  EXPECT_EQ(rig.call("get_applied_overlay_material"), ok(R"("solid")"));
}

TEST(WindowCommands, OverlayAndTransparencyGoThroughTheShell) {
  RouterRig rig;
  // Nothing is registered yet, so this is the fallback answer.
  EXPECT_EQ(rig.call("get_reduce_transparency_preferred"), ok("false"));
  shell::FakeShell fake;
  ASSERT_TRUE(fake.build_window(shell::kOverlayLabel));
  // Set to true so that the next answer cannot be mistaken for the fallback.
  fake.reduce_transparency = true;
  // `ShellWindows` holds a plain pointer and does not own the shell, so `fake` has to live through
  // the calls below.
  rig.states->manage(std::make_shared<ShellWindows>(ShellWindows{&fake}));
  EXPECT_EQ(rig.call("get_reduce_transparency_preferred"), ok("true"));
  EXPECT_EQ(rig.call("show_overlay"), ok("null"));
  EXPECT_TRUE(fake.overlay().visible);
  EXPECT_EQ(rig.call("hide_overlay"), ok("null"));
  EXPECT_FALSE(fake.overlay().visible);
  fake.fail.insert("show");
  // The shell's error text reaches the caller unchanged.
  EXPECT_EQ(rig.call("show_overlay"), err_text("show failed"));
}

}  // namespace
}  // namespace dravo::commands
