/*
 * Runs the watchdog on a real runtime with short and long budgets. Work given 10 s is expected to
 * finish or throw in time, while work given 5 ms blocks on a promise or sleeps far longer, so the
 * timeout is certain. Blocking work that outlives its budget must show in the orphan gauge until
 * the promise is released; a dropped future has no gauge. Inserts go through a scripted store, and
 * the log is searched to see which outcomes are reported.
 */
#include "core/hotkey/watchdog.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base/log_capture.h"

namespace dravo::hotkey {
namespace {

using namespace std::chrono_literals;
namespace pr = pipeline_runner;

// Waits (briefly, polling) until `pred` holds.
template <typename P>
bool eventually(P pred) {
  // Allows 5000 sleeps of at least 1 ms, so about five seconds or more, and looks once more after
  // the last sleep.
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(Watchdog, BlockingWorkInsideTheBudgetAnswersItsResult) {
  rt::Runtime runtime;
  auto gauge = OrphanGauge::create();
  auto r = runtime.block_on([&]() -> rt::Task<Watched<int>> {
    co_return co_await watch_blocking(WatchedStage::Asr, "T1", 10s, gauge, [] { return 7; });
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Watched<int>(7)));
  EXPECT_EQ(gauge->value(), 0u);

  auto p = runtime.block_on([&]() -> rt::Task<Watched<int>> {
    co_return co_await watch_blocking(WatchedStage::Asr, "T1", 10s, gauge,
                                      []() -> int { throw std::runtime_error("model exploded"); });
  });
  // A thrown exception comes back as its bare text, without any prefix from the runtime.
  EXPECT_EQ(*p, (Watched<int>(Panicked{"model exploded"})));
}

TEST(Watchdog, HungBlockingWorkBecomesAnOrphanUntilItEnds) {
  rt::Runtime runtime;
  auto gauge = OrphanGauge::create();
  std::promise<void> release;
  auto released = release.get_future().share();
  log::ScopedCapture logs;
  auto r = runtime.block_on([&]() -> rt::Task<Watched<int>> {
    // Captures the shared future by value, so the orphaned job has its own handle to wait on after
    // the watch has returned.
    co_return co_await watch_blocking(WatchedStage::Cleanup, "T2", 5ms, gauge, [released] {
      released.wait();
      return 1;
    });
  });
  EXPECT_EQ(*r, (Watched<int>(TimedOut{})));
  // The gauge is raised before TimedOut is returned, so it can be read at once.
  EXPECT_EQ(gauge->value(), 1u);
  auto events = logs->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, detail::kBlockingFired);
  EXPECT_EQ(events[0].line, std::string("WARN dravo_core::watchdog: ") + std::string(detail::kBlockingFired) +
                                " trace_id=\"T2\" stage=\"cleanup\" budget_ms=5 watchdog_fired=true");
  // The work ends only now; the task that awaits it then lowers the gauge on another thread, hence
  // the polling.
  release.set_value();
  EXPECT_TRUE(eventually([&] { return gauge->value() == 0; }));
}

TEST(Watchdog, FutureIsDroppedAtTheBudget) {
  rt::Runtime runtime;
  log::ScopedCapture logs;
  auto r = runtime.block_on([&]() -> rt::Task<std::variant<int, TimedOut>> {
    // The lambda is called on the spot and captures nothing, so the task needs nothing from the
    // closure once that is gone.
    co_return co_await watch_future(WatchedStage::StreamFinalize, "T3", 5ms, []() -> rt::Task<int> {
      co_await rt::sleep_for(10s);
      co_return 1;
    }());
  });
  EXPECT_TRUE(std::holds_alternative<TimedOut>(*r));
  EXPECT_TRUE(logs->contains_message(detail::kFutureFired));
}

class ScriptStore : public pr::TraceStore {
 public:
  explicit ScriptStore(std::function<Status<pr::TraceStoreError>()> insert) : insert_(std::move(insert)) {}
  // Only insert is scripted, and it may return an error, throw or block; the entry itself is
  // ignored.
  Status<pr::TraceStoreError> insert(pr::HistoryEntry) override { return insert_(); }
  pr::StoreResult<std::vector<pr::HistoryEntry>> recent(size_t) override { return {}; }
  pr::StoreResult<std::optional<pr::HistoryEntry>> by_id(std::string_view) override { return std::nullopt; }
  pr::StoreResult<size_t> prune_at(uint32_t, uint64_t) override { return size_t{0}; }
  pr::StoreResult<size_t> bound_last_n_texts() override { return size_t{0}; }
  pr::StoreResult<std::vector<pr::DeliveredRow>> delivered_rows() override { return {}; }
  pr::StoreResult<std::optional<uint64_t>> first_inserted_at_unix_ms() override { return std::nullopt; }

 private:
  std::function<Status<pr::TraceStoreError>()> insert_;
};

TEST(InsertWatched, FailuresAreReportedOnceTimeoutsNever) {
  rt::Runtime runtime;
  auto gauge = OrphanGauge::create();
  std::promise<void> release;
  auto released = release.get_future().share();
  struct Case {
    std::function<Status<pr::TraceStoreError>()> insert;
    std::chrono::nanoseconds budget;
    InsertOutcome expected;
    bool reported;
  };
  // The four outcomes in turn: stored, refused by the store, thrown, and hung past its budget.
  // Only the last one raises the shared gauge.
  const std::vector<Case> cases = {
      {[] { return Status<pr::TraceStoreError>{}; }, 10s, InsertStored{}, false},
      {[] { return Status<pr::TraceStoreError>(Err(pr::TraceStoreError::operation("disk full"))); }, 10s,
       InsertFailed{"trace store operation failed: disk full"}, true},
      {[]() -> Status<pr::TraceStoreError> { throw std::runtime_error("bad"); }, 10s,
       InsertFailed{"insert task panicked: bad"}, true},
      {[released] {
         released.wait();
         return Status<pr::TraceStoreError>{};
       },
       5ms, TimedOut{}, false},
  };
  for (const Case& c : cases) {
    log::ScopedCapture logs;
    auto store = std::make_shared<ScriptStore>(c.insert);
    auto r = runtime.block_on([&]() -> rt::Task<InsertOutcome> {
      // Named first so that the co_await operand contains no temporaries, as in insert_watched.
      auto task = insert_watched(store, pr::HistoryEntry{}, "T4", c.budget, gauge);
      co_return co_await std::move(task);
    });
    EXPECT_EQ(*r, c.expected);
    int reports = 0;
    // The timeout case logs the watchdog's own warning, so lines are matched by the insert's
    // message rather than counted in total.
    for (const auto& e : logs->events())
      if (e.message.starts_with("trace store insert failed; dictation text not persisted")) ++reports;
    EXPECT_EQ(reports, c.reported ? 1 : 0);
  }
  // Lets the hung insert finish, so its late result is dropped and the gauge returns to zero
  // before the runtime is destroyed.
  release.set_value();
  EXPECT_TRUE(eventually([&] { return gauge->value() == 0; }));
}

}  // namespace
}  // namespace dravo::hotkey
