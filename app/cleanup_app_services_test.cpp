// dravo-app cleaning a dictation up in the cloud: the OpenAI and Anthropic bases moved
// to loopback provider fakes, the key stored with secret-tool in the desktop's secret
// store, the hold-to-talk key held over espeak-ng speech. The fake's text is pasted and
// the history keeps every attempt; a primary answering 429 falls back to Anthropic;
// with no key stored the normalised text is pasted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/testing/dictation_run_test_support.h"
#include "tools/llm_fakes/llm_fake.h"

namespace dravo::app {
namespace {

using testing::file_text;

// The provider key as a user would store it, outside the application.
void store_key(const std::string& account, const std::string& key) {
  const std::string cmd = "printf '%s' '" + key +
                          "' | secret-tool store --label=dravo-test xdg:schema dravo.Secret "
                          "service dravo account " +
                          account;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}
void clear_key(const std::string& account) {
  std::system(("secret-tool clear xdg:schema dravo.Secret service dravo account " + account).c_str());
}

struct CloudRun : testing::DictationRun {
  fakes::LlmFake openai, anthropic;

  // `settings` replaces the clean-up lines of the settings file.
  explicit CloudRun(std::string settings = R"("cleanup_mode": "cloud",
  "cleanup_primary_provider": "openai", "cleanup_primary_model": "gpt-5.6-luna",
  "cleanup_fallback_provider": "anthropic", "cleanup_fallback_model": "claude-sonnet-5",)")
      : DictationRun("dravo-cloud-e2e", settings) {
    extra_env = {"DRAVO_OPENAI_BASE_URL=" + openai.base() + "/v1",
                 "DRAVO_ANTHROPIC_BASE_URL=" + anthropic.base() + "/v1"};
    openai.set_reply("Cleaned by OpenAI.");
    anthropic.set_reply("Cleaned by Anthropic.");
  }
  ~CloudRun() {
    stop();
    clear_key("api_key:openai");
    clear_key("api_key:anthropic");
    clear_key("api_key:own_server");
  }
};

bool services() { return testing::services_available(); }

TEST(CloudCleanupApp, TheProvidersTextIsPastedAndTheAttemptKept) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  CloudRun run;
  store_key("api_key:openai", "sk-e2e-openai");
  EXPECT_EQ(run.dictate(), "Cleaned by OpenAI.") << file_text(run.log);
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
  EXPECT_EQ(file_text(run.log).find("sk-e2e-openai"), std::string::npos);
}

TEST(CloudCleanupApp, ARateLimitedPrimaryFallsBackToAnthropic) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  CloudRun run;
  store_key("api_key:openai", "sk-e2e-openai");
  store_key("api_key:anthropic", "sk-e2e-anthropic");
  run.openai.set_always(fakes::Behaviour::RateLimited);
  EXPECT_EQ(run.dictate(), "Cleaned by Anthropic.") << file_text(run.log);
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
  EXPECT_EQ(run.dictate(), "the quick brown foxes") << file_text(run.log);
  EXPECT_TRUE(run.openai.requests().empty());
  EXPECT_TRUE(run.anthropic.requests().empty());
}

// An own server answering a four-second dictation with 5 MB of text: a failed clean-up,
// so the normalised text is pasted and kept, never the flood.
TEST(CloudCleanupApp, AReplyOutOfAllProportionIsAFailedCleanup) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  fakes::LlmFake own;
  std::string flood;
  while (flood.size() < (5u << 20)) flood += "All work and no play makes a dull dictation. ";
  own.set_reply(flood);
  CloudRun run(R"("cleanup_mode": "own_server", "own_server": {"base_url": ")" + own.base() +
               R"(/v1", "model": "big-model", "context_tokens": null},)");
  store_key("api_key:own_server", "sk-e2e-own");
  EXPECT_EQ(run.dictate(), "the quick brown foxes") << file_text(run.log);
  ASSERT_EQ(own.requests().size(), 1u);
  const auto trace = run.last_trace();
  ASSERT_EQ(trace.cost.attempts.size(), 1u);
  EXPECT_FALSE(trace.cost.attempts[0].success);
  auto store = pipeline_runner::LmdbTraceStore::open(run.data / "history.redb");
  ASSERT_TRUE(store);
  auto recent = (*store)->recent(1);
  ASSERT_TRUE(recent && recent->size() == 1u);
  EXPECT_EQ(recent->front().cleaned_text, std::optional<std::string>("the quick brown foxes"));
}

TEST(CloudCleanupApp, TheOwnServerIsCalledWithItsKeyAndItsModelStaysOutOfTheLog) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  fakes::LlmFake own;
  own.set_reply("Cleaned by my server.");
  own.push(fakes::Behaviour::DatedModel);  // a served model that differs is logged as "custom"
  CloudRun run(R"("cleanup_mode": "own_server", "own_server": {"base_url": ")" + own.base() +
               R"(/v1", "model": "secret-model-7b", "context_tokens": null},)");
  store_key("api_key:own_server", "sk-e2e-own");
  EXPECT_EQ(run.dictate(), "Cleaned by my server.") << file_text(run.log);
  ASSERT_EQ(own.requests().size(), 1u);
  EXPECT_EQ(own.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(own.requests()[0].headers["authorization"], "Bearer sk-e2e-own");
  const std::string log = file_text(run.log);
  EXPECT_EQ(log.find("secret-model"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-e2e-own"), std::string::npos);
}

}  // namespace
}  // namespace dravo::app
