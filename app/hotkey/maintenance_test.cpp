/*
 * Steps the idle-maintenance loop and the daily prune loop one tick at a time, and checks the
 * hold-back signals by calling them directly. The fixture swaps the loops' sleep for a gate: a
 * loop parks there, the test lets one round through, and results are read once the loop asks to
 * sleep again. The engine, supervisor and notes fakes write into one shared step list, so order
 * across them can be compared, while the store keeps its own list of days. Log lines are captured
 * and compared by message and field. The context must be filled in before a loop is spawned.
 */
#include "app/hotkey/maintenance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/hotkey/hotkey_state.h"
#include "app/state/test_app_state.h"
#include "core/asr/lifecycle.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"
#include "core/hotkey/driver_fakes.h"

namespace dravo::app::hotkey {
namespace {

using namespace std::chrono_literals;
namespace pr = pipeline_runner;
using Clock = std::chrono::steady_clock;

// What the steps of a tick did, in order.
struct Steps {
  // Steps are added on runtime threads and taken on the test thread, so `seen` is touched only
  // under this lock.
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
  // Empties the list as it returns it, so each check sees just the steps added since the previous
  // take.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(seen, {});
  }
};

class Engine : public asr::AsrEngine {
 public:
  Engine(std::string id, std::shared_ptr<Steps> steps) : id_(std::move(id)), steps_(std::move(steps)) {}
  // Destruction is how a test sees an unload, so the step appears when the engine is really
  // released, not when an unload is merely requested.
  ~Engine() override { steps_->add("engine unloaded"); }
  std::string_view name() const override { return "fake"; }
  std::string model_id() const override { return id_; }
  asr::BackendReport backend_report() const override { return asr::BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return 1; }
  uint8_t engine_class() const override { return 1; }
  Result<asr::Transcript, asr::AsrError> transcribe(std::span<const float>) override {
    return asr::Transcript{"", {}, "fake", id_, asr::AsrBackend::Kind::Cpu};
  }

 private:
  std::string id_;
  std::shared_ptr<Steps> steps_;
};

// Plays the cleanup sidecar: it records each idle timeout it is given and reports an unload, or
// throws, as the test tells it.
class MaintenanceSupervisor : public SidecarSupervisor {
 public:
  explicit MaintenanceSupervisor(std::shared_ptr<Steps> steps) : steps_(std::move(steps)) {}
  void shutdown() override {}
  void set_idle_timeout(std::optional<std::chrono::seconds> idle) override {
    std::lock_guard lock(mu);
    timeouts.push_back(idle);
  }
  // The step is added before the throw, so a tick that faults still shows that it got here. The
  // exchange disarms the fault, which makes it hit one call only.
  bool maybe_idle_unload_at(Clock::time_point) override {
    steps_->add("server tick");
    if (throw_once.exchange(false)) throw std::runtime_error("supervisor exploded");
    return unloads.load();
  }
  std::vector<std::optional<std::chrono::seconds>> timeouts_seen() {
    std::lock_guard lock(mu);
    return timeouts;
  }
  // Atomic because the test sets these while the loop reads them on a runtime thread.
  std::atomic<bool> unloads{false};
  std::atomic<bool> throw_once{false};

 private:
  std::shared_ptr<Steps> steps_;
  std::mutex mu;
  std::vector<std::optional<std::chrono::seconds>> timeouts;
};

class Notes : public NotesRunner {
 public:
  explicit Notes(std::shared_ptr<Steps> steps) : steps_(std::move(steps)) {}
  // Returning an id stands for a resumed meeting; the loop then logs it as `meeting_id`.
  std::optional<std::string> resume_pending() override {
    steps_->add("notes resumed");
    return std::string("01MEETING");
  }

