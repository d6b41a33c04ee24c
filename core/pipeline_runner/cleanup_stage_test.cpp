/*
 * Exercises both clean-up stages from outside, through `run`, with scripted fakes behind them and
 * a log capture beside them. A test pushes the answers, runs a stage to its end on a small
 * runtime, then compares the outcome, the calls the fake recorded and the log events. Much of the
 * checking is about what must not happen: no call for blank text, no second call after a success
 * and no provider text in the log. The size rule and the reason codes are tested directly, without
 * a stage.
 */
#include "core/pipeline_runner/cleanup_stage.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/base/runtime.h"
#include "core/pipeline_runner/cleanup_fakes.h"

namespace dravo::pipeline_runner {
namespace {

using AttemptStatus = CleanupAttempt::Status;

// The numbers are arbitrary but distinct, so a mix-up between fields would show in the
// comparisons.
CleanupReply reply(std::string text, std::string model = "gpt-4o-mini") {
  return {std::move(text), std::move(model), 120, 40, 0.0021, 830, "cleanup/v4"};
}

// The same facts as `reply` in the gateway's type. Its fields come in another order, with cost and
// latency before the token counts, so the two lists cannot be swapped.
LlmCompletion answer(std::string text, std::string model = "gpt-4o-mini") {
  return {std::move(text), "", std::move(model), "cleanup/v4", 0.0021, 830, 120, 40};
}

CleanupRequest provider(std::string name, std::string model) {
  CleanupRequest c;
  c.provider.id = std::move(name);
  c.provider.model = std::move(model);
  return c;
}

struct Cleanup : ::testing::Test {
  // Blocks until the stage is done. If the task itself fails, the test is marked as failed and
  // gets an empty outcome, so the checks that follow still have something to read.
  CleanupOutcome run(const CleanupStage& stage, std::string text, std::optional<std::string> trace_id = "01HTRACE") {
    auto outcome = rt.block_on(stage.run(CleanupInput{std::move(text), std::move(trace_id)}));
    EXPECT_TRUE(outcome.has_value());
    return outcome ? std::move(*outcome) : CleanupOutcome{};
  }
  // Takes the gateway pointer at the time of the call, so a test that replaces `gateway` must do
  // so before building the stage.
  LlmCleanupStage cloud(bool with_fallback) {
    return {provider("openai", "gpt-4o-mini"),
            with_fallback ? std::optional(provider("anthropic", "claude-haiku")) : std::nullopt, true, gateway};
  }
  rt::Runtime rt{rt::RuntimeOptions{.name = "cleanup-rt", .worker_threads = 1}};
  std::shared_ptr<FakeLlmGateway> gateway = std::make_shared<FakeLlmGateway>();
  std::shared_ptr<FakeLocalRuntime> local = std::make_shared<FakeLocalRuntime>();
  // Also receives information events here, which the success and model-arriving tests read back.
  log::ScopedCapture logs;
};

// No answers are scripted: a call by mistake would be recorded and would also turn up as a failed
// attempt.
TEST_F(Cleanup, BlankInputAndModeOffPassThroughWithoutAttempts) {
  const LocalCleanupStage local_stage{LocalCleanupStage::Ready{{}, {}, local, 4000, 0}};
  const LlmCleanupStage cloud_stage = cloud(true), off = LlmCleanupStage::off();
  for (const CleanupStage* stage :
       {static_cast<const CleanupStage*>(&cloud_stage), static_cast<const CleanupStage*>(&local_stage)})
    for (std::string blank : {"", "  \t\n ", "\u00a0\u2003"}) {
      // The third text is a no-break space and an em space, which a test for ASCII white space
      // alone would miss.
      auto out = run(*stage, blank);
      EXPECT_EQ(out.text, blank);
      EXPECT_TRUE(out.attempts.empty());
      EXPECT_FALSE(out.skipped);
    }
  // The text is not blank here, so it is the disabled mode that stops the run.
  auto out = run(off, "hello there");
  EXPECT_EQ(out.text, "hello there");
  EXPECT_TRUE(out.attempts.empty());
  EXPECT_FALSE(out.skipped);
  EXPECT_TRUE(gateway->calls().empty());
  EXPECT_TRUE(local->calls().empty());
}

// Each row scripts the gateway's answers in call order and states what must come out. The input is
// "hello there", 11 bytes, so the growth rule allows 11 * 16 + 1024 = 1200 bytes, and the replies
// of 5 << 20 bytes are far beyond it.
TEST_F(Cleanup, PrimaryAndFallbackPaths) {
  const std::string failed_text = "openai request failed: HTTP 500 from https://api.example";
  struct Case {
    const char* name;
    bool fallback;
    std::vector<llm::Completion> answers;
    std::string text;
    // Doubles as the expected number of gateway calls, since each call leaves one attempt.
    std::vector<AttemptStatus> statuses;
    std::optional<std::string> skipped;
  } cases[] = {
      {"primary succeeds", true, {answer("Hello there.")}, "Hello there.", {AttemptStatus::Succeeded}, {}},
      {"primary fails, no fallback",
       false,
       {Err(GatewayError::provider_http(500, failed_text))},
       "hello there",
       {AttemptStatus::Failed},
       "cleanup skipped: primary provider failed and no fallback is configured; preserved cleanup input"},
      {"fallback succeeds",
       true,
       {Err(GatewayError::provider_http(500, failed_text)), answer("Hello there!", "claude-haiku-4")},
       "Hello there!",
       {AttemptStatus::Failed, AttemptStatus::Succeeded},
       {}},
      {"both fail",
       true,
       {Err(GatewayError::provider_http(500, failed_text)), Err(GatewayError::timeout(4000))},
       "hello there",
       {AttemptStatus::Failed, AttemptStatus::Failed},
       "cleanup skipped: primary and fallback providers both failed; preserved cleanup input"},
      // A blank or control-only reply is a failed clean-up, never an empty paste.
      {"blank reply falls back",
       true,
       {answer("  "), answer("Hello\x07 there.\r\n\tok")},
       "Hello there.\n\tok",
       {AttemptStatus::Failed, AttemptStatus::Succeeded},
       {}},
      {"blank reply, no fallback",
       false,
       {answer("\x01\x02")},
       "hello there",
       {AttemptStatus::Failed},
       "cleanup skipped: primary provider failed and no fallback is configured; preserved cleanup input"},
      // A reply out of all proportion to the dictation is never pasted.
      {"runaway reply falls back",
       true,
       {answer(std::string(5 << 20, 'x')), answer("Hello there.")},
       "Hello there.",
       {AttemptStatus::Failed, AttemptStatus::Succeeded},
       {}},
      {"runaway reply, no fallback",
       false,
       {answer(std::string(5 << 20, 'x'))},
       "hello there",
       {AttemptStatus::Failed},
       "cleanup skipped: primary provider failed and no fallback is configured; preserved cleanup input"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row, so neither recorded calls nor unused answers carry over to the next
    // one.
    gateway = std::make_shared<FakeLlmGateway>();
    for (auto& a : c.answers) gateway->push(a);
    auto out = run(cloud(c.fallback), "hello there");
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.skipped, c.skipped);
    EXPECT_EQ(out.trace_id, "01HTRACE");
    ASSERT_EQ(out.attempts.size(), c.statuses.size());
    for (size_t i = 0; i < c.statuses.size(); ++i) EXPECT_EQ(out.attempts[i].status, c.statuses[i]);
    // In the first row a fallback is configured but only one call is expected, which shows that a
    // success ends the run.
    EXPECT_EQ(gateway->calls().size(), c.statuses.size());
  }
}

// The first call fails with an error that quotes the dictation, the second succeeds. The attempt
// must keep the full error text, while the log line may show only its code.
TEST_F(Cleanup, AttemptsCarryTheReplyFactsOrTheConfiguredModelAndError) {
  gateway->push(Err(GatewayError::parse("expected JSON; body: hello there, the dictation")));
  gateway->push(answer("Hello.", "claude-haiku-4"));
  auto out = run(cloud(true), "hello");
  EXPECT_EQ(out.attempts[0], (CleanupAttempt{"openai", "gpt-4o-mini", AttemptStatus::Failed, 0, 0, 0.0, 0, "",
                                             "failed to parse llm provider response: expected JSON; body: hello "
                                             "there, the dictation"}));
  // The attempt names the model from the reply, while the request checked next carried the shorter
  // configured name.
  EXPECT_EQ(out.attempts[1], (CleanupAttempt{"anthropic", "claude-haiku-4", AttemptStatus::Succeeded, 120, 40, 0.0021,
                                             830, "cleanup/v4", ""}));
  EXPECT_EQ(gateway->calls()[1].second.provider.model, "claude-haiku");
  auto events = logs->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].line,
            "WARN dravo_core::cleanup: cleanup provider attempt failed provider=\"openai\" "
            "model=\"gpt-4o-mini\" error=\"parse\"");  // the code only: the text may quote the dictation
  EXPECT_EQ(events[1].message, "cleanup provider attempt succeeded");
  EXPECT_EQ(events[1].field("tokens_out"), "40");
  EXPECT_EQ(events[1].field("prompt_version"), "\"cleanup/v4\"");
}

