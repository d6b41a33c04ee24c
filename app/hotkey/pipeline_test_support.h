// Stand-ins for everything a dictation run reaches (recogniser, clean-up providers,
// local runtime, injector, trace sink, history store, windows and notices), and a rig
// that wires them into a `PipelineShared` over a real settings state in a temporary
// folder. Used by the pipeline's tests and its benchmark; free of test-framework code.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/hotkey/pipeline.h"
#include "app/state/test_app_state.h"
#include "core/asr/lifecycle.h"
#include "core/base/thread.h"
#include "core/config/memory_key_store.h"
#include "core/hotkey/driver_fakes.h"
#include "core/hotkey/test_fakes.h"
#include "core/pipeline_runner/cleanup_fakes.h"
#include "core/pipeline_runner/history_test_support.h"
#include "core/pipeline_runner/segmentation_fakes.h"

namespace dravo::app::hotkey::testing {

namespace hk = dravo::hotkey;
namespace pr = dravo::pipeline_runner;

// Holds whoever passes it until the test opens it; counts who arrived.
class Gate {
 public:
  // Counts the arrival before blocking and wakes all waiters, because wait_arrived() sleeps on the
  // same condition variable as the callers held here. Once the gate is open the predicate is true
  // at once, so later callers are counted and go straight through.
  void pass() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Opening is permanent: nothing sets `open_` back, so a second hold needs a new Gate.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // False when fewer than `n` arrivals were counted within five seconds, so a stuck run fails its
  // test instead of hanging it. The count is cumulative: after one arrival, waiting with n = 1
  // returns at once, and waiting for the next one takes n = 2.
  bool wait_arrived(int n = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_ >= n; });
  }
  ~Gate() { open(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

// Records every delivery; answers `outcome`, optionally after the clipboard write and
// a gate, or throws.
class FakeInjector final : public pr::TextInjector {
 public:
  struct Call {
    std::string text;
    pr::PasteCombo combo;
  };
  // Passes a throwaway progress record, so both entry points record, wait and throw in the same
  // way; the flags set in it are lost when this returns.
  pr::InjectionOutcome inject(std::string_view text, pr::PasteCombo combo) override {
    pr::DeliveryProgress unread;
    return inject_with_progress(text, combo, unread);
  }
  pr::InjectionOutcome inject_with_progress(std::string_view text, pr::PasteCombo combo,
                                            pr::DeliveryProgress& progress) override {
    {
      // The call is stored before the delivery can wait or throw, so a held or failed one still
      // shows up in calls_made(). The lock ends with this block: kept across the gate, it would
      // block calls_made() for as long as the delivery is held.
      std::lock_guard lock(mu);
      calls.push_back({std::string(text), combo});
    }
    // Set before the gate, so whoever watches `progress` can see the clipboard as written while
    // the keystroke is still held back.
    if (writes_clipboard) progress.clipboard_written.store(true, std::memory_order_release);
    if (gate) gate->pass();
    // Read after the gate, so a test can hold the delivery, let the caller give up on it, then
    // open the gate and check that the flag was seen here.
    saw_abandoned = progress.abandoned.load(std::memory_order_acquire);
    // A throwing delivery ends here: `on_keystroke` isn't called and nothing reaches `done`, so a
    // test that waits on `done` would wait for nothing.
    if (throws) throw std::runtime_error("injector exploded");
    if (on_keystroke) on_keystroke();
    done.push(true);
    return outcome;
  }
  std::vector<Call> calls_made() {
    std::lock_guard lock(mu);
    return calls;
  }

  // The settings from here to `on_keystroke` are read without `mu`, which guards `calls` alone, so
  // set them before the run starts.
  pr::InjectionOutcome outcome{pr::InjectionOutcome::Pasted{}};
  bool writes_clipboard = true;
  bool throws = false;
  std::shared_ptr<Gate> gate;
  std::function<void()> on_keystroke;
  std::atomic<bool> saw_abandoned{false};
  hk::testing::Inbox<bool> done;
  std::mutex mu;
  std::vector<Call> calls;
};

// Keeps dictation traces and the rendered text of usage signals, and drops the other kinds of
// record. `throws` affects record() alone and is checked before the push, so a trace that failed
// is not in `traces`.
class RecordingTraceSink final : public pr::TraceSink {
 public:
  void record(pr::DictationTrace trace) override {
    if (throws) throw std::runtime_error("sink exploded");
    traces.push(std::move(trace));
  }
  void record_meeting(const pr::MeetingTraceRecord&) override {}
  void record_meeting_notes(const pr::MeetingNotesRecord&) override {}
  void record_crash(const pr::CrashRecord&) override {}
  void record_calendar(const pr::CalendarSignalRecord&) override {}
  void record_usage(const pr::UsageSignalRecord& signal) override { usages.push(signal.debug_rendering()); }
  void record_speed_check(const pr::SpeedCheckRecord&) override {}

  std::atomic<bool> throws{false};
  hk::testing::Inbox<pr::DictationTrace> traces;
  hk::testing::Inbox<std::string> usages;
};

// The in-memory store, with an insert that can fail or wait at a gate.
class TestStore final : public pr::TraceStore {
 public:
  // The attempt is counted first, so `insert_calls` includes inserts that are still waiting or
  // that fail. `inserted` is pushed after the in-memory insert has returned, so a test woken by it
  // can look the entry up without racing the insert.
  Status<pr::TraceStoreError> insert(pr::HistoryEntry entry) override {
    ++insert_calls;
    if (gate) gate->pass();
    // Read after the gate, so a test may hold an insert and decide only then whether it fails. A
    // failed insert stores nothing and pushes nothing to `inserted`.
    if (fails) return Err(pr::TraceStoreError::operation("disk full"));
    auto stored = memory.insert(std::move(entry));
    inserted.push(true);
    return stored;
  }
  pr::StoreResult<std::vector<pr::HistoryEntry>> recent(size_t limit) override { return memory.recent(limit); }
  pr::StoreResult<std::optional<pr::HistoryEntry>> by_id(std::string_view id) override { return memory.by_id(id); }
  pr::StoreResult<size_t> prune_at(uint32_t days, uint64_t now) override { return memory.prune_at(days, now); }
  pr::StoreResult<size_t> bound_last_n_texts() override { return memory.bound_last_n_texts(); }
  pr::StoreResult<std::vector<pr::DeliveredRow>> delivered_rows() override { return memory.delivered_rows(); }
  pr::StoreResult<std::optional<uint64_t>> first_inserted_at_unix_ms() override {
    return memory.first_inserted_at_unix_ms();
  }
  // Folds a failed lookup and an unknown id into nullopt; a test that must tell them apart calls
  // by_id().
  std::optional<pr::HistoryEntry> only(std::string_view id) {
    auto found = memory.by_id(id);
    return found ? *found : std::nullopt;
  }

  // Public, so tests can add or read rows without passing the gate, the failure switch or the
  // counter.
  pr::InMemoryTraceStore memory;
  std::atomic<bool> fails{false};
  std::shared_ptr<Gate> gate;
  std::atomic<int> insert_calls{0};
  hk::testing::Inbox<bool> inserted;
};

// There is no process to stop, so shutdown() does nothing; the lazy runtime and FakeSidecarRuntime
// just need a supervisor to hold.
class FakeSupervisor final : public SidecarSupervisor {
 public:
  void shutdown() override {}
};

// A built local runtime over the scripted local runtime of the clean-up tests.
class FakeSidecarRuntime final : public SidecarCleanupRuntime {
 public:
  explicit FakeSidecarRuntime(std::shared_ptr<SidecarSupervisor> supervisor) : supervisor_(std::move(supervisor)) {}
  rt::Task<Result<pr::CleanupReply, pr::LocalRuntimeFailure>> cleanup(std::string text,
                                                                      pr::LocalCleanupRequest request) override {
    return inner.cleanup(std::move(text), std::move(request));
  }
  pr::LocalRuntimeStatus status() const override { return inner.status(); }
  std::optional<pr::ModelPlacement> placement() const override { return inner.placement(); }
  // `model_id` is filled in by the rig's launch callback from the plan, so this reports the model
  // of the latest launch. The second value is fixed.
  CleanupRuntimeStatus runtime_status() const override { return {model_id, "cpu"}; }
  SidecarSupervisor& supervisor() override { return *supervisor_; }
  // Answers with whatever `ready` holds when the body runs, without waiting, so a test scripts a
  // failed start by setting that field.
  rt::Task<Status<pr::LocalRuntimeFailure>> ensure_ready() override {
    ++ready_calls;
    co_return ready;
  }

  pr::FakeLocalRuntime inner;
  std::string model_id;
  Status<pr::LocalRuntimeFailure> ready;
  std::atomic<int> ready_calls{0};

 private:
  std::shared_ptr<SidecarSupervisor> supervisor_;
};

// Used by both recognised() and record(), so the model an outcome names is the one the capture was
// made for unless a test changes either.
inline constexpr std::string_view kModel = "model-a";

// Every neighbour of a run, wired together. Notices of all three channels (the
// pipeline's poster, the failure notifier, the delivery notices) land in `notices`.
class NoPresses final : public InputActivity {
 public:
  std::optional<Clock::time_point> last_press() const override { return std::nullopt; }
};

// The callbacks given to the lazy runtime, the engine lifecycle and the paste check capture
// `this`, so the rig has to stay where it was built and outlive the runs made from it.
struct PipelineRig {
  // Throws when the settings state can't be made, as no test could go on without it. Clean-up
  // starts as Off, so a test that wants a provider or the local runtime turns it on through
  // configure().
  PipelineRig() {
    auto state = init_test_app_state(folder.path());
    if (!state) throw std::runtime_error(state.error());
    app = std::shared_ptr<AppState>(std::move(*state));
    configure([](config::AppConfig& c) { c.cleanup_mode = config::CleanupMode::Off; });
    // A launch has two steps. The planner notes the model id and may then refuse with
    // `plan_error`, so `planned` lists refused requests too. The launcher starts nothing: it hands
    // back the same `local` each time, so its scripted replies and counters carry over from one
    // launch to the next.
    lazy = std::make_shared<LazyLocalCleanupRuntime>(
        supervisor,
        [this](const std::string& model_id) -> Result<LaunchPlan, std::string> {
          {
            std::lock_guard lock(mu);
            planned.push_back(model_id);
          }
          if (plan_error) return Err(*plan_error);
          return LaunchPlan{model_id, std::nullopt};
        },
        [this](const LaunchPlan& plan, const std::shared_ptr<SidecarSupervisor>&) {
          local->model_id = plan.model_id;
          return std::shared_ptr<SidecarCleanupRuntime>(local);
        });
  }

  // Turns a refused change into an exception, so a test can't run on with settings it did not get.
  void configure(const std::function<void(config::AppConfig&)>& change) {
    if (auto done = app->update_config(change); !done) throw std::runtime_error(done.error());
  }

  // Reads the rig's fields at the time of the call, so overrides and budgets must be set before
  // it, or before run(), which calls it. The fakes are passed as shared pointers: what they record
  // adds up over several runs.
  PipelineShared shared() {
    PipelineShared s;
    s.app = app;
    s.build = "test-build";
    s.recognition = recognition;
    s.engine = engine;
    s.gateway = gateway_override ? gateway_override : std::shared_ptr<pr::LlmGateway>(gateway);
    s.local_cleanup = lazy;
    s.trace_sink = sink;
    s.history = store;
    s.coordinator = coordinator;
    s.injector = injector_override ? injector_override : std::shared_ptr<pr::TextInjector>(injector);
    s.orphans = orphans;
    s.cleanup_spend = spend;
    s.keys = keys;
    // The overlay's messages go to `ui`, where stages() reads them. The last argument takes a
    // duration and returns at once, so a wait made through it costs a test no time.
    s.overlay = hk::OverlayContext{ui, std::make_shared<std::atomic<uint64_t>>(0), [](std::chrono::nanoseconds) {}};
    s.notifier = notices;
    // Captures the notifier by value rather than `this`, so the poster does not depend on the
    // rig's lifetime. The views are copied into strings, since they need only last for the call.
    s.post_notice = [n = notices](const std::string& id, std::string_view title, std::string_view body, uint8_t click,
                                  std::string_view kind) {
      n->emit_notification({id, std::string(title), std::string(body), click, std::string(kind)});
    };
    s.delivery.notifier = notices;
    s.delivery.record_paste_check = [this](const DeliveryOutcome& o, uint64_t) {
      // Locked because the check may be reported from a runtime worker while the test's own thread
      // uses the rig.
      std::lock_guard lock(mu);
      paste_checks.push_back(o);
    };
    s.runtime = runtime.handle();
    s.budgets = budgets;
    s.typed_tail = typed_tail;
    s.input_activity = input_activity;
    return s;
  }

  // A live segmentation consumer that has already finished with `result`.
  pr::FastPath segmented(pr::SegmentationResult result) {
    // The thread only returns the prepared result, so joining it gives `result` with no
    // segmentation done. The lambda is mutable so that it can move the result out, which means its
    // body is good for one run.
    auto thread = spawn_thread("dravo-segmentation", [r = std::move(result)]() mutable { return std::move(r); });
    if (!thread) throw std::runtime_error("could not start the consumer thread");
    return pr::FastPathSegmentation{std::move(*thread), dropped};
  }
  static pr::SegmentationOutcome recognised(std::string text, uint64_t segments = 1) {
    return {std::move(text), {}, pr::EngineIdentity{std::string(kModel), "fake", asr::AsrBackend()}, segments, 40, {}};
  }

  // Length follows from the count at 16000 samples a second: the default 32000 is 2 s, and 8000
  // would be half a second. Only the fields below are set; levels and device facts stay the same
  // whatever the count.
  static hk::Recording recording(uint64_t samples = 32000) {
    hk::Recording rec;
    rec.device_name = "USB Mic";
    rec.sample_count = samples;
    rec.sample_rate_hz = 16000;
    rec.peak_dbfs = -3.5;
    rec.rms_dbfs = -20.25;
    rec.report = pr::CaptureReport{};
    rec.device = hk::InputDeviceFacts{2, true, false, true, pr::InputTransport::Usb};
    return rec;
  }
  static hk::CaptureOutcome completed(uint64_t samples = 32000) { return {hk::CaptureRecorded{recording(samples)}}; }

  // A completed 2 s capture carrying `fast_path`.
  hk::CaptureRecord record(std::optional<pr::FastPath> fast_path, hk::CaptureOutcome outcome = completed()) {
    hk::CaptureRecord r;
    // Fixed, so a second record from the same rig carries the same id unless the test changes it.
    r.trace_id = "trace-1";
    r.outcome = std::move(outcome);
    // Asked of `r.outcome`, because the parameter `outcome` has just been moved from.
    r.input_device_name = r.outcome.input_device_name();
    r.fast_path = std::move(fast_path);
    r.hotkey_to_start_ms = 12;
    r.trigger = hk::UiTrigger::Hold;
    r.engine_choice = 1;
    r.model_id = std::string(kModel);
    return r;
  }
  // Puts the coordinator where a released key leaves it.
  void to_processing() {
    // Sends a real press and then its end instead of setting a state, so the coordinator gets
    // there by its own transitions; the order of the two matters.
    coordinator->handle_event({std::nullopt, hk::Clock::now(), hk::HotkeyRole::Dictate, hk::HotkeyEdge::Pressed});
    coordinator->handle_event({std::nullopt, hk::Clock::now(), hk::HotkeyRole::Dictate, hk::HotkeyEdge::Ended});
  }

  // One run from a completed (or device-lost) capture, awaited to its end.
  void run(hk::CaptureRecord r, bool device_lost = false) {
    hk::Recording rec;
    // The recording is copied out here because `r` is moved into the run below. An outcome of any
    // other kind leaves `rec` empty. `device_lost` is not derived from the outcome, so a caller
    // passing a CaptureDeviceLost sets it as well.
    if (auto* done = std::get_if<hk::CaptureRecorded>(&r.outcome.v)) rec = done->recording;
    if (auto* lost = std::get_if<hk::CaptureDeviceLost>(&r.outcome.v)) rec = lost->partial;
    to_processing();
    PipelineRun state = make_pipeline_run(shared(), *app, std::move(r), std::move(rec), device_lost, rt::Clock::now());
    auto task = run_dictation(std::move(state));
    runtime.block_on(std::move(task));
  }

  // The "dictation-state" payloads other than "idle" (which hide watchdogs send later).
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    // Compares the whole text, so an idle payload with a further field or other spacing would stay
    // in the list.
    for (const auto& p : ui->payloads("dictation-state"))
      if (p != R"({"stage":"idle"})") out.push_back(p);
    return out;
  }

  // Declared first, so it exists before the constructor opens the settings state in it and is
  // destroyed after the other members.
  pr::testing::TempDir folder;
  // Shared by the rig's runs, as by the application's.
  std::shared_ptr<TypedTail> typed_tail = std::make_shared<TypedTail>();
  // A desktop that shows every press, and where the user pressed none.
  std::shared_ptr<InputActivity> input_activity = std::make_shared<NoPresses>();
  // Guards `planned`, `paste_checks` and `engine_loads`, which callbacks append to. `plan_error`
  // is read without it, so set that before the run.
  std::mutex mu;
  std::vector<std::string> planned;
  std::vector<DeliveryOutcome> paste_checks;
  std::optional<std::string> plan_error;
  std::shared_ptr<AppState> app;
  std::shared_ptr<pr::testing::ScriptedLifecycle> recognition = std::make_shared<pr::testing::ScriptedLifecycle>();
  std::vector<std::string> engine_loads;
  // Notes the requested id and then refuses each load, so no model file is needed and
  // `engine_loads` shows whether a run tried to load one.
  std::shared_ptr<asr::AsrLifecycle> engine = std::make_shared<asr::AsrLifecycle>(
      [this](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
        std::lock_guard lock(mu);
        engine_loads.push_back(id);
        return Err(asr::AsrError(asr::AsrError::Kind::ModelNotFound, id));
      },
      std::nullopt);
  std::shared_ptr<pr::FakeLlmGateway> gateway = std::make_shared<pr::FakeLlmGateway>();
  std::shared_ptr<pr::LlmGateway> gateway_override;  // used instead of `gateway` when set
  std::shared_ptr<FakeSupervisor> supervisor = std::make_shared<FakeSupervisor>();
  // Has to stay below `supervisor`: members are initialised in declaration order, and this one
  // takes that pointer.
  std::shared_ptr<FakeSidecarRuntime> local = std::make_shared<FakeSidecarRuntime>(supervisor);
  std::shared_ptr<LazyLocalCleanupRuntime> lazy;
  std::shared_ptr<RecordingTraceSink> sink = std::make_shared<RecordingTraceSink>();
  std::shared_ptr<TestStore> store = std::make_shared<TestStore>();
  std::shared_ptr<hk::SharedCoordinator> coordinator = std::make_shared<hk::SharedCoordinator>(false);
  std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>();
  std::shared_ptr<pr::TextInjector> injector_override;  // used instead of `injector` when set
  std::shared_ptr<dravo::OrphanGauge> orphans = dravo::OrphanGauge::create();
  std::shared_ptr<Locked<double>> spend = std::make_shared<Locked<double>>();
  std::shared_ptr<config::MemoryKeyStore> keys = std::make_shared<config::MemoryKeyStore>();
  std::shared_ptr<hk::testing::FakeUi> ui = std::make_shared<hk::testing::FakeUi>();
  std::shared_ptr<hk::testing::FakeNotifier> notices = std::make_shared<hk::testing::FakeNotifier>();
  std::shared_ptr<std::atomic<uint64_t>> dropped = std::make_shared<std::atomic<uint64_t>>(0);
  StageBudgets budgets;
  // Declared last, so it stops (and lets go of running work) before the fakes go.
  rt::Runtime runtime{rt::RuntimeOptions{.name = "pipeline-test", .worker_threads = 2}};
};

}  // namespace dravo::app::hotkey::testing