 private:
  std::shared_ptr<Steps> steps_;
};

// A store that only prunes: it records the days, or fails or throws as told.
class PruneStore : public pr::TraceStore {
 public:
  Status<pr::TraceStoreError> insert(pr::HistoryEntry) override { return {}; }
  pr::StoreResult<std::vector<pr::HistoryEntry>> recent(size_t) override { return std::vector<pr::HistoryEntry>{}; }
  pr::StoreResult<std::optional<pr::HistoryEntry>> by_id(std::string_view) override {
    return std::optional<pr::HistoryEntry>{};
  }
  // The day count is recorded before the fault and failure checks, so `days_seen` counts attempts,
  // not successes. A success reports 3 rows, which the log shows as `pruned`.
  pr::StoreResult<size_t> prune_at(uint32_t days, uint64_t) override {
    days_seen.push_back(days);
    if (throw_once.exchange(false)) throw std::runtime_error("store exploded");
    if (fail) return Err(pr::TraceStoreError::operation("disk is read-only"));
    return size_t{3};
  }
  pr::StoreResult<size_t> bound_last_n_texts() override { return size_t{0}; }
  pr::StoreResult<std::vector<pr::DeliveredRow>> delivered_rows() override { return std::vector<pr::DeliveredRow>{}; }
  pr::StoreResult<std::optional<uint64_t>> first_inserted_at_unix_ms() override { return std::optional<uint64_t>{}; }
  std::vector<uint32_t> days_seen;  // read after the tick finished
  // A plain bool is enough here: the test changes it only while the loop is parked between ticks.
  bool fail = false;
  std::atomic<bool> throw_once{false};
};

// The loops' sleeps: each waits for the test to let one tick run.
struct Ticker {
  std::mutex mu;
  std::condition_variable cv;
  // One entry for each sleep a loop asks for. Its growth is what tells the test that a round has
  // ended.
  std::vector<std::chrono::seconds> asked;
  std::pair<rt::Sender<int>, rt::Receiver<int>> gate = rt::unbounded_channel<int>();

  // Takes the pointer by value so that the coroutine frame keeps the ticker alive while it is
  // suspended. The inner block releases the mutex before the first co_await; held across it, the
  // mutex could be unlocked on another thread and `tick` could never take it.
  static rt::Task<void> sleep(std::shared_ptr<Ticker> t, std::chrono::seconds d) {
    {
      std::lock_guard lock(t->mu);
      t->asked.push_back(d);
      t->cv.notify_all();
    }
    auto next = t->gate.second.recv();
    auto got = co_await std::move(next);
    if (!got) co_await rt::sleep_for(24h);  // the test is over; its runtime cancels this
  }
  // Lets one tick run and waits until the loop sleeps again.
  bool tick() {
    // The lock is held from reading the size until the wait begins, so the loop cannot record its
    // next sleep in between and go unnoticed. The loop must already be parked, or its first sleep
    // would pass for a finished tick. With one sleep recorded, `before` is 1 and the wait ends at
    // 2; after 5 seconds without progress it returns false.
    std::unique_lock lock(mu);
    const size_t before = asked.size();
    (void)gate.first.try_send(1);
    return cv.wait_for(lock, 5s, [&] { return asked.size() > before; });
  }
  // Waits for the first sleep, which also means that whatever a loop does before sleeping is
  // finished.
  bool started() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return !asked.empty(); });
  }
};

class Loops : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = init_test_app_state(dir_.path());
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    ctx_.app = app_;
    ctx_.history = store_;
    ctx_.asr = asr_;
    ctx_.local_cleanup = std::make_shared<LazyLocalCleanupRuntime>(supervisor_, nullptr, nullptr);
    ctx_.sleep = [t = ticker_](std::chrono::seconds d) { return Ticker::sleep(t, d); };
    // The loop reads the clock through the shared pointer, so `load_engine_and_wait` can still
    // move it after the context is built. The value has no lock, so it is set before a loop
    // starts.
    ctx_.now = [now = now_] { return *now; };
  }
  void set_minutes(uint32_t minutes) {
    ASSERT_TRUE(app_->update_config([&](config::AppConfig& c) { c.asr_idle_unload_minutes = minutes; }));
  }
  // Loads an engine now (it was last used now) and sets the loop's clock `later`.
  void load_engine_and_wait(Clock::duration later) {
    // Transcribing is what loads the engine and stamps its last use. Moving the loop's clock ahead
    // then makes the engine look idle without any real waiting.
    ASSERT_TRUE(asr_->transcribe_samples("parakeet", std::vector<float>(4), {}));
    *now_ = Clock::now() + later;
  }
  // Returns with the loop parked in its first sleep, which `tick` relies on.
  void start_idle_loop() {
    (void)runtime_.spawn(idle_maintenance_loop(ctx_));
    ASSERT_TRUE(ticker_->started());
  }
  void start_daily_loop() {
    (void)runtime_.spawn(daily_history_prune_loop(ctx_));
    ASSERT_TRUE(ticker_->started());
  }
  std::vector<log::CapturedEvent> events_with(std::string_view message) { return logs_->events_with(message); }

  log::ScopedCapture logs_{log::Level::Info};
  config::testing::ScopedTestDir dir_{"dravo-loops-"};
  std::shared_ptr<AppState> app_;
  std::shared_ptr<Steps> steps_ = std::make_shared<Steps>();
  // The factory gives each engine the shared step list, so its unload lands in the same order as
  // the supervisor's and the meeting steps.
  std::shared_ptr<asr::AsrLifecycle> asr_ = std::make_shared<asr::AsrLifecycle>(
      [s = steps_](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
        return std::unique_ptr<asr::AsrEngine>(std::make_unique<Engine>(id, s));
      },
      std::nullopt);
  std::shared_ptr<MaintenanceSupervisor> supervisor_ = std::make_shared<MaintenanceSupervisor>(steps_);
  std::shared_ptr<PruneStore> store_ = std::make_shared<PruneStore>();
  std::shared_ptr<Ticker> ticker_ = std::make_shared<Ticker>();
  std::shared_ptr<Clock::time_point> now_ = std::make_shared<Clock::time_point>(Clock::now());
  MaintenanceContext ctx_;
  // Declared last and so destroyed first: the loops are gone before the fakes, the context and the
  // log capture they use.
  rt::Runtime runtime_{rt::RuntimeOptions{"loops-test", 2}};
};

