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

#include "core/llm/local_models.h"
#include "app/tiny_model_test_support.h"
#include "core/llm/local_runtime/real_server_support.h"

// Last: it brings the X11 headers.
#include "app/dictation_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::wait_for;

const fs::path kServer = DRAVO_LLAMA_SERVER;

// The log without its colour codes.
std::string plain(const std::string& log) { return std::regex_replace(log, std::regex("\x1b\\[[0-9;]*m"), ""); }

// The pids the log reports for "local-LLM sidecar ready", in order.
std::vector<pid_t> ready_pids(const std::string& coloured) {
  const std::string log = plain(coloured);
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
  LocalRun() : DictationRun("dravo-local-e2e", R"("cleanup_mode": "local",)") { extra_env = testing::place_tiny_model(hub); }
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
  EXPECT_EQ(run.dictate_once(), "ok") << file_text(run.log);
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
  EXPECT_NE(plain(log).find("swept local-LLM sidecar orphans left behind by a previous session killed=0 stale=1 "
                            "examined=1"),
            std::string::npos)
      << plain(log);
  run.stop();
}

TEST(LocalCleanupApp, TheOwnServerRouteOnTheRealServerPastesItsAnswer) {
  if (!testing::services_available()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  // A served name no other line of the log could hold: the model stays out of the log.
  llm::testing::RealServer server("own-model-7b", "sk-e2e-real-own");
  ASSERT_TRUE(server.failure.empty()) << server.failure;
  testing::DictationRun run("dravo-own-real-e2e", R"("cleanup_mode": "own_server", "own_server": {"base_url": ")" +
                                                     server.base() + R"(/v1", "model": "own-model-7b", "context_tokens": null},)");
  const std::string store = "printf '%s' 'sk-e2e-real-own' | secret-tool store --label=dravo-test xdg:schema "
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
