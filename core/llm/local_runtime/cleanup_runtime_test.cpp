// The clean-up runtime over a stand-in server and a scripted gateway: budgets,
// answers, the mapping and counting of failures, the health check after a failed
// request, the abandoned-wait guard, and what its status reports.
#include "core/llm/local_runtime/cleanup_runtime.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/llm/local_runtime/supervisor_test_support.h"

namespace dravo::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run;

// Answers every call with the next scripted result and records what it was sent.
class ScriptedGateway final : public LlmGateway {
 public:
  // The gateway's methods are const and may run on the shared runtime's threads, so the recorder
  // is mutable and written under this lock.
  mutable std::mutex mu;
  mutable std::vector<CleanupRequest> seen;
  Completion answer = LlmCompletion{"ok", "local", "tiny", "cleanup/v3"};
  // Runs after the request is recorded and before the answer goes back, which lets a test change
  // the server while a request is in flight.
  std::function<void()> before_answer;

  // The lock covers only the recording. The answer and the hook are read outside it, so tests set
  // them between calls, never during one.
  rt::Task<Completion> cleanup(std::string, CleanupRequest request) const override {
    {
      std::lock_guard lock(mu);
      seen.push_back(request);
    }
    if (before_answer) before_answer();
    co_return answer;
  }
  // The runtime is expected to use cleanup() only; a call that came here would get an error and
  // fail the test that caused it.
  rt::Task<Completion> complete(RenderedPrompt, ProviderConfig, Prices) const override {
    co_return Err(GatewayError::config("unused"));
  }
};

// Member order matters: model is built from dir, and the clock, which the supervisor's options
// refer to through fn(), is declared before the supervisor so that it is destroyed after it.
struct RuntimeFixture : ::testing::Test {
  testing::TempDir dir;
  fs::path model = dir.path / "m.gguf";
  testing::ManualClock clock;
  std::shared_ptr<ScriptedGateway> gateway = std::make_shared<ScriptedGateway>();
  std::shared_ptr<SidecarSupervisor> supervisor;
  std::shared_ptr<SidecarCleanupRuntime> runtime;

  explicit RuntimeFixture(const std::string& mode = "serve", std::chrono::milliseconds deadline = 60s) {
    testing::write_file(model, "weights");
    SupervisorOptions options = testing::standin_options(deadline);
    options.clock = clock.fn();
    supervisor = SidecarSupervisor::create(dir.path / "state", std::nullopt, options);
    BackendProbe probe;
    probe.device = "Stand-in CPU";
    runtime = SidecarCleanupRuntime::create(testing::plan_for(testing::standin_in_mode(dir.path, mode), model), probe,
                                            gateway, supervisor);
  }
  // Blocks until the clean-up has finished, with the default budget of 4000 ms.
  LocalResult<LlmCompletion> clean(const std::string& text, std::optional<std::string> trace = std::nullopt) {
    LocalCleanupRequest request;
    request.trace_id = std::move(trace);
    return run(runtime->cleanup(text, request));
  }
};

TEST(CleanupWaitBudget, DoublesAddsAndSaturates) {
  // 2 x 4000 + 2000 = 10000 ms, and the 2 s on top make 12000.
  EXPECT_EQ(u128_text(cleanup_wait_budget(4000).whole_ms()), "12000");
  // Doubling 2^63 gives 2^64, one more than 64 bits hold, so the millisecond part stops at
  // 18446744073709551615 and the extra 2 s are still added in 128 bits.
  const WaitBudget huge = cleanup_wait_budget(uint64_t{1} << 63);
  EXPECT_EQ(u128_text(huge.whole_ms()), "18446744073709553615");  // u64::MAX ms + 2 s
  // Both inputs saturate, so they must give the same budget to the nanosecond.
  EXPECT_EQ(cleanup_wait_budget(UINT64_MAX).ns, huge.ns);
}