// The configured period is left alone and comes out as 10 minutes, so an engine idle for 11 is
// due. The supervisor receives the same period as 10 * 60 = 600 seconds.
TEST_F(Loops, AMinuteTickUnloadsTheIdleEngineAndTheIdleServer) {
  load_engine_and_wait(11min);
  supervisor_->unloads = true;
  start_idle_loop();
  ASSERT_TRUE(ticker_->tick());

  EXPECT_EQ(ticker_->asked[0], 60s);
  // The engine step comes before the sidecar step within a tick.
  EXPECT_EQ(steps_->take(), (std::vector<std::string>{"engine unloaded", "server tick"}));
  EXPECT_FALSE(asr_->descriptor());
  auto engine = events_with("asr engine idle-unloaded");
  ASSERT_EQ(engine.size(), 1u);
  // Captured fields hold the rendered value: strings keep their quotes, numbers have none.
  EXPECT_EQ(engine[0].field("model_id"), "\"parakeet\"");
  EXPECT_NE(engine[0].field("duration_ms"), "");
  EXPECT_EQ(engine[0].field("idle_unload_minutes"), "10");
  auto server = events_with("local cleanup sidecar idle-unloaded; its memory is back");
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(server[0].field("idle_unload_minutes"), "10");
  EXPECT_EQ(supervisor_->timeouts_seen(), (std::vector<std::optional<std::chrono::seconds>>{600s}));
}

// The clock stays at 6 minutes idle throughout and only the setting changes. Against 60 minutes
// the engine stays; against 5 it goes on the very next tick, without restarting the loop. The
// supervisor is told the new period each time, 3600 and then 300 seconds.
TEST_F(Loops, TheIdlePeriodIsReadAgainOnEveryTick) {
  set_minutes(60);
  load_engine_and_wait(6min);
  start_idle_loop();
  ASSERT_TRUE(ticker_->tick());
  EXPECT_TRUE(asr_->descriptor());  // 6 minutes idle is not an hour

  set_minutes(5);
  ASSERT_TRUE(ticker_->tick());
  EXPECT_FALSE(asr_->descriptor());
  auto engine = events_with("asr engine idle-unloaded");
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_EQ(engine[0].field("idle_unload_minutes"), "5");
  EXPECT_EQ(supervisor_->timeouts_seen(), (std::vector<std::optional<std::chrono::seconds>>{3600s, 300s}));
}

// Zero switches idle unloading off instead of meaning "at once": even 1000 idle hours keep the
// engine, and the supervisor is given no timeout rather than one of 0 seconds.
TEST_F(Loops, ZeroMinutesNeverUnloadsForIdleness) {
  set_minutes(0);
  load_engine_and_wait(1000h);
  supervisor_->unloads = false;
  start_idle_loop();
  ASSERT_TRUE(ticker_->tick());
  EXPECT_TRUE(asr_->descriptor());
  EXPECT_TRUE(events_with("asr engine idle-unloaded").empty());
  EXPECT_EQ(supervisor_->timeouts_seen(), (std::vector<std::optional<std::chrono::seconds>>{std::nullopt}));
}

