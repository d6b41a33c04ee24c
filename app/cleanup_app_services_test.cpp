// dravo-app cleaning a dictation up in the cloud: the OpenAI and Anthropic bases moved
// to loopback provider fakes, the key stored with secret-tool in the desktop's secret
// store, the hold-to-talk key held over espeak-ng speech. The fake's text is pasted and
// the history keeps every attempt; a primary answering 429 falls back to Anthropic;
// with no key stored the normalised text is pasted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_process_test_support.h"
#include "asr/registry.h"
#include "asr/silero_vad.h"
#include "core/pipeline_runner/lmdb_trace_store.h"
#include "tools/llm_fakes/llm_fake.h"

// X11 last: its Status macro would clash with ours.
#include <X11/extensions/XTest.h>

#include "core/pipeline_runner/x11/x11_test_client.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kModelId = "parakeet-tdt-0.6b-v3-int8-prs";

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool wait_for(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// The provider key as a user would store it, outside the application.
void store_key(const std::string& account, const std::string& key) {
  const std::string cmd = "printf '%s' '" + key + "' | secret-tool store --label=dravo-test xdg:schema dravo.Secret "
                          "service dravo account " + account;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}
void clear_key(const std::string& account) {
  std::system(("secret-tool clear xdg:schema dravo.Secret service dravo account " + account).c_str());
}

struct CloudRun {
  fakes::LlmFake openai, anthropic;
  fs::path root = fs::temp_directory_path() / ("dravo-cloud-e2e-" + std::to_string(::getpid()));
  fs::path data = root / "data" / "dravo";
  fs::path log = root / "dravo-app.log";
  pid_t pid = -1;

  // `settings` replaces the clean-up lines of the settings file.
  explicit CloudRun(std::string settings = R"("cleanup_mode": "cloud",
  "cleanup_primary_provider": "openai", "cleanup_primary_model": "gpt-5.6-luna",
  "cleanup_fallback_provider": "anthropic", "cleanup_fallback_model": "claude-sonnet-5",)") {
    fs::remove_all(root);
    fs::create_directories(data);
    const asr::AsrModelSpec* row = asr::find_model(kModelId);
    const std::string repo = *row->source.repo;
    const fs::path snapshot = root / "hf" / "hub" /
                              ("models--" + repo.substr(0, repo.find('/')) + "--" + repo.substr(repo.find('/') + 1)) /
                              "snapshots" / row->source.revision;
    fs::create_directories(snapshot);
    for (const auto& file : row->source.files)
      fs::copy_file(fs::path(DRAVO_ASR_FIXTURES) / "parakeet" / "model" / file, snapshot / file);
    std::ofstream(data / "config.json") << R"({"version": 28, "hold_to_talk_key": "right_ctrl", )" << settings
                                        << R"( "dictation_model": {"picked": ")" << kModelId << R"("}})";
    openai.set_reply("Cleaned by OpenAI.");
    anthropic.set_reply("Cleaned by Anthropic.");
  }
  ~CloudRun() {
    stop();
    clear_key("api_key:openai");
    clear_key("api_key:anthropic");
    clear_key("api_key:own_server");
    fs::remove_all(root);
  }

  void start() {
    std::vector<std::string> env = testing::private_environment(root);
    env.push_back("DRAVO_OPENAI_BASE_URL=" + openai.base() + "/v1");
    env.push_back("DRAVO_ANTHROPIC_BASE_URL=" + anthropic.base() + "/v1");
    pid = ::fork();
    if (pid == 0) {
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      if (FILE* out = std::fopen(log.c_str(), "w")) ::dup2(::fileno(out), 2);
      const std::string exe = std::string(DRAVO_BINARY_DIR) + "/app/dravo-app";
      // As the login item starts it: the main window stays hidden, so the focus stays
      // on the test's window.
      char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--background"), nullptr};
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!wait_for(10s, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }

  // Holds Right Ctrl over speech and answers the pasted text ("" when nothing came).
  std::string dictate() {
    const fs::path speech = root / "speech.wav";
    EXPECT_EQ(std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()), 0);
    pipeline_runner::testing::X11Client window(true);
    EXPECT_TRUE(window.ok());
    start();
    EXPECT_TRUE(wait_for(30s, [&] { return read_file(log).find("hotkey driver running") != std::string::npos; }))
        << read_file(log);
    Display* d = window.display();
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), True, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(400ms);
    const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
    const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
    EXPECT_EQ(std::system(("paplay --latency-msec=20 -d " + feed + " '" + speech.string() + "'").c_str()), 0);
    std::this_thread::sleep_for(400ms);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), False, CurrentTime);
    XFlush(d);
    const bool pasted = wait_for(60s, [&] { return window.pasted().count("UTF8_STRING") > 0; });
    wait_for(10s, [&] { return read_file(log).find("dictation_complete") != std::string::npos; });
    std::this_thread::sleep_for(1500ms);
    stop();
    return pasted ? window.pasted().at("UTF8_STRING") : std::string();
  }

  pipeline_runner::DictationTrace last_trace() {
    auto store = pipeline_runner::LmdbTraceStore::open(data / "history.redb");
    EXPECT_TRUE(store);
    auto recent = (*store)->recent(1);
    EXPECT_TRUE(recent && recent->size() == 1u) << read_file(log);
    return recent && !recent->empty() ? recent->front().trace : pipeline_runner::DictationTrace{};
  }
};

