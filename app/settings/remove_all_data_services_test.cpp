// The removal of all data over a filled home with the real Secret Service
// (gnome-keyring under scripts/with-services) and a speech model downloaded from the
// loopback hub into the real hub cache: everything goes, `secret-tool` finds none of the
// six secrets, and the freed bytes are the `lstat` sizes measured before; a folder that
// cannot be removed in one pass is listed while the stores inside it still go.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/settings/remove_all_data.h"
#include "app/settings/remove_all_data_test_support.h"
#include "app/state/test_app_state.h"
#include "asr/models.h"
#include "asr/registry.h"
#include "core/asr/hub/loopback_hub_test_util.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"

namespace dravo::app::settings {
namespace {
namespace fs = std::filesystem;
using testing::put;
using testing::StuckTree;
using config::KeyProvider;

constexpr const char* kService = "dravo-removal-test";
constexpr KeyProvider kSlots[] = {KeyProvider::OpenRouter, KeyProvider::OpenAi,         KeyProvider::Anthropic,
                                  KeyProvider::OwnServer,  KeyProvider::CalendarGoogle, KeyProvider::CalendarMicrosoft};

// What `secret-tool lookup` prints for one slot (empty when nothing is stored).
std::string lookup(KeyProvider slot) {
  const std::string cmd = std::string("secret-tool lookup service ") + kService + " account " +
                          std::string(config::provider_account(slot)) + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class RemovalOverTheKeyRing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    auto started = init_test_app_state(dir_.path() / "home");
    ASSERT_TRUE(started) << started.error();
    state_ = std::move(*started);
    targets_ = wipe_targets(*state_);
    autostart_ = dir_.path() / "autostart" / "dravo.desktop";
  }
  void TearDown() override {
    if (keys_)
      for (auto slot : kSlots) (void)keys_->clear(slot);
  }
  // A filled home: stores, history, local-llm, logs, a link, the autostart entry, the
  // six secrets and a downloaded speech model. Answers the bytes there are to free.
  uint64_t fill() {
    EXPECT_TRUE(state_->update_config([](config::AppConfig& c) { c.telemetry_enabled = false; }));
    put(targets_.data_dir / "meetings" / "meetings.redb", 300);
    put(targets_.data_dir / "meetings" / "meetings.redb-lock", 30);
    put(targets_.data_dir / "meetings" / "speakers.redb", 200);
    put(targets_.data_dir / "meetings" / "01HZX" / "audio.flac", 1000);
    put(targets_.data_dir / "history.redb", 400);
    put(targets_.data_dir / "local-llm" / "sidecars.json", 50);
    put(targets_.log_dir / "dravo.log", 70);
    put(autostart_, 20);
    put(dir_.path() / "elsewhere" / "big", 100000);
    fs::create_symlink(dir_.path() / "elsewhere" / "big", targets_.data_dir / "link");
    for (auto slot : kSlots) EXPECT_TRUE(keys_->set(slot, "secret-" + std::string(config::provider_account(slot))));
    for (auto slot : kSlots) EXPECT_FALSE(lookup(slot).empty());

    const asr::AsrModelSpec& instant = *asr::find_model(asr::kInstantModelId);
    hub_.commit = std::string(40, '1');
    hub_.revision_sha = hub_.commit;
    char seed = 'a';
    for (const auto& f : instant.source.files) hub_.put(*instant.source.repo, f, {std::string(3000, seed++), true});
    EXPECT_TRUE(asr::download_asr_model_blocking(instant, nullptr));
    EXPECT_TRUE(asr::is_cached(instant.id));
    return tree_size(targets_.data_dir) + tree_size(targets_.log_dir) + fs::file_size(autostart_) +
           *asr::cached_size_bytes(instant.id);
  }
  RemovalOutcome run(WipeFileSystem& files) {
    auto models = hub_speech_model_cache();
    return remove_all_data_files(*state_, RemovalParts{targets_, autostart_, files, *models, *keys_});
  }

  asr::testing::LoopbackHub hub_;
  asr::testing::HubEnvironment hub_env_{hub_};
  config::testing::ScopedTestDir dir_{"dravo-removal-ring-"};
  std::unique_ptr<AppState> state_;
  WipeTargets targets_;
  fs::path autostart_;
  std::shared_ptr<config::KeyStore> keys_ = config::default_key_store(kService);
};

TEST_F(RemovalOverTheKeyRing, AFilledHomeLeavesNoFileSecretOrEntry) {
  const uint64_t expected = fill();
  WipeFileSystem real;
  const RemovalOutcome out = run(real);
  EXPECT_TRUE(out.not_removed.empty());
  EXPECT_EQ(out.freed_bytes, expected);
  for (const fs::path& gone : {targets_.data_dir, targets_.log_dir, targets_.log_dir.parent_path(), autostart_})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  EXPECT_FALSE(asr::is_cached(asr::kInstantModelId));
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere" / "big"));  // a link's target is not ours
  for (auto slot : kSlots) EXPECT_EQ(lookup(slot), "") << config::provider_account(slot);
  EXPECT_EQ(state_->update_config([](config::AppConfig&) {}).error(), "Dravo is removing your data.");
}

TEST_F(RemovalOverTheKeyRing, AStuckDataFolderIsListedWhileItsStoresStillGo) {
  fill();
  StuckTree stuck(targets_.data_dir);
  log::ScopedCapture logs;
  const RemovalOutcome out = run(stuck);
  EXPECT_FALSE(fs::exists(targets_.data_dir / "history.redb"));
  EXPECT_FALSE(fs::exists(targets_.data_dir / "local-llm"));
  EXPECT_FALSE(fs::exists(targets_.data_dir / "meetings" / "meetings.redb"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(targets_.data_dir / "link")));
  EXPECT_EQ(out.not_removed, std::vector<std::string>{targets_.data_dir.string()});
  for (auto slot : kSlots) EXPECT_EQ(lookup(slot), "") << config::provider_account(slot);
  const auto closing = logs->events_with("remove-all-data: every local surface wiped, quitting");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].level, log::Level::Warn);
}

TEST_F(RemovalOverTheKeyRing, AnEmptyHomeFreesNothing) {
  fs::remove_all(targets_.data_dir);
  log::ScopedCapture logs;
  WipeFileSystem real;
  const RemovalOutcome out = run(real);
  EXPECT_EQ(out.freed_bytes, 0u);
  EXPECT_TRUE(out.not_removed.empty());
  for (const auto& e : logs->events()) EXPECT_EQ(e.message.find("could not remove"), std::string::npos) << e.line;
}

}  // namespace
}  // namespace dravo::app::settings
