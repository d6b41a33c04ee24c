#include "app/state/app_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/log_capture.h"
#include "core/config/config_json.h"
#include "core/config/test_files.h"
#include "core/meeting_records/timeline.h"
#include "core/telemetry/logging.h"

namespace dravo::app {
namespace {
namespace fs = std::filesystem;

using config::testing::read_all;

class AppStateTest : public ::testing::Test {
 protected:
  AppStateHooks hooks() {
    AppStateHooks h = default_hooks();
    h.resolve_paths = [this] { return Result<AppPaths, std::string>(paths_); };
    // A null handle still counts as success. The real logger refuses a second install in one
    // process, so without this override the second test to start a state would fail.
    h.start_logging = [](const fs::path&) { return Result<std::shared_ptr<void>, std::string>(nullptr); };
    h.install_crash_hook = [](const std::filesystem::path&, const std::string&) {};  // no process-wide hook in tests
    h.set_owner_name = [this](std::optional<std::string> name) { owner_name_ = std::move(name); };
    return h;
  }
  // Uses EXPECT_TRUE because the ASSERT_ macros need a function returning void; a failed init is
  // reported with its error and gives null.
  std::unique_ptr<AppState> start() {
    auto state = AppState::init(hooks());
    EXPECT_TRUE(state) << state.error();
    return state ? std::move(*state) : nullptr;
  }
  // Creates the data folder itself, since it runs before init has had a chance to. The temporary
  // stream closes at the end of the statement, so the text is on disk when the state loads it.
  void write_config(std::string_view text) {
    fs::create_directories(paths_.data_dir);
    std::ofstream(paths_.data_dir / "config.json", std::ios::binary) << text;
  }