TEST_F(Loops, WithoutSettingsTheLoopsUseTenMinutesAndNinetyDays) {
  ctx_.app = nullptr;
  load_engine_and_wait(11min);
  start_idle_loop();
  ASSERT_TRUE(ticker_->tick());
  EXPECT_FALSE(asr_->descriptor());
  EXPECT_EQ(supervisor_->timeouts_seen(), (std::vector<std::optional<std::chrono::seconds>>{600s}));

  // The idle loop is still parked on the fixture's ticker, so the daily loop gets its own. Sharing
  // one would let either loop take the other's tick. Changing `ctx_.sleep` now affects only the
  // loop spawned below.
  auto daily = std::make_shared<Ticker>();
  ctx_.sleep = [daily](std::chrono::seconds d) { return Ticker::sleep(daily, d); };
  (void)runtime_.spawn(daily_history_prune_loop(ctx_));
  ASSERT_TRUE(daily->started());
  ASSERT_TRUE(daily->tick());
  EXPECT_EQ(store_->days_seen, std::vector<uint32_t>{90});
}

// Two faults are armed at different points: recovery throws on its first call, before the first
// sleep, and the supervisor throws in the first tick. The second tick has no faults left.
TEST_F(Loops, AFaultingStepIsLoggedAndTheNextTickRunsEveryStep) {
  bool recover_throws = true;
  ctx_.meetings.recovery_may_run = [] { return true; };
  ctx_.meetings.recover_unfinished = [s = steps_, &recover_throws] {
    s->add("recovery");
    // The exchange lets only the first call throw; later calls record their step and return.
    if (std::exchange(recover_throws, false)) throw std::runtime_error("recovery exploded");
  };
  ctx_.meetings.ensure_notes_runner = [s = steps_]() -> Result<std::shared_ptr<NotesRunner>, std::string> {
    return std::shared_ptr<NotesRunner>(std::make_shared<Notes>(s));
  };
  supervisor_->throw_once = true;
  // The recovery step runs once before the first sleep; its fault there is logged and
  // the loop goes on to sleep.
  start_idle_loop();
  // The notes step is absent because the recovery fault cut the meeting steps short, and the
  // sidecar step is absent because it does not run before the first sleep.
  EXPECT_EQ(steps_->take(), (std::vector<std::string>{"recovery"}));
  EXPECT_EQ(ticker_->asked, (std::vector<std::chrono::seconds>{60s}));

  ASSERT_TRUE(ticker_->tick());
  // The supervisor threw in this tick, yet recovery and notes still followed, so a fault in one
  // step does not end the tick.
  EXPECT_EQ(steps_->take(), (std::vector<std::string>{"server tick", "recovery", "notes resumed"}));
  auto server = events_with("local cleanup idle-unload tick panicked (fail-open); the sidecar (if any) is unaffected");
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(server[0].level, log::Level::Warn);
  EXPECT_EQ(server[0].field("join_err"), "\"panicked: supervisor exploded\"");
  // This line dates from the start-up run; recovery went through in the tick itself, so there is
  // exactly one.
  auto recovery = events_with("meeting recovery tick panicked (fail-open); the next tick tries again");
  ASSERT_EQ(recovery.size(), 1u);
  EXPECT_EQ(recovery[0].field("join_err"), "\"panicked: recovery exploded\"");
  auto resumed = events_with("meeting notes pass resumed");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].target, "dravo_app::meeting");
  EXPECT_EQ(resumed[0].field("meeting_id"), "\"01MEETING\"");

  // Drops the lines of the earlier faults, so any warning found below belongs to the second tick.
  logs_->clear();
  ASSERT_TRUE(ticker_->tick());
  EXPECT_EQ(steps_->take(), (std::vector<std::string>{"server tick", "recovery", "notes resumed"}));
  for (const auto& e : logs_->events()) EXPECT_NE(e.level, log::Level::Warn) << e.line;
}