// The rows sit on both sides of each bound. For 60 bytes of input the growth limit is 1984, so
// 1984 passes and 1985 does not. With 1000 bytes of input the growth limit is 17024, so at 320 and
// 321 bytes it is the limit of 10 tokens that decides.
TEST(CleanupProportion, RepliesBeyondTheTokenLimitOrManyTimesTheInputAreRunaways) {
  struct Case {
    const char* name;
    size_t reply_bytes;
    size_t input_bytes;
    std::optional<uint32_t> max_tokens;
    bool runaway;
  } cases[] = {
      {"a tidied dictation", 62, 60, std::nullopt, false},
      {"reformatted as Markdown", 240, 60, std::nullopt, false},
      {"the growth bound itself", 60 * 16 + 1024, 60, std::nullopt, false},
      {"one byte past it", 60 * 16 + 1025, 60, std::nullopt, true},
      {"five megabytes for four seconds", 5u << 20, 60, std::nullopt, true},
      {"within the token limit", 320, 1000, 10, false},
      {"more than the token limit could produce", 321, 1000, 10, true},
      {"an empty input still allows a short reply", 900, 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out_of_proportion(std::string(c.reply_bytes, 'b'), std::string(c.input_bytes, 'a'), c.max_tokens),
              c.runaway);
  }
}

