// The local clean-up model commands: the offered sizes' payload, the download's
// refusals, and the progress throttle.
#include "app/commands/local_cleanup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/base/golden_test_support.h"
#include "app/commands/recording_host.h"
#include "app/commands/router_test_support.h"
#include "core/asr/hub/loopback_hub_test_util.h"
#include "core/llm/local_models.h"
#include "core/llm/local_runtime/runtime_lookup.h"

namespace dravo::commands {
namespace {

using testing::err_text;
using testing::RouterRig;
using ThrottleClock = ProgressThrottle::Clock;

TEST(DownloadProgress, AtMostTenASecondWithTheFirstRestartsAndTheLast) {
  ThrottleClock::time_point now{};
  ProgressThrottle throttle([&now] { return now; });
  const struct {
    int at_ms;
    uint64_t done;
    bool sent;
  } steps[] = {
      {0, 0, true},                             // the first
      {10, 8192, false},                        // within 100 ms of the last sent
      {99, 16384, false},  {100, 24576, true},  // 100 ms later
      {150, 32768, false}, {160, 8192, true},   // a new attempt resumes lower
      {170, 16384, false}, {180, 65536, true},  // the final count equals the total
  };
  for (const auto& s : steps) {
    now = ThrottleClock::time_point{} + std::chrono::milliseconds(s.at_ms);
    EXPECT_EQ(throttle.admit(s.done, 65536), s.sent) << s.at_ms << " ms, " << s.done;
  }
  // A file already cached: its one report is the first and the last.
  ProgressThrottle cached([&now] { return now; });
  EXPECT_TRUE(cached.admit(65536, 65536));
}

// A 64 MiB model fetched from a loopback hub: the first event counts 0, the events
// between come at most every 100 ms, and the last equals the total; the file then in
// the cache gives exactly one event, already complete.
TEST(DownloadProgress, AFetchFromTheHubIsThrottledAndACachedFileReportsOnce) {
  asr::testing::LoopbackHub hub;
  asr::testing::HubEnvironment env(hub);
  const std::string content = [] {
    std::string bytes(size_t{64} << 20, '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    return bytes;
  }();
  hub.put("dravo-test/orvil", "orvil.gguf", {content, true});
  llm::LocalModelSpec spec = *llm::find_local_model("orvil-0-8b-q4-k-m");
  spec.repo = "dravo-test/orvil";
  spec.revision = hub.commit;
  spec.file = "orvil.gguf";
  spec.sha256 = asr::testing::hex_digest(EVP_sha256(), content);
  spec.download_bytes = content.size();

  struct Sent {
    std::string event;
    uint64_t done = 0, total = 0;
  };
  std::mutex mu;
  std::vector<Sent> sent;
  RecordingHost host([&](std::string_view event, const std::string& payload) {
    auto v = json::parse(payload);
    ASSERT_TRUE(v) << payload;
    EXPECT_EQ(*v->find("modelId"), json::Value(spec.id));
    std::lock_guard lock(mu);
    sent.push_back({std::string(event), *v->find("downloadedBytes")->as_u64(), *v->find("totalBytes")->as_u64()});
  });
  const auto began = std::chrono::steady_clock::now();
  auto fetched = download_local_model_blocking(spec, host);
  const auto took = std::chrono::steady_clock::now() - began;

  ASSERT_TRUE(fetched) << fetched.error().json;
  EXPECT_EQ(*fetched, "null");
  std::unique_lock lock(mu);
  ASSERT_GE(sent.size(), 2u);
  for (const Sent& e : sent) {
    EXPECT_EQ(e.event, "local-model-download-progress");
    EXPECT_EQ(e.total, content.size());
  }
  EXPECT_EQ(sent.front().done, 0u);
  EXPECT_EQ(sent.back().done, content.size());
  // Besides the first and the closing ones (equal to the total), one per 100 ms at most.
  const auto between = std::count_if(sent.begin() + 1, sent.end(), [&](const Sent& e) { return e.done != e.total; });
  EXPECT_LE(between, took / ProgressThrottle::kGap)
      << sent.size() << " events in " << (took / std::chrono::milliseconds(1)) << " ms";

  sent.clear();
  lock.unlock();
  auto cached = download_local_model_blocking(spec, host);
  ASSERT_TRUE(cached) << cached.error().json;
  lock.lock();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].done, content.size());
  EXPECT_EQ(sent[0].total, content.size());
  EXPECT_EQ(hub.gets(), 1u);
}

TEST(LocalCleanupCommands, ListsTheOfferedSizesAndTheSizeInForce) {
  RouterRig rig;
  const auto list = rig.call("list_local_cleanup_models");
  ASSERT_TRUE(list.ok) << list.json;
  auto rows = json::parse(list.json);
  ASSERT_TRUE(rows && rows->as_array() && !rows->as_array()->empty()) << list.json;
  const json::Value& first = rows->as_array()->front();
  std::vector<std::string> keys;
  for (const auto& m : *first.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"size", "recommended", "modelId", "displayName", "license", "downloadBytes",
                                            "installed", "installedBytes", "memory", "backend", "runtimeInstalled",
                                            "included", "inUse"}));
  EXPECT_EQ(*first.find("size"), json::Value("small"));
  const auto info = rig.call("get_local_cleanup_info");
  ASSERT_TRUE(info.ok) << info.json;
  auto one = json::parse(info.json);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one->find("recommended"), json::Value(true));
  testing::write_golden("local-cleanup-models.json", list.json);
}