// One loop goes through all the cases, one tick each. `recovery_may_run` guards both meeting
// steps, while a missing notes runner costs only the notes step, after recovery has run.
TEST_F(Loops, TheMeetingStepsRunOnlyWhenRecoveryMayRun) {
  struct Case {
    const char* name;
    bool may_run;
    bool ensure_fails;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"a meeting is live, or no meetings folder", false, false, {"server tick"}},
      {"recovery may run", true, false, {"server tick", "recovery", "notes resumed"}},
      {"no notes runner", true, true, {"server tick", "recovery"}},
  };
  // The loop holds its own copy of the context: its hooks read what each case sets.
  std::atomic<bool> may_run{false}, ensure_fails{false};
  ctx_.meetings.recovery_may_run = [&] { return may_run.load(); };
  ctx_.meetings.recover_unfinished = [s = steps_] { s->add("recovery"); };
  ctx_.meetings.ensure_notes_runner = [&, s = steps_]() -> Result<std::shared_ptr<NotesRunner>, std::string> {
    // The failure is returned, not thrown, so it is reported by a warning of its own and not as a
    // panicked step.
    if (ensure_fails) return Err(std::string("Meetings are not available this session."));
    return std::shared_ptr<NotesRunner>(std::make_shared<Notes>(s));
  };
  start_idle_loop();
  EXPECT_EQ(steps_->take(), std::vector<std::string>{});  // recovery may not run at start either
  for (const auto& c : cases) {
    logs_->clear();
    may_run = c.may_run;
    ensure_fails = c.ensure_fails;
    ASSERT_TRUE(ticker_->tick()) << c.name;
    EXPECT_EQ(steps_->take(), c.steps) << c.name;
    auto warned = events_with("the meeting notes pass could not be resumed");
    // Exactly one warning when the runner is unavailable. In the first case the hook would succeed
    // but is not reached, so nothing is logged.
    ASSERT_EQ(warned.size(), c.ensure_fails ? 1u : 0u) << c.name;
    if (c.ensure_fails) {
      EXPECT_EQ(warned[0].target, "dravo_app::meeting");
      EXPECT_EQ(warned[0].field("err"), "\"Meetings are not available this session.\"");
    }
  }
}

