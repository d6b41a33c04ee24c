/*
 * Drives the prewarm through its three ways to fail and its one way to succeed, with a scripted
 * slot and a fake runtime in place of the real ones. Each case awaits the prewarm's body and not
 * the detached form, so all effects are in place when the checks run. The checks then compare the
 * model id asked for, the number of readiness calls and the captured warnings.
 */
#include "core/pipeline_runner/cleanup_prewarm.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/base/log_capture.h"
#include "core/config/local_model_choice.h"

namespace dravo::pipeline_runner {
namespace {

class FakeRuntime : public PrewarmableCleanupRuntime {
 public:
  explicit FakeRuntime(Status<LocalRuntimeFailure> ready) : ready_(std::move(ready)) {}
  rt::Task<Status<LocalRuntimeFailure>> ensure_ready() override {
    ++calls;
    co_return ready_;
  }
  // Tells the cases that got as far as the readiness step from those that stopped earlier.
  int calls = 0;

 private:
  Status<LocalRuntimeFailure> ready_;
};

struct Case {
  const char* name;
  enum { Panic, BuildFails, ReadyFails, Ready } kind;
  std::string warning;  // empty: nothing logged
  // The log field to look up and a text it must contain. An empty value marks the panic case,
  // which is checked against the thrown message instead.
  std::string field, value;
};

TEST(LocalCleanupPrewarm, WarnsOnEveryFailureAndStaysQuietOnSuccess) {
  rt::Runtime runtime{rt::RuntimeOptions{.name = "prewarm-test", .worker_threads = 2}};
  const std::vector<Case> cases = {
      {"build panics", Case::Panic, "local cleanup prewarm task panicked (fail-open); the dictation path is unaffected",
       "join_err", ""},
      {"no model downloaded", Case::BuildFails,
       "local cleanup is selected but its runtime could not be resolved; nothing to prewarm", "reason",
       "model_missing"},
      {"server does not start", Case::ReadyFails,
       "local cleanup prewarm failed; the next dictation will re-attempt and, if cleanup still fails, preserve "
       "normalized input for the delivery attempt",
       "reason", "ready_timeout"},
      {"ready", Case::Ready, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the count of one event below cannot include a warning from
    // an earlier case.
    log::ScopedCapture capture(log::Level::Warn);
    // Only the readiness case needs a failing status; in the panic and build cases the fake is
    // never handed out.
    auto fake = std::make_shared<FakeRuntime>(c.kind == Case::ReadyFails
                                                  ? Status<LocalRuntimeFailure>(Err(LocalRuntimeFailure::ReadyTimeout))
                                                  : Status<LocalRuntimeFailure>());
    std::vector<std::string> asked;
    LocalRuntimeSlot slot =
        [&](const std::string& model_id) -> Result<std::shared_ptr<PrewarmableCleanupRuntime>, LocalRuntimeFailure> {
      // Recorded before the scripted failures, so the id is checked in the failing cases too.
      asked.push_back(model_id);
      // The exception leaves the blocking job and comes back as the join error, whose text carries
      // this message.
      if (c.kind == Case::Panic) throw std::runtime_error("slot poisoned");
      if (c.kind == Case::BuildFails) return Err(LocalRuntimeFailure::ModelMissing);
      return std::shared_ptr<PrewarmableCleanupRuntime>(fake);
    };
    auto handle = runtime.handle();
    runtime.block_on([&]() -> rt::Task<void> {
      auto task = local_cleanup_prewarm(config::LocalCleanupSize::Small, slot, handle);
      co_await std::move(task);
    });
    EXPECT_EQ(asked, std::vector<std::string>{
                         std::string(config::cleanup_model_in_force(config::LocalCleanupSize::Small).model.id)});
    // One readiness call once the slot has delivered a runtime, and none after a panic or a failed
    // build.
    EXPECT_EQ(fake->calls, c.kind == Case::ReadyFails || c.kind == Case::Ready ? 1 : 0);
    const auto events = capture->events();
    if (c.warning.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.warning);
    if (c.value.empty()) {
      EXPECT_NE(events[0].field(c.field).find("slot poisoned"), std::string::npos) << events[0].line;
    } else {
      EXPECT_NE(events[0].field(c.field).find(c.value), std::string::npos) << events[0].line;
    }
  }
}

}  // namespace
}  // namespace dravo::pipeline_runner