// The reply of 200000 bytes exceeds the 1200 allowed for 11 bytes of input. The attempt's error
// gives the two sizes and none of the reply's text.
TEST_F(Cleanup, ARunawayReplyIsLoggedByItsCodeAndKeptOutOfTheAttempt) {
  gateway->push(answer(std::string(200'000, 'z')));
  auto out = run(cloud(false), "hello there");
  EXPECT_EQ(out.text, "hello there");
  ASSERT_EQ(out.attempts.size(), 1u);
  EXPECT_EQ(out.attempts[0].error,
            "the provider's clean-up was out of all proportion to the dictation (200000 bytes for 11)");
  ASSERT_EQ(logs->events().size(), 1u);
  EXPECT_EQ(logs->events()[0].field("error"), "\"out_of_proportion\"");
}

// The attempts hand the real model name and error to the caller, while the log shows a fixed word
// and a code. A failure and a success are both run, because they are logged in separate places.
TEST_F(Cleanup, OwnServerDetailsStayOutOfTheLog) {
  LlmCleanupStage own{provider("own_server", "my-secret-model"), std::nullopt, true, gateway};
  gateway->push(Err(GatewayError::transport("request to http://10.0.0.5/v1 failed: secret body")));
  auto out = run(own, "hello");
  EXPECT_EQ(out.attempts[0].model, "my-secret-model");
  EXPECT_EQ(out.attempts[0].error, "llm transport error: request to http://10.0.0.5/v1 failed: secret body");
  gateway->push(answer("Hello.", "my-secret-model"));
  run(own, "hello");
  auto events = logs->events();
  // One event for each of the two runs, in order.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].field("model"), "\"custom\"");
  EXPECT_EQ(events[0].field("error"), "\"transport\"");
  EXPECT_EQ(events[1].field("model"), "\"custom\"");
  // Searches whole lines, so a leak through a field not checked above would be found too.
  EXPECT_FALSE(logs->any_line_contains("my-secret-model"));
  EXPECT_FALSE(logs->any_line_contains("secret body"));
}

// A fallback is configured on purpose: it must not step in for a missing primary, and the outcome
// has to say why the text came back unchanged.
TEST_F(Cleanup, NoPrimaryConfigured) {
  LlmCleanupStage stage{std::nullopt, provider("openai", "gpt-4o-mini"), true, gateway};
  auto out = run(stage, "hello");
  EXPECT_EQ(out.text, "hello");
  EXPECT_TRUE(out.attempts.empty());
  EXPECT_EQ(out.skipped, "cleanup enabled but no primary provider configured; preserved cleanup input");
}

// Uses values that differ from the defaults, such as a budget of 4010 instead of 4000, so a field
// that was not passed on would be noticed.
TEST_F(Cleanup, LocalReadySucceedsWithTheRequestAsBuilt) {
  LocalCleanupStage stage{LocalCleanupStage::Ready{{"Dravo", "Kubernetes"}, "Keep it short", local, 4010, 2}};
  local->push(reply("Hello, Dravo.", "qwen-cleanup-q4"));
  auto out = run(stage, "hello dravo");
  EXPECT_EQ(out.text, "Hello, Dravo.");
  EXPECT_FALSE(out.skipped);
  // The placement comes from the runtime and not from the reply, so it is compared with the fake's
  // own.
  EXPECT_EQ(out.placement, local->served);
  ASSERT_EQ(out.attempts.size(), 1u);
  EXPECT_EQ(out.attempts[0].provider, "local");
  EXPECT_EQ(out.attempts[0].status, AttemptStatus::Succeeded);
  auto request = local->calls().at(0).second;
  EXPECT_EQ(request.protected_terms, (std::vector<std::string>{"Dravo", "Kubernetes"}));
  EXPECT_EQ(request.extra_instructions, "Keep it short");
  EXPECT_EQ(request.trace_id, "01HTRACE");
  EXPECT_EQ(request.budget_ms, 4010u);
  EXPECT_EQ(request.setting, 2);
}

// Covers three origins of a failure: a reply rejected by the stage, an error returned by the
// runtime and a state that rules out the call. The text, the reason and the attempt follow one
// pattern; the warning and the placement differ.
TEST_F(Cleanup, LocalFailuresPreserveTheInput) {
  struct Case {
    const char* name;
    std::optional<LocalCleanupStage::State> state;  // none: Ready over the fake runtime
    std::optional<Result<CleanupReply, LocalRuntimeFailure>> answer;
    std::string code;
    // False for the runtime's own error, which the runtime is expected to report itself.
    bool warned;
    // False when the stage was built as unavailable, because then there is no runtime to ask for a
    // placement.
    bool placed;
  } cases[] = {
      {"blank reply", {}, reply("   "), "empty_output", true, true},
      {"ready_timeout", {}, Err(LocalRuntimeFailure::ReadyTimeout), "ready_timeout", false, true},
      {"unavailable",
       LocalCleanupStage::Unavailable{"qwen-cleanup-q4", LocalRuntimeFailure::ModelMissing},
       {},
       "model_missing",
       true,
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is shared by the rows, so an earlier warning would otherwise satisfy or spoil
    // the checks of the next one.
    logs->clear();
    // The unavailable row scripts nothing, since the stage returns before it would call the
    // runtime.
    if (c.answer) local->push(*c.answer);
    LocalCleanupStage stage{c.state ? *c.state : LocalCleanupStage::Ready{{}, {}, local, 4000, 0}};
    // Run without a trace id, so the warning must show the dash.
    auto out = run(stage, "hello there", std::nullopt);
    EXPECT_EQ(out.text, "hello there");
    EXPECT_EQ(out.skipped, "local cleanup failed (" + c.code +
                               "); preserved cleanup input without an LLM pass -- no cloud "
                               "fallback is attempted in Local mode");
    EXPECT_EQ(
        out.attempts,
        (std::vector<CleanupAttempt>{{"local", "qwen-cleanup-q4", AttemptStatus::Failed, 0, 0, 0.0, 0, "", c.code}}));
    EXPECT_EQ(out.placement.has_value(), c.placed);
    EXPECT_EQ(logs->contains_message("local cleanup unavailable; preserving cleanup input and counting a bug"),
              c.warned);
    if (c.warned) {
      auto e = logs->events().at(0);
      EXPECT_EQ(e.field("local_cleanup_failed"), "true");
      EXPECT_EQ(e.field("reason"), "\"" + c.code + "\"");
      EXPECT_EQ(e.field("trace_id"), "\"-\"");
    }
  }
}

// Skipping is not a failure: the attempt has its own status and an empty error, and the outcome
// gives no reason.
TEST_F(Cleanup, LocalModelArrivingSkipsQuietly) {
  LocalCleanupStage stage{LocalCleanupStage::ModelArriving{"qwen-cleanup-q4"}};
  auto out = run(stage, "hello there", std::nullopt);
  EXPECT_EQ(out.text, "hello there");
  EXPECT_FALSE(out.skipped);
  EXPECT_FALSE(out.placement);
  EXPECT_EQ(out.attempts,
            (std::vector<CleanupAttempt>{{"local", "qwen-cleanup-q4", AttemptStatus::Skipped, 0, 0, 0.0, 0, "", ""}}));
  // Compares the complete log, which also proves that no warning was written.
  EXPECT_EQ(logs->lines(), (std::vector<std::string>{"INFO dravo_core::cleanup: local cleanup skipped; delivering the "
                                                     "normalized text reason=\"model_arriving\" llm_provider=\"local\" "
                                                     "llm_model=\"qwen-cleanup-q4\" trace_id=\"-\""}));
}

// Converts the values 0 to 9 to their codes and back. A code shared by two values would fail,
// because one of them would read back as the other.
TEST(LocalRuntimeFailure, ReasonCodesReadBack) {
  for (uint8_t k = 0; k < 10; ++k) {
    auto f = static_cast<LocalRuntimeFailure>(k);
    EXPECT_EQ(local_failure_from_reason_code(reason_code(f)), f);
  }
  // The round trip would still pass if a code were renamed in both directions, so one spelling is
  // fixed here.
  EXPECT_EQ(reason_code(LocalRuntimeFailure::DownloadFailed), "download_failed");
  // Reading a code back is case-sensitive, and text that is no code gives no value instead of a
  // default reason.
  EXPECT_FALSE(local_failure_from_reason_code("Ready_Timeout"));
  EXPECT_FALSE(local_failure_from_reason_code(""));
}

}  // namespace
}  // namespace dravo::pipeline_runner
