#include "app/included_models.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/settings/model_settings.h"
#include "app/state/app_state.h"
#include "app/state/test_app_state.h"
#include "asr/registry.h"
#include "core/asr/hub/loopback_hub_test_util.h"
#include "core/base/json.h"
#include "core/llm/local_models.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
namespace included = asr::included;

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

TEST(IncludedModels, TheDictationRowTellsWhyItsModelIsNotHere) {
  using included::FetchState;
  using dravo::hotkey::ModelDownloadTrouble;
  auto row = [](asr::model_roles::ModelRole role, FetchState fetch) {
    included::IncludedRow r;
    r.role = role;
    r.fetch = std::move(fetch);
    return r;
  };
  using asr::model_roles::ModelRole;
  struct Case {
    std::string name;
    included::Rows rows;
    ModelDownloadTrouble expected;
  } cases[] = {
      {"no rows yet", {}, ModelDownloadTrouble::None},
      {"waiting", {row(ModelRole::Dictation, FetchState::waiting())}, ModelDownloadTrouble::None},
      {"fetching", {row(ModelRole::Dictation, FetchState::fetching(40, 12))}, ModelDownloadTrouble::None},
      {"failed", {row(ModelRole::Dictation, FetchState::failed("could not connect"))}, ModelDownloadTrouble::Failed},
      {"needs space", {row(ModelRole::Dictation, FetchState::needs_space(900, 10))}, ModelDownloadTrouble::NeedsSpace},
      {"another role failed",
       {row(ModelRole::Dictation, FetchState::fetching(std::nullopt, std::nullopt)),
        row(ModelRole::Cleanup, FetchState::failed("x"))},
       ModelDownloadTrouble::None},
  };
  for (const auto& c : cases) EXPECT_EQ(dictation_download_trouble(c.rows), c.expected) << c.name;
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
             last_rows.find(R"("replacing":false)") != std::string::npos &&
             last_rows.find(ready) != std::string::npos && last_rows.find(R"("state":"fetching")") == std::string::npos;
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

// Every "included-downloads-changed" payload of a run, and a wait for one that holds.
struct RowEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> payloads;
  AppEnvHooks hooks() {
    AppEnvHooks h;
    h.settings_changed = [] {};
    h.emit = [this](std::string_view event, const std::string& payload) {
      if (event != "included-downloads-changed") return;
      std::lock_guard lock(mu);
      payloads.push_back(payload);
      cv.notify_all();
    };
    return h;
  }
  // The fetch object of `role` in a payload; empty when the role has none.
  static std::string fetch_of(const std::string& payload, std::string_view role) {
    auto rows = json::parse(payload);
    if (!rows) return {};
    for (const json::Value& row : *rows->as_array())
      if (*row.find("role")->as_string() == role) return json::to_string(*row.find("fetch"));
    return {};
  }
  void wait_until(std::string_view role, std::string_view fetch) {
    std::unique_lock lock(mu);
    cv.wait(lock,
            [&] { return !payloads.empty() && fetch_of(payloads.back(), role).find(fetch) != std::string::npos; });
  }
  // Until no row is waiting or fetching any more (whichever roles the machine plans).
  void wait_settled() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] {
      return !payloads.empty() && payloads.back().find(R"("state":"waiting")") == std::string::npos &&
             payloads.back().find(R"("state":"fetching")") == std::string::npos;
    });
  }
  // The role's fetch objects in order, each change once.
  std::vector<std::string> history(std::string_view role) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& p : payloads) {
      std::string f = fetch_of(p, role);
      if (out.empty() || out.back() != f) out.push_back(f);
    }
    return out;
  }
};