// Four ticks in a row: a success, a returned error, a throw and a success again. Each outcome has
// its own log line, and none of them stops the loop.
TEST_F(Loops, TheDailyLoopPrunesWithTheRetentionEveryDayAndSurvivesFailures) {
  ASSERT_TRUE(app_->update_config([](config::AppConfig& c) { c.history_retention_days = 30; }));
  start_daily_loop();
  // 24 * 60 * 60 = 86,400 seconds, one day.
  EXPECT_EQ(ticker_->asked[0], 86'400s);

  ASSERT_TRUE(ticker_->tick());
  auto done = events_with("history retention prune complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].field("retention_days"), "30");
  EXPECT_EQ(done[0].field("pruned"), "3");
  EXPECT_EQ(done[0].field("context"), "\"daily\"");

  store_->fail = true;
  ASSERT_TRUE(ticker_->tick());
  auto failed = events_with(
      "history retention prune failed -- history infrastructure carve-out, not a pipeline stage (F-86 fix batch A, "
      "ARCH-6); dictation history unaffected");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(failed[0].field("context"), "\"daily\"");
  EXPECT_EQ(failed[0].field("err"), "\"trace store operation failed: disk is read-only\"");

  store_->fail = false;
  // Unlike `fail`, this leaves the store by exception and so takes the loop's panic path.
  store_->throw_once = true;
  ASSERT_TRUE(ticker_->tick());
  auto panicked = events_with("daily history retention prune task panicked (fail-open); dictation history unaffected");
  ASSERT_EQ(panicked.size(), 1u);
  EXPECT_EQ(panicked[0].field("join_err"), "\"panicked: store exploded\"");

  ASSERT_TRUE(ticker_->tick());
  // The log is not cleared in this test, so the count covers the first and the fourth tick.
  EXPECT_EQ(events_with("history retention prune complete").size(), 2u);
  // Four entries for four ticks: nothing is pruned before the first sleep, and a failed prune is
  // not repeated before the next day's tick.
  EXPECT_EQ(store_->days_seen, (std::vector<uint32_t>{30, 30, 30, 30}));
}

TEST_F(Loops, TheDailyLoopSweepsMeetingAudioAfterThePruneAndSurvivesAFault) {
  // Shared pointers, because the hook is copied into the loop's context while the test goes on
  // changing and reading the same values.
  auto prunes_before_sweep = std::make_shared<std::vector<size_t>>();
  auto throw_next = std::make_shared<bool>(false);
  ctx_.meetings.sweep_audio = [store = store_, prunes_before_sweep, throw_next] {
    // Notes how many prunes had been tried when the sweep began, before any throw. A sweep that
    // ran ahead of the prune would see 0 on the first day instead of 1.
    prunes_before_sweep->push_back(store->days_seen.size());
    if (*throw_next) {
      *throw_next = false;
      throw std::runtime_error("sweep exploded");
    }
  };
  start_daily_loop();
  ASSERT_TRUE(ticker_->tick());
  *throw_next = true;
  ASSERT_TRUE(ticker_->tick());
  auto panicked = events_with("daily meeting audio retention sweep panicked");
  ASSERT_EQ(panicked.size(), 1u);
  EXPECT_EQ(panicked[0].target, "dravo_app::meeting");
  ASSERT_TRUE(ticker_->tick());
  // The second sweep threw, and the third day still pruned and swept.
  EXPECT_EQ(*prunes_before_sweep, (std::vector<size_t>{1, 2, 3}));
}

// Each signal notes its name when asked, so the list shows where the evaluation stopped. With
// capture and meeting both set, for example, "exiting" and "capture" are asked and "meeting" is
// not.
TEST(HoldBack, SignalsAreTestedInOrderAndTheFirstTrueOneWins) {
  struct Case {
    std::array<bool, 4> set;  // exiting, capture, meeting, remove-all-data
    bool hold_back;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {{false, false, false, false}, false, {"exiting", "capture", "meeting", "wipe"}},
      {{true, true, true, true}, true, {"exiting"}},
      {{false, true, true, false}, true, {"exiting", "capture"}},
      {{false, false, true, true}, true, {"exiting", "capture", "meeting"}},
      {{false, false, false, true}, true, {"exiting", "capture", "meeting", "wipe"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // Builds a signal that holds its name and value by copy but the list by reference, so it may
    // be used only within this round of the loop.
    auto signal = [&](const char* name, bool value) {
      return [&asked, name, value] {
        asked.push_back(name);
        return value;
      };
    };
    HoldBackSignals s{signal("exiting", c.set[0]), signal("capture", c.set[1]), signal("meeting", c.set[2]),
                      signal("wipe", c.set[3])};
    EXPECT_EQ(background_work_should_hold_back(s), c.hold_back);
    EXPECT_EQ(asked, c.asked);
  }
}

// Raises one source at a time and lowers it before the next, so each true result has a single
// cause.
TEST(HoldBack, TheProcessSignalsComeFromTheCaptureThePushToTalkStateAndTheMeetings) {
  auto capture = std::make_shared<dravo::hotkey::testing::FakeDictationCapture>();
  HotkeyState state;
  state.coordinator = std::make_shared<dravo::hotkey::SharedCoordinator>(true);
  bool meeting = false;
  auto signals = hold_back_signals(&state, capture, [&] { return meeting; });
  // Pinned to false so that only the sources under test decide the result.
  signals.exiting = [] { return false; };
  EXPECT_FALSE(background_work_should_hold_back(signals));

  state.remove_all_data->store(true);  // "Remove all data" with no meeting or capture
  EXPECT_TRUE(background_work_should_hold_back(signals));
  state.remove_all_data->store(false);

  meeting = true;
  EXPECT_TRUE(background_work_should_hold_back(signals));
  meeting = false;

  capture->meeting = true;
  EXPECT_TRUE(background_work_should_hold_back(signals));
  capture->meeting = false;
  capture->dictation = true;
  EXPECT_TRUE(background_work_should_hold_back(signals));
  capture->dictation = false;

  // A pressed dictate key alone is enough to hold work back. It comes last among the sources
  // because the press is never released here.
  state.coordinator->handle_event(
      {std::nullopt, Clock::now(), dravo::hotkey::HotkeyRole::Dictate, dravo::hotkey::HotkeyEdge::Pressed});
  EXPECT_TRUE(background_work_should_hold_back(signals));

  // A null state and an empty meeting hook both count as "not busy". The key is still down in
  // `state`, but these signals do not look at it.
  auto without_state = hold_back_signals(nullptr, capture, {});
  without_state.exiting = [] { return false; };
  EXPECT_FALSE(background_work_should_hold_back(without_state));
}

}  // namespace
}  // namespace dravo::app::hotkey
