/*
 * Runs the removal over a temporary home whose files have known sizes, with speech models and
 * secrets held in memory. The fixture starts an app state, fill writes the home and answers its
 * total size, and run hands the fakes to remove_all_data_files. The tests then compare the freed
 * bytes, the list of what stayed and the disk itself. The last test calls clear_all_stored_keys
 * alone.
 */
#include "app/settings/remove_all_data.h"
#include "app/settings/remove_all_data_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "app/state/test_app_state.h"
#include "core/base/log_capture.h"
#include "core/config/memory_key_store.h"
#include "core/config/test_files.h"

namespace dravo::app::settings {
namespace {
namespace fs = std::filesystem;
using testing::put;
using testing::StuckTree;

// An id in `sizes` counts as downloaded. One in `failing` answers "busy" and keeps its entry; an
// id in neither uninstalls successfully and has no size, like a model never fetched.
class FakeSpeechModels final : public SpeechModelCache {
 public:
  std::optional<uint64_t> cached_size(std::string_view id) override {
    auto it = sizes.find(std::string(id));
    return it == sizes.end() ? std::nullopt : std::optional(it->second);
  }
  Status<std::string> uninstall(std::string_view id) override {
    if (failing.count(std::string(id))) return Err(std::string("busy"));
    sizes.erase(std::string(id));
    return {};
  }
  std::map<std::string, uint64_t> sizes;
  std::set<std::string> failing;
};

class RemoveAllDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = init_test_app_state(dir_.path() / "home");
    ASSERT_TRUE(started) << started.error();
    state_ = std::move(*started);
    targets_ = wipe_targets(*state_);
    autostart_ = dir_.path() / "autostart" / "dravo.desktop";
  }
  // A filled home: stores, history, local models, logs, a link and six secrets.
  uint64_t fill() {
    EXPECT_TRUE(state_->update_config([](config::AppConfig& c) { c.telemetry_enabled = false; }));
    put(targets_.data_dir / "meetings" / "meetings.redb", 300);
    put(targets_.data_dir / "meetings" / "speakers.redb", 200);
    put(targets_.data_dir / "meetings" / "m1" / "audio.flac", 1000);
    put(targets_.data_dir / "history.redb", 400);
    put(targets_.data_dir / "local-llm" / "model.gguf", 5000);
    put(targets_.log_dir / "dravo.log", 70);
    put(autostart_, 20);
    // Lies outside the data folder and is left out of the expected sum, so a wipe or measurement
    // that followed the link would show up.
    put(dir_.path() / "elsewhere" / "big", 100000);
    fs::create_symlink(dir_.path() / "elsewhere" / "big", targets_.data_dir / "link");
    for (auto p :
         {config::KeyProvider::OpenRouter, config::KeyProvider::OpenAi, config::KeyProvider::Anthropic,
          config::KeyProvider::OwnServer, config::KeyProvider::CalendarGoogle, config::KeyProvider::CalendarMicrosoft})
      EXPECT_TRUE(keys_.set(p, "secret"));
    // Measured after update_config, since saving the settings can change the file's size.
    config_size_ = fs::file_size(state_->config_path());
    // A link's own size is the length of the path it holds.
    const uint64_t link_size = fs::read_symlink(targets_.data_dir / "link").string().size();
    // The fixed sizes come to 6990; the settings file and the link are added as measured because
    // their lengths vary.
    return config_size_ + 300 + 200 + 1000 + 400 + 5000 + link_size + 70 + 20;
  }
  // RemovalParts::local_models keeps its null default, so the step for local language model caches
  // is skipped. The local-llm folder still goes with the data folder.
  RemovalOutcome run(WipeFileSystem& fs) {
    return remove_all_data_files(*state_, RemovalParts{targets_, autostart_, fs, models_, keys_});
  }

  config::testing::ScopedTestDir dir_{"dravo-remove-"};
  std::unique_ptr<AppState> state_;
  WipeTargets targets_;
  fs::path autostart_;
  uint64_t config_size_ = 0;
  FakeSpeechModels models_;
  config::MemoryKeyStore keys_;
};

