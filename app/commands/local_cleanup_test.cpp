// The local clean-up model commands: the offered sizes' payload, the download's
// refusals, and the progress throttle.
#include "app/commands/local_cleanup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/golden_test_support.h"
#include "app/commands/router_test_support.h"
#include "core/llm/local_runtime/runtime_lookup.h"

namespace dravo::commands {
namespace {

using testing::err_text;
using testing::RouterRig;
using Clock = ProgressThrottle::Clock;

TEST(DownloadProgress, AtMostTenASecondWithTheFirstRestartsAndTheLast) {
  Clock::time_point now{};
  ProgressThrottle throttle([&now] { return now; });
  const struct {
    int at_ms;
    uint64_t done;
    bool sent;
  } steps[] = {
      {0, 0, true},        // the first
      {10, 8192, false},   // within 100 ms of the last sent
      {99, 16384, false},
      {100, 24576, true},  // 100 ms later
      {150, 32768, false},
      {160, 8192, true},   // a new attempt resumes lower
      {170, 16384, false},
      {180, 65536, true},  // the final count equals the total
  };
  for (const auto& s : steps) {
    now = Clock::time_point{} + std::chrono::milliseconds(s.at_ms);
    EXPECT_EQ(throttle.admit(s.done, 65536), s.sent) << s.at_ms << " ms, " << s.done;
  }
  // A file already cached: its one report is the first and the last.
  ProgressThrottle cached([&now] { return now; });
  EXPECT_TRUE(cached.admit(65536, 65536));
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
  EXPECT_EQ(keys, (std::vector<std::string>{"size", "recommended", "modelId", "displayName", "license",
                                            "downloadBytes", "installed", "installedBytes", "memory", "backend",
                                            "runtimeInstalled", "included", "inUse"}));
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
