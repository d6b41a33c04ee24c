#include "app/included_models.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/state/app_state.h"
#include "app/state/test_app_state.h"
#include "asr/registry.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;

TEST(EndpointHost, ReadsHostAndPort) {
  using HostPort = std::optional<std::pair<std::string, uint16_t>>;
  struct Case {
    std::string endpoint;
    HostPort expected;
  };
  const Case cases[] = {
      {"https://huggingface.co", HostPort{{"huggingface.co", 443}}},
      {"http://127.0.0.1:8123/", HostPort{{"127.0.0.1", 8123}}},
      {"https://hub.example:8443/mirror?x=1", HostPort{{"hub.example", 8443}}},
      {"http://[::1]:9000", HostPort{{"::1", 9000}}},
      {"https://user@hub.example", HostPort{{"hub.example", 443}}},
      {"ftp://hub.example", std::nullopt},
      {"https://", std::nullopt},
      {"http://host:99999", std::nullopt},
      {"http://host:x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_host(c.endpoint), c.expected) << c.endpoint;
}

// The launch start over a real settings state: the runner finds the model the roles
// plan (here in a folder named by the environment, so nothing is fetched), publishes
// its rows and switches dictation to it, saving the settings.
TEST(IncludedModels, StartAtLaunchPublishesRowsAndSwitchesDictation) {
  std::string templ = (fs::temp_directory_path() / "dravo-included-XXXXXX").string();
  const fs::path root = ::mkdtemp(templ.data());
  const asr::AsrModelSpec& instant = *asr::find_model(asr::kInstantModelId);
  for (const auto& f : instant.source.files) std::ofstream(root / f) << f;
  const std::string variable = asr::source_override_variable(instant.id);
  ::setenv(variable.c_str(), root.c_str(), 1);
  ::setenv("HF_HOME", (root / "hf").c_str(), 1);
  ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);  // nothing may be fetched

  auto made = init_test_app_state(root / "app");
  ASSERT_TRUE(made) << made.error();
  std::shared_ptr<AppState> app(std::move(*made));

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::string last_rows;
  AppEnvHooks hooks;
  hooks.settings_changed = [&] {
    std::lock_guard lock(mu);
    events.push_back("settings-changed");
  };
  hooks.emit = [&](std::string_view event, const std::string& payload) {
    std::lock_guard lock(mu);
    events.emplace_back(event);
    last_rows = payload;
    cv.notify_all();
  };
  auto state = start_included_models(make_app_env(app, nullptr, hooks));
  const std::string ready = R"("fetch":{"state":"ready"})";
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] {
      return std::count(events.begin(), events.end(), "settings-changed") == 1 &&
             last_rows.find(R"("role":"meeting_speech")") != std::string::npos &&
             last_rows.find(R"("replacing":false)") != std::string::npos && last_rows.find(ready) != std::string::npos &&
             last_rows.find(R"("state":"fetching")") == std::string::npos;
    });
  }
  state->stop();

  EXPECT_EQ(events.front(), "included-downloads-changed");
  EXPECT_EQ(app->asr_model(), std::string(asr::kInstantModelId));
  std::ifstream saved(app->config_path());
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"("asr_model": "nemotron-speech-streaming-en-0.6b")"), std::string::npos) << text;
  // Without a local language-model runtime, the clean-up and notes roles plan nothing.
  EXPECT_NE(last_rows.find(R"("role":"cleanup","modelId":null,"label":null,"bytes":null,)"
                           R"("fetch":{"state":"unavailable","reason":"not_in_this_build"})"),
            std::string::npos)
      << last_rows;
  auto rows = state->snapshot();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].fetch, asr::included::FetchState::ready());
  EXPECT_EQ(rows[1].mirrors, asr::included::ModelRole::Dictation);
  ::unsetenv(variable.c_str());
  ::unsetenv("HF_HOME");
  ::unsetenv("HF_ENDPOINT");
  fs::remove_all(root);
}

}  // namespace
}  // namespace dravo::app
