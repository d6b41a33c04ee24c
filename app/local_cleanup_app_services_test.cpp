// dravo-app cleaning a dictation up on the local model server: the placed llama-server
// with the tiny model at the local model's entry in a private hub cache. The server's
// "ok" is pasted, the history names provider "local"; a killed server is started
// again by the next dictation; quitting leaves no server, and after a SIGKILL of the
// application none survives and the next start's sweep reports the stale record it left.
// The own-server route on the same real server pastes its "ok" too, its model kept out of the log.
#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <regex>

#include "app/testing/tiny_model_test_support.h"
#include "core/asr/hub/loopback_hub_test_util.h"
#include "core/llm/local_models.h"
#include "core/llm/local_runtime/real_server_support.h"

// Last: it brings the X11 headers.
#include "app/testing/dictation_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::wait_for;

const fs::path kServer = DRAVO_LLAMA_SERVER;

// The pids the log reports for "local-LLM sidecar ready", in order.
std::vector<pid_t> ready_pids(const std::string& coloured) {
  const std::string log = testing::without_colours(coloured);
  std::vector<pid_t> out;
  const std::regex ready(R"(local-LLM sidecar ready pid=(\d+) port=\d+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), ready); it != std::sregex_iterator(); ++it)
    out.push_back(static_cast<pid_t>(std::stol((*it)[1])));
  return out;
}

bool runs_the_server(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec) == kServer;
}

// After a SIGKILL: returns once every thread of the process is gone.
void await_gone(pid_t pid) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  wait_for(10s, [&] {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(tasks, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n <= 1 && !runs_the_server(pid);
  });
}

struct LocalRun : testing::DictationRun {
  LocalRun() : DictationRun("dravo-local-e2e", R"("cleanup_mode": "local",)") {
    extra_env = testing::place_tiny_model(hub);
  }
};

TEST(LocalCleanupApp, TheLocalServersAnswerIsPastedAndARestartedServerServesTheNext) {
  if (!testing::services_available()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  LocalRun run;
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  EXPECT_EQ(run.dictate_once(), "ok") << file_text(run.log);
  std::vector<pid_t> pids = ready_pids(file_text(run.log));
  ASSERT_EQ(pids.size(), 1u) << file_text(run.log);
  EXPECT_TRUE(runs_the_server(pids[0]));

  ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
  await_gone(pids[0]);
  // Right after the first, into the same window: after one space.
  EXPECT_EQ(run.dictate_once(), " ok") << file_text(run.log);
  pids = ready_pids(file_text(run.log));
  ASSERT_EQ(pids.size(), 2u) << file_text(run.log);
  EXPECT_NE(pids[1], pids[0]);

  run.stop();  // quitting stops the server
  EXPECT_FALSE(runs_the_server(pids[1]));
  EXPECT_EQ(run.last_trace().engine.llm_provider, std::optional<std::string>("local"));
}

TEST(LocalCleanupApp, AfterTheApplicationIsKilledNoServerSurvivesAndTheNextStartSweeps) {
  if (!testing::services_available()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  LocalRun run;
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  EXPECT_EQ(run.dictate_once(), "ok") << file_text(run.log);
  const std::vector<pid_t> pids = ready_pids(file_text(run.log));
  ASSERT_EQ(pids.size(), 1u);
  run.kill_hard();
  // The parent-death signal takes the server with the application.
  EXPECT_TRUE(wait_for(10s, [&] { return !runs_the_server(pids[0]); }));

  ASSERT_TRUE(run.launch()) << file_text(run.log);
  const std::string log = file_text(run.log);
  // The record the killed run left names a server that is gone: one stale entry.
  EXPECT_NE(testing::without_colours(log).find(
                "swept local-LLM sidecar orphans left behind by a previous session killed=0 stale=1 "
                "examined=1"),
            std::string::npos)
      << testing::without_colours(log);
  run.stop();
}

// A first start with local clean-up chosen and nothing in the cache: the local models
// come from the hub (a loopback one serving the tiny model under their real names), are
// pinned to the hub's commit and checked against its digest, and the next dictation is
// cleaned up by the placed server with the downloaded model.
TEST(LocalCleanupApp, ALocalModelDownloadedFromTheHubCleansUpTheNextDictation) {
  if (!testing::services_available()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  asr::testing::LoopbackHub hub;
  std::ifstream tiny(DRAVO_TINY_GGUF, std::ios::binary);
  const std::string model((std::istreambuf_iterator<char>(tiny)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(model.empty());
  for (const llm::LocalModelSpec& spec : llm::local_models()) hub.put(spec.repo, spec.file, {model, true});
  testing::DictationRun run("dravo-local-download-e2e", R"("cleanup_mode": "local",)");
  run.extra_env.push_back("HF_ENDPOINT=" + hub.endpoint());
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  ASSERT_TRUE(wait_for(120s, [&] {
    return testing::without_colours(file_text(run.log)).find("local model download completed") != std::string::npos;
  })) << testing::without_colours(file_text(run.log));

  EXPECT_EQ(run.dictate_once(), "ok") << file_text(run.log);
  run.stop();
  EXPECT_EQ(run.last_trace().engine.llm_provider, std::optional<std::string>("local"));
  // Pinned at the first download: the cache's main names the commit the hub answered.
  size_t pinned = 0;
  for (const llm::LocalModelSpec& spec : llm::local_models()) {
    const fs::path repo = run.hub / ("models--" + spec.repo.substr(0, spec.repo.find('/')) + "--" +
                                     spec.repo.substr(spec.repo.find('/') + 1));
    if (!fs::exists(repo / "snapshots" / hub.commit / spec.file)) continue;
    ++pinned;
    EXPECT_EQ(file_text(repo / "refs" / "main"), hub.commit) << spec.id;
  }
  EXPECT_GE(pinned, 1u);
}

TEST(LocalCleanupApp, TheOwnServerRouteOnTheRealServerPastesItsAnswer) {
  if (!testing::services_available()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  // A served name no other line of the log could hold: the model stays out of the log.
  llm::testing::RealServer server("own-model-7b", "sk-e2e-real-own");
  ASSERT_TRUE(server.failure.empty()) << server.failure;
  testing::DictationRun run("dravo-own-real-e2e", R"("cleanup_mode": "own_server", "own_server": {"base_url": ")" +
                                                      server.base() +
                                                      R"(/v1", "model": "own-model-7b", "context_tokens": null},)");
  const std::string store =
      "printf '%s' 'sk-e2e-real-own' | secret-tool store --label=dravo-test xdg:schema "
      "dravo.Secret service dravo account api_key:own_server";
  ASSERT_EQ(std::system(store.c_str()), 0);
  EXPECT_EQ(run.dictate(), "ok") << file_text(run.log);
  std::system("secret-tool clear xdg:schema dravo.Secret service dravo account api_key:own_server");
  EXPECT_EQ(run.last_trace().engine.llm_provider, std::optional<std::string>("own_server"));
  const std::string log = file_text(run.log);
  EXPECT_EQ(log.find("own-model-7b"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-e2e-real-own"), std::string::npos);
}

}  // namespace
}  // namespace dravo::app