bool services() { return std::getenv("DRAVO_TEST_SERVICES") && !asr::embedded_silero_model().empty(); }

TEST(CloudCleanupApp, TheProvidersTextIsPastedAndTheAttemptKept) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  CloudRun run;
  store_key("api_key:openai", "sk-e2e-openai");
  EXPECT_EQ(run.dictate(), "Cleaned by OpenAI.") << read_file(run.log);
  auto seen = run.openai.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer sk-e2e-openai");
  const auto trace = run.last_trace();
  ASSERT_EQ(trace.cost.attempts.size(), 1u);
  EXPECT_EQ(trace.cost.attempts[0].provider, "openai");
  EXPECT_TRUE(trace.cost.attempts[0].success);
  EXPECT_EQ(trace.cost.attempts[0].tokens_in, 1000u);
  EXPECT_EQ(trace.engine.llm_provider, std::optional<std::string>("openai"));
  EXPECT_EQ(trace.engine.prompt_version, std::optional<std::string>("cleanup/v3"));
  EXPECT_DOUBLE_EQ(trace.cost.total_cost_usd, 0.004);  // 1000 in at 1, 500 out at 6
  EXPECT_EQ(read_file(run.log).find("sk-e2e-openai"), std::string::npos);
}

TEST(CloudCleanupApp, ARateLimitedPrimaryFallsBackToAnthropic) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  CloudRun run;
  store_key("api_key:openai", "sk-e2e-openai");
  store_key("api_key:anthropic", "sk-e2e-anthropic");
  run.openai.set_always(fakes::Behaviour::RateLimited);
  EXPECT_EQ(run.dictate(), "Cleaned by Anthropic.") << read_file(run.log);
  ASSERT_EQ(run.anthropic.requests().size(), 1u);
  EXPECT_EQ(run.anthropic.requests()[0].headers["x-api-key"], "sk-e2e-anthropic");
  const auto trace = run.last_trace();
  ASSERT_EQ(trace.cost.attempts.size(), 2u);
  EXPECT_FALSE(trace.cost.attempts[0].success);
  EXPECT_EQ(trace.cost.attempts[1].provider, "anthropic");
  EXPECT_TRUE(trace.cost.attempts[1].success);
}

TEST(CloudCleanupApp, WithoutAKeyTheNormalisedTextIsPasted) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  CloudRun run;
  clear_key("api_key:openai");
  clear_key("api_key:anthropic");
  EXPECT_EQ(run.dictate(), "the quick brown foxes") << read_file(run.log);
  EXPECT_TRUE(run.openai.requests().empty());
  EXPECT_TRUE(run.anthropic.requests().empty());
}

TEST(CloudCleanupApp, TheOwnServerIsCalledWithItsKeyAndItsModelStaysOutOfTheLog) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  fakes::LlmFake own;
  own.set_reply("Cleaned by my server.");
  own.push(fakes::Behaviour::DatedModel);  // a served model that differs is logged as "custom"
  CloudRun run(R"("cleanup_mode": "own_server", "own_server": {"base_url": ")" + own.base() +
               R"(/v1", "model": "secret-model-7b", "context_tokens": null},)");
  store_key("api_key:own_server", "sk-e2e-own");
  EXPECT_EQ(run.dictate(), "Cleaned by my server.") << read_file(run.log);
  ASSERT_EQ(own.requests().size(), 1u);
  EXPECT_EQ(own.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(own.requests()[0].headers["authorization"], "Bearer sk-e2e-own");
  const std::string log = read_file(run.log);
  EXPECT_EQ(log.find("secret-model"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-e2e-own"), std::string::npos);
}

}  // namespace
}  // namespace dravo::app
