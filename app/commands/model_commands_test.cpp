// The model commands through the router, over a real settings file and an empty
// model cache of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/base/neighbours.h"
#include "app/commands/router_test_support.h"
#include "asr/included_downloads.h"
#include "asr/registry.h"
#include "core/base/log_capture.h"
#include "core/capture/capture.h"
#include "core/config/local_model_choice.h"

namespace dravo::commands {
namespace {

using testing::err_text;
using testing::RouterRig;

// Points HF_HOME into the rig's own directory so that model lookups find an empty cache, whatever
// the developer's machine has downloaded. The environment and the profile resolution are both
// process-wide, so TearDown has to put them back.
class ModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the environment. The optional keeps "was not set" apart from
    // "was set to an empty string".
    const char* previous = std::getenv("HF_HOME");
    if (previous) previous_hf_home_ = previous;
    ::setenv("HF_HOME", (rig_.root() / "hf").c_str(), 1);
  }
  void TearDown() override {
    if (previous_hf_home_) ::setenv("HF_HOME", previous_hf_home_->c_str(), 1);
    else ::unsetenv("HF_HOME");
    // Drops the tier that a test set through resolve(), so the next test starts without one.
    config::set_resolution(std::nullopt);
  }
  // Makes the process behave as a computer of the given tier. Tests that need two clean-up sizes
  // call it; the others run with no resolution set.
  static void resolve(config::ProfileTier tier) {
    config::ProfileResolution r;
    r.profile = &config::machine_profile(tier);
    r.hardware_class = tier;
    config::set_resolution(r);
  }
  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. Text
  // that does not parse gives a null value, which the callers' is_array check then stops.
  json::Value parsed(const testing::Answer& a) {
    EXPECT_TRUE(a.ok) << a.json;
    auto v = json::parse(a.json);
    EXPECT_TRUE(v) << a.json;
    return v ? *v : json::Value();
  }

  RouterRig rig_;
  std::optional<std::string> previous_hf_home_;
};

TEST_F(ModelCommands, SetAsrModelFollowsTheModelSettings) {
  // An unknown id is refused with an error that quotes it. The command returns before its log line
  // and before waking downloads.
  EXPECT_EQ(rig_.call("set_asr_model", R"({"modelId": "whisper-small"})"),
            err_text("\"whisper-small\" is not a known ASR model id"));
  log::ScopedCapture logs(log::Level::Info);
  const auto answer = rig_.call("set_asr_model", R"({"modelId": "parakeet-tdt-0.6b-v3-int8-prs"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Not on disk: the choice is recorded, the loaded model stays.
  const config::AppConfig c = rig_.app_state->config();
  // The pick is stored in dictation_model, while asr_model stays empty because the cache holds no
  // files for this id.
  EXPECT_EQ(c.dictation_model.picked, std::string(asr::kStandardModelId));
  EXPECT_EQ(c.asr_model, std::nullopt);
  auto chosen = logs->events_with("dictation model chosen");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].field("on_disk"), "false");

  // Choosing this id clears the earlier pick instead of storing the id, so `picked` goes from the
  // standard model back to empty.
  ASSERT_TRUE(rig_.call("set_asr_model", R"({"modelId": "nemotron-speech-streaming-en-0.6b"})").ok);
  EXPECT_EQ(rig_.app_state->config().dictation_model.picked, std::nullopt);
}

TEST_F(ModelCommands, ListMarksOneRecommendedAndTheWantedModel) {
  ASSERT_TRUE(rig_.call("set_asr_model", R"({"modelId": "parakeet-tdt-0.6b-v3-int8-prs"})").ok);
  const json::Value rows = parsed(rig_.call("list_asr_models"));
  ASSERT_TRUE(rows.is_array());
  int recommended = 0, wanted = 0;
  for (const json::Value& row : *rows.as_array()) {
    // The bool adds 0 or 1, so the sum counts the recommended rows. The check below wants exactly
    // one.
    recommended += row.find("recommended")->as_bool().value();
    if (row.find("wanted")->as_bool().value()) {
      ++wanted;
      EXPECT_EQ(*row.find("id"), json::Value(asr::kStandardModelId));
    }
    // The cache directory is empty, so no row may claim to be installed, and the size is null
    // rather than zero.
    EXPECT_EQ(*row.find("installed"), json::Value(false));
    EXPECT_EQ(*row.find("sizeBytes"), json::Value());
  }
  EXPECT_EQ(recommended, 1);
  EXPECT_EQ(wanted, 1);
}