// The shipped server found, its backend probed once for the run while local clean-up is
// in use; a folder without the server gives no backend and "runtimeInstalled": false.
TEST(LocalCleanupCommands, TheShippedServerAndItsProbedBackend) {
  for (const bool shipped : {true, false}) {
    SCOPED_TRACE(shipped ? "shipped" : "missing");
    config::testing::ScopedTestDir resources{"dravo-runtime-"};
    if (shipped) {
      std::filesystem::create_directories(resources.path() / "llama-runtime");
      std::ofstream(resources.path() / "llama-runtime" / "llama-server") << "#!/bin/sh\n";
    }
    int probes = 0;
    llm::LocatorSeams seams;
    seams.resource_dir = [&] { return std::optional(resources.path()); };
    seams.verify = [](const std::filesystem::path&) -> Status<runtime_asset::RuntimeAssetError> { return {}; };
    seams.probe = [&](const std::filesystem::path&) {
      ++probes;
      return llm::BackendProbe{llm::ComputeBackend::Vulkan, "Radeon 780M", 8192};
    };
    RouterRig rig;
    rig.states->manage(std::make_shared<llm::RuntimeLocator>(seams));
    for (int call = 0; call < 2; ++call) {
      const auto info = rig.call("get_local_cleanup_info");
      ASSERT_TRUE(info.ok) << info.json;
      auto one = json::parse(info.json);
      ASSERT_TRUE(one);
      EXPECT_EQ(*one->find("runtimeInstalled"), json::Value(shipped));
      const json::Value& backend = *one->find("backend");
      if (!shipped) {
        EXPECT_TRUE(backend.is_null()) << info.json;
        continue;
      }
      ASSERT_TRUE(backend.as_object()) << info.json;
      EXPECT_EQ(*backend.find("id"), json::Value("vulkan"));
      EXPECT_EQ(*backend.find("isGpu"), json::Value(true));
      EXPECT_EQ(*backend.find("device"), json::Value("Radeon 780M"));
    }
    EXPECT_EQ(probes, shipped ? 1 : 0);
  }
}

TEST(LocalCleanupCommands, DownloadRefusals) {
  RouterRig rig;
  EXPECT_EQ(rig.call("download_local_model", R"({"modelId":"no-such-model"})").ok, false);
  rig.app_state->close_for_removal();
  EXPECT_EQ(rig.call("download_local_model", R"({"modelId":"orvil-0-8b-q4-k-m"})"),
            err_text("Dravo is removing your data."));
}

}  // namespace
}  // namespace dravo::commands
