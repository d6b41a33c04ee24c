// `remove_all_data` through the router over a filled home in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/base/neighbours.h"
#include "app/commands/router_test_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/settings/remove_all_data.h"
#include "app/shell/autostart.h"
#include "asr/included_downloads.h"
#include "core/capture/capture.h"
#include "core/config/memory_key_store.h"

namespace dravo::commands {
namespace {

namespace fs = std::filesystem;
using testing::err_text;
using testing::RouterRig;

// Stands in for both model caches. `removed` records each uninstall request, even for an id with
// no cached size, so a test can see which models were asked for as well as which were there.
class FakeModels final : public app::settings::LocalModelCache {
 public:
  std::optional<uint64_t> cached_size(std::string_view id) override {
    auto it = sizes.find(std::string(id));
    return it == sizes.end() ? std::nullopt : std::optional(it->second);
  }
  Status<std::string> uninstall(std::string_view id) override {
    removed.emplace_back(id);
    sizes.erase(std::string(id));
    return {};
  }
  std::map<std::string, uint64_t> sizes;
  std::vector<std::string> removed;
};

class FakeMeetings final : public MeetingWipe {
 public:
  bool recovering() override { return recovering_now; }
  void stop_for_wipe() override { ++stops; }
  bool recovering_now = false;
  int stops = 0;
};

// Writes exactly `bytes` bytes and creates the parent folders. Only the size matters, since it
// goes into the freed total.
void write(const fs::path& path, size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Waits for the quit the removal starts (so its thread never outlives the host).
std::vector<int> wait_for_exit(RouterRig& rig) {
  // Polls for up to 1000 × 10 ms, about ten seconds, well past the 600 ms delay. If no exit comes,
  // it returns an empty list and the caller's comparison fails instead of hanging.
  for (int i = 0; i < 1000 && rig.host->requests().exits.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return rig.host->requests().exits;
}

TEST(RemoveAllData, RefusalsInOrderChangeNothing) {
  // Each row also leaves the later conditions true, which proves the order of the checks: the
  // first row has all three set and must still get the meeting sentence.
  const struct {
    bool meeting, recovering, dictating;
    std::string sentence;
  } cases[] = {
      {true, true, true, "Stop the meeting first."},
      {false, true, true, "Dravo is finishing a meeting."},
      {false, false, true, "Finish the dictation first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    RouterRig rig;
    auto meetings = std::make_shared<FakeMeetings>();
    meetings->recovering_now = c.recovering;
    rig.states->manage<MeetingWipe>(meetings);
    // Creates the settings file, so that its survival can be checked after the refusal.
    ASSERT_TRUE(rig.call("set_telemetry_enabled", R"({"enabled":false})").ok);
    ASSERT_TRUE(fs::exists(rig.config_path()));
    // These counters are shared by the whole process. They are lowered right after the call,
    // before any check, so that later tests do not find a meeting or dictation still running.
    if (c.meeting) capture::MEETING_ACTIVE.fetch_add(1);
    if (c.dictating) capture::DICTATION_ACTIVE.fetch_add(1);
    const auto answer = rig.call("remove_all_data");
    if (c.meeting) capture::MEETING_ACTIVE.fetch_sub(1);
    if (c.dictating) capture::DICTATION_ACTIVE.fetch_sub(1);
    EXPECT_EQ(answer, err_text(c.sentence));
    // Zero stops shows that the refusal came before any writer was stopped.
    EXPECT_EQ(meetings->stops, 0);
    EXPECT_TRUE(fs::exists(rig.config_path()));
    // The settings can still be written, so the refused call did not leave the removal flag set.
    EXPECT_TRUE(rig.call("set_telemetry_enabled", R"({"enabled":false})").ok);
  }
}

TEST(RemoveAllData, AFilledHomeIsEmptiedAndTheRunEnds) {
  RouterRig rig;
  const fs::path data = rig.config_path().parent_path();
  write(data / "history.redb", 4000);
  write(data / "history.redb-lock", 100);
  write(data / "meetings" / "meetings.redb", 3000);
  write(data / "meetings" / "01HZX" / "audio.flac", 2000);
  write(data / "local-llm" / "speed.json", 50);
  fs::create_symlink("/etc/hostname", data / "a-link");
  write(rig.root() / "logs" / "dravo.log", 700);
  // Entry, keys and caches are all managed by the rig because the command otherwise falls back to
  // the session's own autostart entry, the default key store and the hub caches. Leaving one out
  // would let the test touch the real ones.
  auto autostart = std::make_shared<shell::LaunchAtLogin>(rig.root() / "autostart" / "dravo.desktop", "/usr/bin/dravo");
  ASSERT_TRUE(autostart->enable());
  rig.states->manage(autostart);
  auto keys = std::make_shared<config::MemoryKeyStore>();
  for (auto slot :
       {config::KeyProvider::OpenRouter, config::KeyProvider::OpenAi, config::KeyProvider::Anthropic,
        config::KeyProvider::OwnServer, config::KeyProvider::CalendarGoogle, config::KeyProvider::CalendarMicrosoft})
    ASSERT_TRUE(keys->set(slot, "secret"));
  rig.states->manage<config::KeyStore>(keys);
  auto speech = std::make_shared<FakeModels>();
  speech->sizes = {{"nemotron-speech-streaming-en-0.6b", 600}};
  rig.states->manage<app::settings::SpeechModelCache>(speech);
  auto local = std::make_shared<FakeModels>();
  local->sizes = {{"orvil-2b-q4-k-m", 900}};
  rig.states->manage<app::settings::LocalModelCache>(local);
  auto downloads = std::make_shared<asr::included::IncludedDownloads>();
  rig.states->manage(std::make_shared<IncludedDownloadsRunner>(IncludedDownloadsRunner{downloads, nullptr}));
  auto meetings = std::make_shared<FakeMeetings>();
  rig.states->manage<MeetingWipe>(meetings);

  // Measured before the call, as the folders are gone afterwards. The files written above come to
  // 9850 bytes (9150 in the data folder, 700 in the logs); the settings file and autostart entry
  // add sizes that are not fixed here. The reply must report this sum plus 1500 for the two
  // models.
  uint64_t before = 0;
  for (const auto& root : {data, rig.root() / "logs", rig.root() / "autostart"})
    before += app::settings::tree_size(root);
  const auto answer = rig.call("remove_all_data");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The settings file is counted with the data folder; the two caches add their own.
  EXPECT_EQ(answer.json, fmt::format(R"({{"freedBytes":{},"notRemoved":[]}})", before + 600 + 900));
  // `symlink_status` looks at the path itself, so even a dangling link left behind would count as
  // still there.
  for (const auto& gone : {data, rig.root() / "logs", rig.root() / "autostart" / "dravo.desktop"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  EXPECT_TRUE(fs::exists("/etc/hostname"));  // a link's target is never followed
  for (auto slot : {config::KeyProvider::OpenRouter, config::KeyProvider::CalendarMicrosoft})
    EXPECT_EQ(keys->is_set(slot), false);
  EXPECT_EQ(local->removed.size(), 4u);  // every local model is asked, fetched or not
  EXPECT_EQ(meetings->stops, 1);
  EXPECT_TRUE(downloads->stopped());
  // From now on nothing writes the settings again, and no download starts.
  EXPECT_EQ(rig.call("set_telemetry_enabled", R"({"enabled":false})"), err_text("Dravo is removing your data."));
  EXPECT_EQ(rig.call("start_included_downloads"), testing::ok("null"));
  // The refused settings call above must not have created the file again.
  EXPECT_FALSE(fs::exists(rig.config_path()));
  // Checked last because the quit follows the reply by 600 ms. Exactly one exit with code 0 is
  // expected.
  EXPECT_EQ(wait_for_exit(rig), std::vector<int>{0});
}

}  // namespace
}  // namespace dravo::commands