  // Declaration order matters: root_ is initialised from scoped_, and paths_ from root_.
  config::testing::ScopedTestDir scoped_{"dravo-appstate-"};
  fs::path root_ = scoped_.path();
  AppPaths paths_{root_ / "state" / "dravo" / "logs", root_ / "data" / "dravo"};
  // The starting text tells "hook never called" apart from "called with no name", which leaves
  // nullopt.
  std::optional<std::string> owner_name_ = "unset";
};

TEST_F(AppStateTest, FirstStartUsesDefaultsAndCreatesBothFolders) {
  auto state = start();
  EXPECT_TRUE(fs::is_directory(paths_.log_dir));
  EXPECT_TRUE(fs::is_directory(paths_.data_dir));
  EXPECT_EQ(state->config_path(), paths_.data_dir / "config.json");
  EXPECT_EQ(state->config(), config::AppConfig::defaults());
  EXPECT_FALSE(state->config_warning());
  EXPECT_EQ(owner_name_, std::nullopt);
  // Starting creates the folders but no config file; the first change that has to be saved creates
  // it.
  EXPECT_FALSE(fs::exists(state->config_path()));
  ASSERT_TRUE(state->clear_first_dictation_pending());
  EXPECT_FALSE(state->config().first_dictation_pending);
  EXPECT_TRUE(fs::exists(state->config_path()));
}

// Version 31 is above the supported maximum of 28, so the session runs on defaults and must leave
// the user's newer file alone.
TEST_F(AppStateTest, NewerFileRefusesEveryWriteAndStaysByteIdentical) {
  std::string text = R"({"version": 31, "user_name": "Ada"})";
  write_config(text);
  auto state = start();
  ASSERT_TRUE(state->newer_config());
  EXPECT_TRUE(state->config_warning());
  // Capture begins after start(), so messages from loading are left out and the refused write is
  // event 0.
  log::ScopedCapture capture;
  auto refused = state->update_config([](config::AppConfig& c) { c.launch_at_login = false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Update Dravo to change settings.");
  EXPECT_TRUE(state->clear_first_dictation_pending());  // already off: nothing to write
  EXPECT_TRUE(capture->contains_message(
      "refused a settings write: this session loaded defaults because the on-disk config is from a newer build, and "
      "must not persist them over it"));
  EXPECT_EQ(capture->events()[0].field("err"),
            "\"config version 31 is newer than this build supports (max 28); this looks like an older build running "
            "against a newer config, not a corrupt file\"");
  // The edit made by the refused lambda must not reach the config in memory either, so the flag
  // keeps its value.
  EXPECT_TRUE(state->config().launch_at_login);
  EXPECT_FALSE(state->config().telemetry_enabled);
  EXPECT_EQ(read_all(state->config_path()), text);
}

// The marker file inside the folder would be lost if a save replaced the path, so its survival
// shows that nothing was written over.
TEST_F(AppStateTest, UnreadableFileIsNeverWrittenOver) {
  // A folder holding something where the file should be: it exists but cannot be read.
  fs::create_directories(paths_.data_dir / "config.json");
  std::ofstream(paths_.data_dir / "config.json" / "keep") << "user data";
  auto state = start();
  auto refused = state->update_config([](config::AppConfig& c) { c.launch_at_login = false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kUnreadableSettings);
  EXPECT_FALSE(state->config().telemetry_enabled);
  EXPECT_FALSE(state->config().first_dictation_pending);
  EXPECT_EQ(read_all(paths_.data_dir / "config.json" / "keep"), "user data");
}

// The file has the supported version but only one field, so it loads with the name "Ada" and a
// warning rather than being refused like a newer file.
TEST_F(AppStateTest, FailedSaveChangesNothingAndSuccessClearsTheWarning) {
  write_config(R"({"version": 28, "user_name": "Ada"})");  // missing fields: a load warning
  auto state = start();
  EXPECT_EQ(owner_name_, "Ada");
  ASSERT_TRUE(state->config_warning());
  std::string before = read_all(state->config_path());

  // A plain file where the data folder should be makes the save fail.
  fs::path aside = root_ / "aside";
  // The real folder is moved away and put back around the failing update, so the later checks can
  // read the original file and the second update can succeed.
  fs::rename(paths_.data_dir, aside);
  std::ofstream(paths_.data_dir) << "not a folder";
  auto failed = state->update_config([](config::AppConfig& c) { c.user_name = "Grace"; });
  fs::remove(paths_.data_dir);
  fs::rename(aside, paths_.data_dir);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not write config: ")) << failed.error();
  // A failed save must leave memory as it was: the new name may become visible only once it is on
  // disk, and the load warning stays.
  EXPECT_EQ(state->config().user_name, "Ada");
  EXPECT_TRUE(state->config_warning());
  EXPECT_EQ(read_all(state->config_path()), before);

  ASSERT_TRUE(state->update_config([](config::AppConfig& c) { c.user_name = "Grace"; }));
  EXPECT_EQ(state->config().user_name, "Grace");
  EXPECT_FALSE(state->config_warning());
  // The file must match the serialised form of the config in memory, so the fields missing at load
  // are now written out too.
  EXPECT_EQ(read_all(state->config_path()), config::write_config_text(state->config()));
}

TEST_F(AppStateTest, AccessorsAndWarnings) {
  auto state = start();
  ASSERT_TRUE(state->update_config([](config::AppConfig& c) {
    c.local_cleanup_size = config::LocalCleanupSize::Large;
    c.cleanup_mode = config::CleanupMode::Off;
    c.dictation_model = config::DictationModelChoice::pick("parakeet-tdt-0.6b-v3-int8-prs");
  }));
  // The resolution is shared by the whole process, so it is reset before the check and again after
  // it to keep one test's machine profile out of another.
  config::set_resolution(std::nullopt);
  EXPECT_EQ(state->cleanup_settings().local_model.model.id, "orvil-2b-q4-k-m");
  EXPECT_EQ(state->cleanup_settings().profile_tier, config::ProfileTier::Base);
  config::ProfileResolution gpu;
  gpu.profile = &config::machine_profile(config::ProfileTier::Gpu);
  config::set_resolution(gpu);
  // The stored size is still Large; only the profile changed. The same choice gives the 2b model
  // on the Base tier and the e4b model on the Gpu tier.
  EXPECT_EQ(state->cleanup_settings().local_model.model.id, "gemma-4-e4b-it-qat-ud-q4-k-xl");
  config::set_resolution(std::nullopt);

  // The model in use is the stored `asr_model` as the dictation role maps it, never the
  // wanted one: none until a present model is promoted.
  struct InUse {
    std::optional<std::string> picked, stored, in_use;
  };
  // Picking a model alone puts nothing in use. A stored "whisper-tiny" is mapped to the parakeet
  // model, while an unknown id gives none instead of an error.
  for (const InUse& c : {
           InUse{"parakeet-tdt-0.6b-v3-int8-prs", std::nullopt, std::nullopt},
           InUse{std::nullopt, std::nullopt, std::nullopt},
           InUse{std::nullopt, "nemotron-speech-streaming-en-0.6b", "nemotron-speech-streaming-en-0.6b"},
           InUse{"parakeet-tdt-0.6b-v3-int8-prs", "nemotron-speech-streaming-en-0.6b",
                 "nemotron-speech-streaming-en-0.6b"},
           InUse{std::nullopt, "whisper-tiny", "parakeet-tdt-0.6b-v3-int8-prs"},
           InUse{std::nullopt, "no-such-model", std::nullopt},
       }) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    ASSERT_TRUE(state->update_config([&](config::AppConfig& cfg) {
      cfg.dictation_model = c.picked ? config::DictationModelChoice::pick(*c.picked) : config::DictationModelChoice{};
      cfg.asr_model = c.stored;
    }));
    EXPECT_EQ(state->asr_model(), c.in_use);
  }

  // The clean-up mode was set to Off above and the loop never changes it. The helpers also accept
  // a null state: no local clean-up, default config, no snapshot.
  EXPECT_FALSE(local_cleanup_in_use(state.get()));
  EXPECT_FALSE(local_cleanup_in_use(nullptr));
  EXPECT_EQ(current_config(nullptr), config::AppConfig::defaults());
  EXPECT_FALSE(config_snapshot(nullptr));

  state->set_push_to_talk_warning(1, "The hold key could not register.");
  EXPECT_EQ(state->push_to_talk_warning(), "The hold key could not register.");
  state->set_push_to_talk_warning(0, std::nullopt);
  EXPECT_EQ(state->push_to_talk_warning(), std::nullopt);
  // Clearing must reset the kind as well as the text, so both accessors agree that there is no
  // warning.
  EXPECT_EQ(state->push_to_talk_warning_full().kind, 0);
}

TEST_F(AppStateTest, SecondInitInOneProcessFailsBecauseLoggingIsInstalled) {
  // The real logger is process-wide, so this runs in a child of its own.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AppStateHooks h = default_hooks();
    // Only the paths are replaced, so the child installs the real logger but its files still go to
    // the scratch directory.
    h.resolve_paths = [this] { return Result<AppPaths, std::string>(paths_); };
    auto first = AppState::init(h);
    auto second = AppState::init(h);
    // A failure recorded by gtest in the child would not reach the parent, so the verdict travels
    // in the exit code. _exit skips destructors, which leaves removing the scratch directory to
    // the parent.
    bool ok = first && !second && second.error() == logging::LoggingInitError::already_installed().to_string();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has meaning only after a normal exit; a child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The stored user name labels the microphone speaker of every meeting transcript.
TEST(AppStateHooks, TheDefaultOwnerNameLabelsTheMeetingTimeline) {
  const AppStateHooks h = default_hooks();
  h.set_owner_name("Sam");
  EXPECT_EQ(dravo::meeting::owner_label(), "Sam");
  // Clearing the name brings back "Me" and also leaves the shared label at its fallback for later
  // tests.
  h.set_owner_name(std::nullopt);
  EXPECT_EQ(dravo::meeting::owner_label(), "Me");
}

}  // namespace
}  // namespace dravo::app
