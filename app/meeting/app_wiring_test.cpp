// The application's meeting wiring: the notes runner and maintenance hooks over states
// that lack the dictation side.
#include "app/meeting/app_wiring.h"

#include <gtest/gtest.h>

#include "app/base/managed_states.h"
#include "app/hotkey/maintenance.h"
#include "app/meeting/state_test_support.h"

namespace dravo::app::meeting {
namespace {

TEST(MeetingWiring, WithoutTheDictationStateNoNotesRunnerIsMade) {
  testing::TempDir data;
  auto states = std::make_shared<commands::ManagedStates>();
  MeetingStateEnv env;
  env.data_folder = [path = data.path()]() -> Result<std::filesystem::path, std::string> { return path; };
  env.make_notes_runner = notes_runner_maker(states);
  states->manage(std::make_shared<MeetingState>(std::move(env)));

  auto runner = ensure_notes_runner(*states);
  ASSERT_FALSE(runner);
  EXPECT_EQ(runner.error(), kTranscriptionUnavailable);
  hotkey::MeetingMaintenance m = meeting_maintenance(states);
  auto resumed = m.ensure_notes_runner();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), kTranscriptionUnavailable);
  // The recovery tick finds no dictation side and reads nothing.
  EXPECT_TRUE(m.recovery_may_run());
  auto host = recovery_host(states);
  auto inputs = host->inputs();
  ASSERT_FALSE(inputs);
  EXPECT_EQ(inputs.error(), kTranscriptionUnavailable);
}

}  // namespace
}  // namespace dravo::app::meeting