// A model hub on loopback serving every local model's file, and the recognition model
// in a folder, in a private cache.
struct LocalHubRun {
  asr::testing::LoopbackHub hub;
  fs::path root;
  std::string variable = asr::source_override_variable(asr::kInstantModelId);
  std::shared_ptr<AppState> app;
  LocalHubRun() {
    std::string templ = (fs::temp_directory_path() / "dravo-included-local-XXXXXX").string();
    root = ::mkdtemp(templ.data());
    const asr::AsrModelSpec& instant = *asr::find_model(asr::kInstantModelId);
    for (const auto& f : instant.source.files) std::ofstream(root / f) << f;
    ::setenv(variable.c_str(), root.c_str(), 1);
    ::setenv("HF_HOME", (root / "hf").c_str(), 1);
    ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (const auto& m : llm::local_models()) hub.put(m.repo, m.file, {bytes});
    auto made = init_test_app_state(root / "app");
    if (made) app = std::shared_ptr<AppState>(std::move(*made));
  }
  ~LocalHubRun() {
    ::unsetenv(variable.c_str());
    ::unsetenv("HF_HOME");
    ::unsetenv("HF_ENDPOINT");
    fs::remove_all(root);
  }
};

// The runner fetches the local clean-up model: its row goes from waiting through rising
// whole percentages to ready, the file pinned to main's commit and checked against the
// hub's digest; the next start finds it and asks the hub nothing.
TEST(IncludedModels, TheLocalCleanupModelIsFetchedWithRisingProgressAndThenFound) {
  LocalHubRun run;
  ASSERT_TRUE(run.app);
  RowEvents events;
  auto state = start_included_models(make_app_env(run.app, nullptr, events.hooks(), local_model_files()));
  events.wait_settled();
  state->stop();

  const auto history = events.history("cleanup");
  ASSERT_GE(history.size(), 4u);
  EXPECT_EQ(history.front(), R"({"state":"waiting"})");
  EXPECT_EQ(history.back(), R"({"state":"ready"})");
  int last = -1;
  size_t percents = 0;
  for (size_t i = 1; i + 1 < history.size(); ++i) {
    auto f = json::parse(history[i]);
    ASSERT_TRUE(f);
    ASSERT_EQ(*f->find("state")->as_string(), "fetching") << history[i];
    const json::Value* p = f->find("percent");
    if (p->is_null()) continue;
    const int percent = static_cast<int>(*p->as_u64());
    EXPECT_GT(percent, last) << history[i];
    last = percent;
    ++percents;
  }
  EXPECT_GT(percents, 10u);
  EXPECT_EQ(last, 100);

  // The file is in the cache under main's commit; a second start asks the hub nothing.
  const size_t requests = run.hub.requests().size();
  RowEvents again;
  auto second = start_included_models(make_app_env(run.app, nullptr, again.hooks(), local_model_files()));
  again.wait_settled();
  second->stop();
  EXPECT_EQ(again.history("cleanup").front(), R"({"state":"ready"})");
  EXPECT_EQ(run.hub.requests().size(), requests);
}

// A hub whose file fails its digest: the row shows failed with the reason, never the
// percentage it had reached.
TEST(IncludedModels, AFailedLocalDownloadShowsFailedNotItsLastPercentage) {
  LocalHubRun run;
  ASSERT_TRUE(run.app);
  for (const auto& m : llm::local_models()) run.hub.set_mode(m.repo, m.file, asr::testing::LoopbackHub::Mode::Altered);
  RowEvents events;
  auto state = start_included_models(make_app_env(run.app, nullptr, events.hooks(), local_model_files()));
  events.wait_until("cleanup", R"("state":"failed")");
  state->stop();
  const std::string last = events.history("cleanup").back();
  EXPECT_EQ(last.find("percent"), std::string::npos) << last;
  EXPECT_NE(last.find("does not match the hub's"), std::string::npos) << last;
  for (const auto& row : state->snapshot()) {
    if (row.role == asr::included::ModelRole::Cleanup) {
      EXPECT_EQ(row.fetch.kind, asr::included::FetchKind::Failed);
    }
  }
}

}  // namespace
}  // namespace dravo::app