TEST_F(ModelCommands, IncludedDownloadsBeforeTheRunnerPlannedAreThePlansRows) {
  EXPECT_EQ(rig_.call("included_downloads_status"), testing::ok("[]"));  // no table
  auto table = std::make_shared<asr::included::IncludedDownloads>();
  // The test keeps its own pointer to the table, so it can see what the command stored and later
  // replace the rows.
  rig_.states->manage(std::make_shared<IncludedDownloadsRunner>(IncludedDownloadsRunner{table, nullptr}));
  const json::Value rows = parsed(rig_.call("included_downloads_status"));
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 4u);
  const std::string_view roles[] = {"dictation", "meeting_speech", "cleanup", "meeting_notes"};
  for (size_t i = 0; i < 4; ++i) {
    const json::Value& row = (*rows.as_array())[i];
    EXPECT_EQ(*row.find("role"), json::Value(roles[i]));
    const std::string state = *row.find("fetch")->find("state")->as_string();
    // The accepted states leave out "failed": a row that comes straight from the plan has not
    // tried a download.
    EXPECT_TRUE(state == "ready" || state == "waiting" || state == "unavailable") << state;
  }
  // Dictation and meetings share the streaming model: the second row mirrors the first.
  EXPECT_EQ(*(*rows.as_array())[0].find("mirrors"), json::Value());
  EXPECT_EQ(*(*rows.as_array())[1].find("mirrors"), json::Value("dictation"));
  EXPECT_EQ(table->snapshot().size(), 4u);  // kept for the next call and the runner

  // A filled table is answered as it stands.
  asr::included::IncludedRow failed;
  failed.fetch = asr::included::FetchState::failed("offline");
  table->replace_rows({failed});
  const json::Value again = parsed(rig_.call("included_downloads_status"));
  // One row comes back, not four. The command used the replaced table and did not plan again.
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(*(*again.as_array())[0].find("fetch")->find("state"), json::Value("failed"));
}

TEST_F(ModelCommands, CleanupSizeNeedsTwoSizesAndNoMeeting) {
  // No tier is set yet, so the profile has no large size and the command stops at its first check
  // after taking the write guard.
  EXPECT_EQ(rig_.call("set_local_cleanup_size", R"({"size": "large"})"),
            err_text("This computer has one cleanup model."));
  // "huge" is not a size the argument accepts. Just the failure is checked, not its wording.
  EXPECT_FALSE(rig_.call("set_local_cleanup_size", R"({"size": "huge"})").ok);
  // The Gpu tier's profile has a large size, so the calls below get past the one-model check.
  resolve(config::ProfileTier::Gpu);
  {
    log::ScopedCapture logs(log::Level::Warn);
    // The counter is raised around a single call and lowered before the checks, so a failed
    // assertion cannot leave a meeting marked as running for later tests.
    capture::MEETING_ACTIVE.fetch_add(1);
    const auto refused = rig_.call("set_local_cleanup_size", R"({"size": "large"})");
    capture::MEETING_ACTIVE.fetch_sub(1);
    EXPECT_EQ(refused, err_text("Finish the meeting first."));
    auto warned = logs->events_with("local cleanup size change refused: a meeting is still running");
    ASSERT_EQ(warned.size(), 1u);
    // The capture shows text fields as JSON, with their quotes. A bool such as on_disk appears
    // bare.
    EXPECT_EQ(warned[0].field("size"), "\"large\"");
  }
  // The refused call must leave the settings as they were.
  EXPECT_EQ(rig_.app_state->config().local_cleanup_size, std::nullopt);
  // The size may also be sent as an object with the name as its key and null as its value. Both
  // spellings mean the same size.
  ASSERT_TRUE(rig_.call("set_local_cleanup_size", R"({"size": {"large": null}})").ok);
  EXPECT_EQ(rig_.app_state->config().local_cleanup_size, config::LocalCleanupSize::Large);
}

// No tier is resolved here, so the larger model's id is known but not offered, and the refusal
// says so rather than calling the id unknown.
TEST_F(ModelCommands, UninstallRefusesASizeTheComputerDoesNotOffer) {
  EXPECT_EQ(rig_.call("uninstall_local_model", R"({"modelId": "gemma-4-e4b-it-qat-ud-q4-k-xl"})"),
            err_text("This size is not available on this computer."));
}

}  // namespace
}  // namespace dravo::commands
