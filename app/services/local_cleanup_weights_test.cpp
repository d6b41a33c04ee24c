// The local clean-up stage through the real launch path (the shipped server, verified
// and probed, started by the supervisor) with a real language model, the test-model
// step's GGUF: a dictation comes back not blank and within the token cap (or kept as
// it was when the model's reply runs into the cap), and a blank dictation never reaches
// the model.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/base/log_capture.h"
#include "core/base/runtime.h"
#include "core/llm/chat_gateway.h"
#include "core/llm/local_runtime/cleanup_runtime.h"
#include "core/llm/local_runtime/real_gguf_support.h"
#include "core/llm/local_runtime/supervisor.h"
#include "core/llm/local_runtime/test_support.h"
#include "core/pipeline_runner/cleanup_stage.h"
#include "app/services/local_server.h"

namespace dravo::app::services {
namespace {

using pipeline_runner::CleanupAttempt;
using pipeline_runner::CleanupOutcome;
using pipeline_runner::LocalCleanupStage;

template <typename T>
T run(rt::Task<T> task) {
  auto joined = rt::Runtime::shared().block_on(std::move(task));
  if (!joined) throw std::runtime_error(joined.error().to_string());
  return std::move(*joined);
}

TEST(LocalCleanupOnRealWeights, ADictationComesBackBoundedAndABlankOneNeverReachesTheModel) {
  log::ScopedCapture logs(log::Level::Warn);
  auto planned = llm::testing::real_gguf_plan("orvil-0-8b-q4-k-m", 0);
  ASSERT_TRUE(planned) << planned.error();
  llm::testing::TempDir state;
  auto supervisor = llm::SidecarSupervisor::create(state.path, std::nullopt);
  auto runtime = llm::SidecarCleanupRuntime::create(planned->plan, planned->probe, std::make_shared<llm::ChatGateway>(),
                                                    supervisor);
  LocalCleanupStage::Ready ready;
  ready.runtime = std::make_shared<LocalCleanupAdapter>(runtime, std::make_shared<LocalServerSupervisor>(supervisor));
  // Room for a reply that runs to the 900-token cap on a loaded two-core machine.
  ready.budget_ms = 300'000;
  const LocalCleanupStage stage(ready);

  // A short dictation: the test model (far smaller than the rows' own) answers it in
  // about a hundred tokens, where a long one sends it looping to the cap.
  const std::string dictation = "Hello.";
  const CleanupOutcome cleaned = run(stage.run({dictation, "trace-1"}));
  std::printf("clean-up of \"%s\": \"%s\"\n", dictation.c_str(), cleaned.text.c_str());
  ASSERT_EQ(cleaned.attempts.size(), 1u);
  const CleanupAttempt& attempt = cleaned.attempts[0];
  EXPECT_EQ(attempt.provider, "local");
  EXPECT_EQ(attempt.model, "orvil-0-8b-q4-k-m");
  EXPECT_FALSE(pipeline_runner::is_blank(cleaned.text));
  if (attempt.status == CleanupAttempt::Status::Succeeded) {
    EXPECT_FALSE(cleaned.skipped) << *cleaned.skipped;
    // A reply out of proportion to the dictation is what the finish stage then refuses.
    std::printf("in proportion to the dictation: %s\n",
                pipeline_runner::out_of_proportion(cleaned.text, dictation, 900) ? "no" : "yes");
    EXPECT_GT(attempt.tokens_out, 0u);
    EXPECT_LE(attempt.tokens_out, 900u);
    EXPECT_EQ(runtime->status().failures, 0u);
  } else {
    // A small model that does not stop runs into the request's token cap: the server
    // answered, and the dictation is kept as it was instead of the runaway reply.
    std::printf("the model's reply ran to the token cap; the dictation was kept\n");
    EXPECT_EQ(attempt.error, "request_failed");
    EXPECT_EQ(cleaned.text, dictation);
    const auto counted = logs->events_with("local cleanup runtime failure counted");
    ASSERT_EQ(counted.size(), 1u) << fmt::format("{}", fmt::join(logs->lines(), "\n"));
    EXPECT_EQ(counted[0].field("detail"), "\"truncated\"") << fmt::format("{}", fmt::join(logs->lines(), "\n"));
    EXPECT_EQ(runtime->status().failures, 1u);
  }

  for (const char* blank : {"", "  \n\t "}) {
    const CleanupOutcome refused = run(stage.run({blank, "trace-2"}));
    EXPECT_EQ(refused.text, blank);
    EXPECT_TRUE(refused.attempts.empty());
    EXPECT_FALSE(refused.skipped);
  }
  supervisor->shutdown();
}

}  // namespace
}  // namespace dravo::app::services