TEST_F(RemoveAllDataTest, FilledHomeIsEmptiedAndMeasured) {
  const uint64_t expected = fill();
  // Only one of the two removed ids has a size; the other uninstalls without error and adds 0.
  models_.sizes = {{"parakeet-tdt-0.6b-v3-int8-prs", 7000}};
  WipeFileSystem real;
  RemovalOutcome out = run(real);
  EXPECT_TRUE(out.not_removed.empty());
  EXPECT_EQ(out.freed_bytes, expected + 7000);
  EXPECT_FALSE(fs::exists(targets_.data_dir));
  EXPECT_FALSE(fs::exists(targets_.log_dir));
  EXPECT_FALSE(fs::exists(targets_.log_dir.parent_path()));
  EXPECT_FALSE(fs::exists(autostart_));
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere" / "big"));  // a link's target is not ours
  EXPECT_EQ(keys_.item_count(), 0u);
  // The gate stays closed after the removal. The next check on the settings file also shows that
  // this refused update did not create it again.
  EXPECT_EQ(state_->update_config([](config::AppConfig&) {}).error(), "Dravo is removing your data.");
  EXPECT_FALSE(fs::exists(state_->config_path()));
}

TEST_F(RemoveAllDataTest, FailuresAreListedAndNotCounted) {
  fill();
  models_.sizes = {{"parakeet-tdt-0.6b-v3-int8-prs", 7000}, {"nemotron-speech-streaming-en-0.6b", 9000}};
  models_.failing = {"nemotron-speech-streaming-en-0.6b"};
  // Only this exact path fails, so the meetings, local-llm and log folders are still removed as
  // whole trees.
  StuckTree stuck(targets_.data_dir);
  log::ScopedCapture logs;
  RemovalOutcome out = run(stuck);
  EXPECT_FALSE(fs::exists(targets_.data_dir / "history.redb"));
  EXPECT_FALSE(fs::exists(targets_.data_dir / "local-llm"));
  EXPECT_FALSE(fs::exists(state_->config_path()));
  // No named removal covers the link, so it stays and keeps the data folder on the list. exists
  // follows links, so this also shows the target is still there.
  EXPECT_TRUE(fs::exists(targets_.data_dir / "link"));
  // The order matters in this comparison: local folders are wiped before the model caches.
  const std::vector<std::string> stayed = {targets_.data_dir.string(), "nemotron-speech-streaming-en-0.6b"};
  EXPECT_EQ(out.not_removed, stayed);
  const uint64_t freed_models = 7000;
  // Leaves out the link and the failing model's 9000, as both stayed: 6990 + 7000 = 13990, plus
  // the settings file.
  EXPECT_EQ(out.freed_bytes, config_size_ + 300 + 200 + 1000 + 400 + 5000 + freed_models + 70 + 20);
  auto closing = logs->events_with("remove-all-data: every local surface wiped, quitting");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].level, log::Level::Warn);
}

TEST_F(RemoveAllDataTest, EmptyHomeFreesNothingAndLogsNoFileStep) {
  // Absent paths are skipped before a deletion is tried, so an empty home gives neither warnings
  // nor list entries.
  fs::remove_all(targets_.data_dir);
  log::ScopedCapture logs;
  WipeFileSystem real;
  RemovalOutcome out = run(real);
  EXPECT_EQ(out.freed_bytes, 0u);
  EXPECT_TRUE(out.not_removed.empty());
  for (const auto& e : logs->events()) EXPECT_EQ(e.message.find("could not remove"), std::string::npos) << e.line;
}

// Six entries show that the loop goes on after a failure; the first one fixes the slot order and
// the account name used in the list.
TEST(ClearAllStoredKeys, EveryFailingSlotIsListed) {
  config::MemoryKeyStore keys;
  keys.fail_with("no service");
  RemovalOutcome out;
  clear_all_stored_keys(keys, out);
  EXPECT_EQ(out.not_removed.size(), 6u);
  EXPECT_EQ(out.not_removed.front(), "api_key:openrouter");
}

}  // namespace
}  // namespace dravo::app::settings