TEST_F(RuntimeFixture, SendsTheRequestToTheLocalServerWithItsKey) {
  auto answer = clean("um hello");
  ASSERT_TRUE(answer) << answer.error().detail;
  ASSERT_EQ(gateway->seen.size(), 1u);
  const ProviderConfig& p = gateway->seen[0].provider;
  EXPECT_EQ(p.id, "local");
  EXPECT_EQ(p.model, "tiny");
  // The port is known only once the server has started, so the expected address is built from the
  // endpoint the supervisor reports.
  EXPECT_EQ(p.base_url, fmt::format("http://127.0.0.1:{}/v1",
                                    run(supervisor->await_ready(runtime->plan(), 0, WaitBudget::of(5s)))->port));
  ASSERT_TRUE(std::holds_alternative<KeyEphemeral>(p.key_source));
  EXPECT_EQ(std::get<KeyEphemeral>(p.key_source).secret.text().size(), 26u);
  EXPECT_EQ(p.max_tokens, 900u);
  // The exchange gets the plain budget_ms; the longer 12000 ms budget is for the readiness wait
  // alone.
  EXPECT_EQ(p.timeout_ms, 4000u);
  EXPECT_TRUE(p.provider_reasoning);
  EXPECT_FALSE(p.openai_compatible);
}

// Exactly one of text and failure is set: the loop dereferences failure whenever text is absent.
struct AnswerCase {
  const char* name;
  Completion answer;
  std::optional<std::string> text;  // returned as is
  std::optional<LocalRuntimeError> failure;
};

TEST_F(RuntimeFixture, AnswersAndGatewayErrorsMapToTheirReasons) {
  // This exact parse message counts as an empty answer, while a parse error with other words, such
  // as "bad json" below, is a failed request.
  const GatewayError no_text = GatewayError::parse("provider response had no text content");
  const AnswerCase cases[] = {
      {"spaces kept", LlmCompletion{" ok ", "local", "tiny", "cleanup/v3"}, " ok ", std::nullopt},
      {"blank answer", LlmCompletion{"   \n", "local", "tiny", "cleanup/v3"}, std::nullopt,
       LocalRuntimeError::of(LocalRuntimeFailure::EmptyOutput, "the local model returned an empty response")},
      {"no text content", Err(no_text), std::nullopt,
       LocalRuntimeError::of(LocalRuntimeFailure::EmptyOutput, no_text.to_string())},
      {"another parse error", Err(GatewayError::parse("bad json")), std::nullopt,
       LocalRuntimeError::of(LocalRuntimeFailure::RequestFailed, GatewayError::parse("bad json").to_string())},
      {"timeout", Err(GatewayError::timeout(4000)), std::nullopt,
       LocalRuntimeError::of(LocalRuntimeFailure::RequestFailed, GatewayError::timeout(4000).to_string())},
  };
  // All cases share one runtime, so its count adds up: 0 after the first case, which succeeds, and
  // 4 after the last.
  uint64_t failures = 0;
  for (const AnswerCase& c : cases) {
    gateway->answer = c.answer;
    auto r = clean("text");
    if (c.text) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->text, *c.text) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Compares the reason and the detail together, so a changed message fails here too.
      EXPECT_EQ(r.error(), *c.failure) << c.name;
      ++failures;
      EXPECT_EQ(runtime->status().last_failure, std::string(reason_code(c.failure->reason))) << c.name;
    }
    EXPECT_EQ(runtime->status().failures, failures) << c.name;
  }
}

TEST_F(RuntimeFixture, ACountedRequestFailureLogsTheCodeNotTheServersText) {
  // The capture has to exist before the request, or the counted failure would be logged unseen.
  log::ScopedCapture logs(log::Level::Warn);
  // A parse error quotes the start of the answer, which may echo the dictation.
  gateway->answer = Err(GatewayError::parse("expected JSON, got: the dictated secret words"));
  auto r = clean("the dictated secret words", "trace-1");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail.find("the dictated secret words"), std::string::npos);  // the caller keeps it
  EXPECT_FALSE(logs->any_line_contains("the dictated secret words"));
  const auto counted = logs->events_with("local cleanup runtime failure counted");
  ASSERT_EQ(counted.size(), 1u);
  // Captured string fields keep their quotes, hence the escaped ones in the expected value.
  EXPECT_EQ(counted[0].field("trace_id"), "\"trace-1\"");
}

TEST_F(RuntimeFixture, AFailedRequestKeepsAHealthyServerAndRetiresOneThatStoppedAnswering) {
  // A first clean-up starts the server, so there is a process whose pid can be compared later.
  ASSERT_TRUE(clean("warm"));
  const auto pid = supervisor->serving_pid();
  ASSERT_TRUE(pid);
  gateway->answer = Err(GatewayError::transport("connection reset"));
  ASSERT_FALSE(clean("text"));
  EXPECT_EQ(supervisor->serving_pid(), pid);  // /health still answers 200

  // Killing from the hook makes the server die after the readiness wait has passed, so it is the
  // check after the failed request that has to find it gone.
  gateway->before_answer = [&] {
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    // kill() returns before the process is gone; waiting here keeps the health check from racing
    // with a server that is still dying.
    testing::await_reapable(static_cast<pid_t>(*pid));
  };
  ASSERT_FALSE(clean("text"));
  EXPECT_EQ(supervisor->serving_pid(), std::nullopt);
  EXPECT_EQ(supervisor->snapshot().phase, SupervisorPhase::Exited);
  // Left in place, the hook would signal the old pid again, which by then may belong to another
  // process.
  gateway->before_answer = nullptr;
  gateway->answer = LlmCompletion{"ok", "local", "tiny", "cleanup/v3"};
  ASSERT_TRUE(clean("text"));
  // A different pid shows that the retired server was replaced by a new start.
  EXPECT_NE(supervisor->serving_pid(), pid);
}

TEST_F(RuntimeFixture, StatusReportsTheRuntimeAndTheServer) {
  // Before any start the status already names the model and device, but the orphan guard reports
  // that there is nothing to guard.
  LocalRuntimeStatus s = runtime->status();
  EXPECT_EQ(s.model, "tiny");
  EXPECT_EQ(s.device, "Stand-in CPU");
  EXPECT_EQ(s.orphan_guard.text, "no active sidecar");
  EXPECT_EQ(s.orphan_guard.flag_a, 0);
  EXPECT_EQ(s.orphan_guard.flag_b, 1);
  EXPECT_EQ(s.phase, SupervisorPhase::Idle);
  ASSERT_TRUE(run(runtime->ensure_ready()));
  s = runtime->status();
  EXPECT_EQ(s.orphan_guard.text, linux_orphan_guard().text);
  EXPECT_EQ(s.phase, SupervisorPhase::Serving);
  EXPECT_EQ(s.failures, 0u);
  EXPECT_TRUE(gateway->seen.empty());  // readiness sends nothing
}

struct SlowStart : RuntimeFixture {
  SlowStart() : RuntimeFixture("silent", 60s) {}
  // Starts a clean-up that waits on the never-finishing start, then drops it at `at`
  // on the runtime's clock.
  void drop_at(std::chrono::nanoseconds begin, std::chrono::nanoseconds at) {
    // Set before the spawn, so that the wait begins at this time.
    clock.set(begin);
    LocalCleanupRequest request;
    request.trace_id = "trace-7";
    auto task = rt::Runtime::shared().spawn(runtime->cleanup("text", request));
    while (!supervisor->snapshot().start_in_flight) std::this_thread::sleep_for(1ms);
    // The clock moves before the abort because the guard judges the elapsed time, at minus begin,
    // at the moment the task is dropped.
    clock.set(at);
    task.abort();
    // Joining lets the cancellation finish, so a status read afterwards includes what the drop
    // counted.
    auto joined = task.join();
    ASSERT_FALSE(joined);
    EXPECT_TRUE(joined.error().is_cancelled());
    // The next wait starts a start of its own, so the loop above sees it begin.
    supervisor->shutdown();
  }
};

TEST_F(SlowStart, ADroppedWaitCountsOnlyPastItsDeadlineWhileAStartRuns) {
  log::ScopedCapture logs(log::Level::Warn);
  drop_at(0s, 3s);  // gave up early: nothing
  EXPECT_EQ(runtime->status().failures, 0u);
  // Begins where the first drop ended, so the clock does not run backwards: 16 - 3 = 13 s.
  drop_at(3s, 16s);  // 13 s into a 12 s wait
  EXPECT_EQ(runtime->status().failures, 1u);
  EXPECT_EQ(runtime->status().last_failure, "ready_timeout");
  const auto counted = logs->events_with("local cleanup runtime failure counted");
  // Two waits were dropped, but only the late one may leave a log line.
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].field("trace_id"), "\"trace-7\"");
  EXPECT_EQ(counted[0].field("detail"), "\"the dictation stopped waiting for the local model server to start\"");
  supervisor->shutdown();
}

}  // namespace
}  // namespace dravo::llm
