/*
 * Runs `HotkeyState::init` over fakes for the shortcuts, key taps, capture, recogniser and
 * overlay, but with the application's own factories for the gateway, telemetry and local model
 * server. The fixture's `env()` gathers the inputs; a test changes the settings or one input,
 * calls init, then checks the returned state, the fakes' records and the captured log. Some
 * callbacks write what init passed them into fixture members, so the fixture must outlive their
 * use. Settings must be changed before init for a test to see their effect.
 */
#include "app/hotkey/hotkey_init.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/services/local_server.h"
#include "app/services/factories.h"
#include "app/state/test_app_state.h"
#include "core/base/log_capture.h"
#include "core/config/memory_key_store.h"
#include "core/config/test_files.h"
#include "core/hotkey/driver_fakes.h"
#include "core/hotkey/test_fakes.h"
#include "core/hotkey/x11/fake_global_shortcuts.h"
#include "core/hotkey/x11/fake_key_tap.h"
#include "core/pipeline_runner/lmdb_trace_store.h"

namespace dravo::app::hotkey {
namespace {

using namespace std::chrono_literals;
namespace hk = dravo::hotkey;
namespace pr = pipeline_runner;
using hk::testing::FakeDictationCapture;

// Dereferences the parse result unchecked, so pass only text that is a valid shortcut.
hk::Chord chord(std::string_view text) { return *hk::parse_shortcut(text); }

// The loops' sleeps: recorded, and never over while the test runs.
struct Parked {
  std::mutex mu;
  std::vector<std::chrono::seconds> asked;
  // The record is taken by value, so the coroutine's frame keeps it alive for as long as the task
  // is parked.
  static rt::Task<void> sleep(std::shared_ptr<Parked> p, std::chrono::seconds d) {
    {
      // The inner block frees the mutex before the task suspends. Held across the `co_await`, it
      // would block `get()` for the whole sleep.
      std::lock_guard lock(p->mu);
      p->asked.push_back(d);
    }
    co_await rt::sleep_for(24h);
  }
  // Returns a copy, so a test can sort and compare it while loops may still be adding entries.
  std::vector<std::chrono::seconds> get() {
    std::lock_guard lock(mu);
    return asked;
  }
};

// The arguments of one call to the supervisor factory. The gauge is kept as a pointer so a test
// can check that it is the very object the state holds.
struct SupervisorCall {
  std::filesystem::path state_dir;
  std::optional<std::chrono::seconds> idle;
  std::shared_ptr<dravo::OrphanGauge> orphans;
};

// Polls every millisecond for up to five seconds and gives false on timeout, so callers must
// assert the result. The condition runs many times on the calling thread and should only read.
bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Member order matters. `root_` and `data_` are initialised from the members above them, `logs_`
// comes first so that it captures everything after it, and `runtime_` comes last so that it is
// destroyed before the fakes its tasks may use.
class InitTest : public ::testing::Test {
 public:
  // A fatal assertion here makes GoogleTest skip the test body, so tests can use `app_` without
  // checking it.
  void SetUp() override {
    auto app = init_test_app_state(root_);
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
  }
  // A failed assertion leaves only this helper, not the test that called it; the test is still
  // marked as failed.
  void configure(const std::function<void(config::AppConfig&)>& change) { ASSERT_TRUE(app_->update_config(change)); }

  // Copies the fixture's pointers as they are at the time of the call. A test that replaces a
  // fake, such as `shortcuts_`, must do so before calling this, or init gets the old one.
  PushToTalkEnv env() {
    PushToTalkEnv e;
    e.app = app_;
    e.resolve_paths = [data = data_] { return Result<AppPaths, std::string>(AppPaths{data / "logs", data}); };
    e.shortcuts = shortcuts_;
    e.taps = taps_->factory();
    // Loading always fails, so no test needs model files; dictation still works because the
    // recogniser is the fake given below.
    e.engine_loader = [](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
      return Err(asr::AsrError(asr::AsrError::Kind::ModelNotFound, id));
    };
    e.keys = keys_;
    e.gateway = services::make_cleanup_gateway;
    // Records the arguments, then builds the supervisor with the application's own factory, so the
    // state holds a `LocalServerSupervisor` as it does outside tests.
    e.supervisor = [this](const std::filesystem::path& dir, std::optional<std::chrono::seconds> idle,
                          std::shared_ptr<dravo::OrphanGauge> orphans) {
      supervisor_calls_.push_back({dir, idle, orphans});
      return services::make_local_supervisor(dir, idle, orphans);
    };
    e.launch_planner = services::make_launch_planner();
    e.runtime_builder = services::make_runtime_builder();
    e.exporter = services::make_telemetry_exporter();
    e.composite = services::make_composite_sink();
    e.capture_services = [this](PipelineShared in) {
      // The kept copy shares ownership of what init built, so those objects can outlive the state
      // until the next init or the end of the test.
      inputs_ = in;
      return CaptureServices{sink_, prewarmer_};
    };
    e.capture = capture_;
    e.recognizer = [this](std::shared_ptr<app::engines::RealAsrLifecycle> lifecycle) {
      recognizer_lifecycle_ = lifecycle;
      return std::shared_ptr<hk::LiveRecognizer>(recognizer_);
    };
    e.notifier = notifier_;
    e.cancel_shortcut = cancel_;
    e.host = host_;
    // The null counter leaves init to make its own, and the empty wait callback returns at once
    // instead of spending real time.
    e.overlay = hk::OverlayContext{ui_, nullptr, [](std::chrono::nanoseconds) {}};
    // Both background loops report to the same record, which is how a test can count them.
    e.loop_sleep = [p = parked_](std::chrono::seconds d) { return Parked::sleep(p, d); };
    e.runtime = runtime_.handle();
    return e;
  }
  std::vector<log::CapturedEvent> events_with(std::string_view message) { return logs_->events_with(message); }

  log::ScopedCapture logs_{log::Level::Info};
  config::testing::ScopedTestDir dir_{"dravo-ptt-init-"};
  std::filesystem::path root_ = dir_.path();
  std::filesystem::path data_ = root_ / "data";
  std::shared_ptr<AppState> app_;
  std::shared_ptr<hk::FakeGlobalShortcuts> shortcuts_ = std::make_shared<hk::FakeGlobalShortcuts>();
  std::shared_ptr<hk::FakeKeyTapControl> taps_ = hk::FakeKeyTapControl::create();
  std::shared_ptr<config::KeyStore> keys_ = std::make_shared<config::MemoryKeyStore>();
  std::shared_ptr<hk::testing::FakeSink> sink_ = std::make_shared<hk::testing::FakeSink>();
  std::shared_ptr<hk::testing::FakePrewarmer> prewarmer_ = std::make_shared<hk::testing::FakePrewarmer>();
  std::shared_ptr<FakeDictationCapture> capture_ = std::make_shared<FakeDictationCapture>();
  std::shared_ptr<hk::testing::FakeRecognizer> recognizer_ = std::make_shared<hk::testing::FakeRecognizer>();
  std::shared_ptr<hk::testing::FakeNotifier> notifier_ = std::make_shared<hk::testing::FakeNotifier>();
  std::shared_ptr<hk::testing::FakeCancelShortcut> cancel_ = std::make_shared<hk::testing::FakeCancelShortcut>();
  std::shared_ptr<hk::testing::FakeHost> host_ = std::make_shared<hk::testing::FakeHost>();
  std::shared_ptr<hk::testing::FakeUi> ui_ = std::make_shared<hk::testing::FakeUi>();
  std::shared_ptr<Parked> parked_ = std::make_shared<Parked>();
  std::vector<SupervisorCall> supervisor_calls_;
  // Empty until init asks for the capture services, so a test asserts it before reading through
  // it.
  std::optional<PipelineShared> inputs_;
  std::shared_ptr<app::engines::RealAsrLifecycle> recognizer_lifecycle_;
  rt::Runtime runtime_{rt::RuntimeOptions{"ptt-init-test", 2}};
};

// Follows one dictation from key press to sink, then checks the wiring and the start-up work on
// the history. The settings are left as the test application state gives them.
TEST_F(InitTest, StartsTheDriverOverTheSharedObjects) {
  auto state = HotkeyState::init(env());
  ASSERT_TRUE(state) << state.error();
  HotkeyState& s = **state;

  // The overlay counter made for the shell starts at 0 unless the shell had one.
  ASSERT_TRUE(s.overlay_generation);
  EXPECT_EQ(s.overlay_generation->load(), 0u);

  // The dictate chord is registered; a press of it starts a capture, a second press
  // (toggle mode) stops it and the capture reaches the sink.
  ASSERT_TRUE(shortcuts_->press(chord("super+shift+Space")));
  // The driver handles the press on its own thread, so the start has to be waited for.
  ASSERT_TRUE(wait_until([&] { return capture_->starts.load() == 1; }));
  // These two events go straight into the driver's queue, past the shortcut source: a release to
  // end the first press, then the second press that stops the capture.
  ASSERT_TRUE(s.events.try_send({std::nullopt, hk::Clock::now(), hk::HotkeyRole::Dictate, hk::HotkeyEdge::Released}));
  ASSERT_TRUE(s.events.try_send({std::nullopt, hk::Clock::now(), hk::HotkeyRole::Dictate, hk::HotkeyEdge::Pressed}));
  ASSERT_TRUE(sink_->records.wait_for(1));
  // Read once the record has arrived: a count still at 1 shows that the second press ended the
  // capture and did not start another.
  EXPECT_EQ(capture_->starts.load(), 1);
  EXPECT_EQ(sink_->records.items()[0].model_id, "parakeet-tdt-0.6b-v3-int8-prs");

  // What the pipeline and the recogniser were built over is what the state holds.
  ASSERT_TRUE(inputs_);
  // Comparing shared pointers compares addresses, so a separate object with equal contents would
  // fail these checks.
  EXPECT_EQ(inputs_->app, app_);
  EXPECT_EQ(inputs_->build, build_label());
  EXPECT_EQ(inputs_->recognition, s.recognition);
  EXPECT_EQ(inputs_->engine, s.asr);
  EXPECT_EQ(inputs_->gateway, s.gateway);
  EXPECT_EQ(inputs_->local_cleanup, s.local_cleanup);
  EXPECT_EQ(inputs_->trace_sink, s.trace_sink);
  EXPECT_EQ(inputs_->history, s.history);
  EXPECT_EQ(inputs_->coordinator, s.coordinator);
  EXPECT_EQ(inputs_->orphans, s.orphans);
  EXPECT_EQ(inputs_->cleanup_spend, s.session_cost_usd);
  EXPECT_EQ(s.session_cost_usd->get(), 0.0);
  EXPECT_EQ(inputs_->keys, keys_);
  EXPECT_EQ(inputs_->notifier, notifier_);
  EXPECT_EQ(inputs_->overlay.generation, s.overlay_generation);
  EXPECT_EQ(recognizer_lifecycle_, s.recognition);
  EXPECT_EQ(s.recognition->lifecycle(), s.asr);
  EXPECT_EQ(s.local_cleanup->supervisor(), s.supervisor);
  EXPECT_TRUE(s.driver_thread);

  // The supervisor keeps its state in "local-llm" under the data folder and counts
  // its orphans on the shared gauge.
  ASSERT_EQ(supervisor_calls_.size(), 1u);
  EXPECT_EQ(supervisor_calls_[0].state_dir, data_ / "local-llm");
  EXPECT_EQ(supervisor_calls_[0].idle, std::optional<std::chrono::seconds>(600s));
  EXPECT_EQ(supervisor_calls_[0].orphans, s.orphans);

  // The history file is open, pruned once at start-up, and both loops wait for their tick.
  EXPECT_TRUE(dynamic_cast<pr::LmdbTraceStore*>(s.history.get()));
  EXPECT_TRUE(std::filesystem::exists(data_ / "history.redb"));
  // Only the sweep's message is waited for. The prune's message is read right after with no wait,
  // so start-up must log the prune before the sweep.
  ASSERT_TRUE(wait_until([&] { return !events_with("local history text bound-to-last-N sweep complete").empty(); }));
  auto pruned = events_with("history retention prune complete");
  ASSERT_EQ(pruned.size(), 1u);
  EXPECT_EQ(pruned[0].field("retention_days"), "90");
  // Captured text fields keep their quotation marks, hence the escaped ones here; the number above
  // has none.
  EXPECT_EQ(pruned[0].field("context"), "\"startup\"");
  EXPECT_EQ(events_with("local history text bound-to-last-N sweep complete")[0].field("context"), "\"startup\"");
  ASSERT_TRUE(wait_until([&] { return parked_->get().size() == 2; }));
  auto asked = parked_->get();
  // The loops may park in either order, so the periods are sorted: 60 s is one minute and 86,400 s
  // is one day.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::chrono::seconds>{60s, 86'400s}));
  EXPECT_FALSE(app_->history_store_warning());
}

// The configured re-paste chord is registered with the handler the application gives,
// which the state keeps for a later rebind; a default start (telemetry on, no endpoint)
// logs no error.
TEST_F(InitTest, TheRePasteChordRunsTheApplicationsHandler) {
  configure([](config::AppConfig& c) {
    c.repaste_shortcut = "super+shift+KeyR";
    // Telemetry switched on with an empty endpoint must count as an ordinary start, which the
    // error check at the end of the test confirms.
    c.telemetry_enabled = true;
    c.telemetry_endpoint = "";
  });
  // Declared before the environment and the state because the handler refers to it, so it must
  // outlive both.
  int presses = 0;
  PushToTalkEnv e = env();
  e.repaste_press = [&presses] { ++presses; };
  auto state = HotkeyState::init(std::move(e));
  ASSERT_TRUE(state) << state.error();
  // The state stores the chord's display form, which may order the modifiers differently from the
  // setting, so the expected text goes through `display()` too.
  EXPECT_EQ((*state)->repaste_chord.get(), std::optional<std::string>(chord("super+shift+KeyR").display()));
  ASSERT_TRUE(shortcuts_->press(chord("super+shift+KeyR")));
  ASSERT_TRUE(shortcuts_->release(chord("super+shift+KeyR")));
  // Read without waiting, so the handler must have run inside `press()`.
  EXPECT_EQ(presses, 1);  // the release does nothing
  ASSERT_TRUE((*state)->repaste_press);
  (*state)->repaste_press();
  EXPECT_EQ(presses, 2);
  for (const auto& ev : logs_->events()) EXPECT_NE(ev.level, log::Level::Error) << ev.message;
}

TEST_F(InitTest, AGivenOverlayCounterIsKept) {
  auto e = env();
  // Starting at 7 tells a kept counter from a new one, which would start at 0, and shows that init
  // does not reset it.
  auto counter = std::make_shared<std::atomic<uint64_t>>(7);
  e.overlay.generation = counter;
  auto state = HotkeyState::init(std::move(e));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->overlay_generation, counter);
  EXPECT_EQ(counter->load(), 7u);
}

// Each case breaks one input and expects the full error text. As no state is returned, init itself
// has to undo any registration it made.
TEST_F(InitTest, FatalFailuresGiveTheirTextAndReleaseWhatWasBuilt) {
  struct Case {
    const char* name;
    std::function<void(PushToTalkEnv&, InitTest&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no settings state", [](PushToTalkEnv& e, InitTest&) { e.app = nullptr; },
       "app settings unavailable (should not happen -- AppState is managed before HotkeyState::init ever runs)"},
      {"the dictate source cannot start",
       [](PushToTalkEnv&, InitTest& t) { t.shortcuts_->refuse(chord("super+shift+Space"), "the chord is taken"); },
       "failed to start hotkey source: hotkey registration failed: the chord is taken"},
      {"the data folder is unresolved",
       [](PushToTalkEnv& e, InitTest&) {
         // This fails on the first request for the folder, the one for the server's state, and so
         // is fatal. A failure only on history's later request is not, as the history test below
         // shows.
         e.resolve_paths = [] { return Result<AppPaths, std::string>(Err(std::string("HOME is not set"))); };
       },
       "could not resolve the app data directory for the local model server's state: HOME is not set"},
      {"the driver thread is not spawned",
       [](PushToTalkEnv& e, InitTest&) {
         // The context is taken by value, so it is destroyed when the refused spawn returns.
         e.spawn_driver = [](hk::DriverContext) -> Result<rt::JoinHandle<void>, Error> {
           return Err(Error{"Resource temporarily unavailable"});
         };
       },
       "failed to spawn hotkey driver thread: Resource temporarily unavailable"},
      {"no global shortcuts (no display)", [](PushToTalkEnv& e, InitTest&) { e.shortcuts = nullptr; },
       "failed to start hotkey source: hotkey registration failed: the desktop's global shortcuts are not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case keeps a refused chord from carrying over. It is replaced before
    // `env()` so that the case's change and init act on the same object.
    shortcuts_ = std::make_shared<hk::FakeGlobalShortcuts>();
    auto e = env();
    c.change(e, *this);
    auto state = HotkeyState::init(std::move(e));
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), c.error);
    EXPECT_FALSE(shortcuts_->registered(chord("super+shift+Space")));  // nothing stays registered
  }
}

// A bad secondary binding, or an unusable dictate setting, must cost exactly one warning and leave
// dictation working.
TEST_F(InitTest, SecondaryBindingsFailSoftAndDictationStillStarts) {
  struct Case {
    const char* name;
    std::function<void(config::AppConfig&)> settings;
    // Matched as a prefix of the logged message.
    std::string warning;
    // Empty means the field is not compared for that case.
    std::string err;
  };
  const Case cases[] = {
      {"an invalid dictate shortcut", [](config::AppConfig& c) { c.dictate_shortcut = ""; },
       "configured dictate_shortcut is not a valid tier-0/win-tier1 chord", ""},
      {"a clean-to-Markdown chord equal to the dictate chord",
       [](config::AppConfig& c) {
         c.markdown_enabled = true;
         c.markdown_shortcut = "super+shift+Space";
       },
       "the clean-to-Markdown binding could not be registered",
       "\"shift+super+Space is the dictation shortcut. Change it in Dictation › Settings.\""},
      {"a hold-to-talk key that cannot be registered",
       [](config::AppConfig& c) { c.hold_to_talk_key = config::HoldToTalkKey::Fn; },
       "the hold-to-talk key binding could not be registered", ""},
  };
  // Settings persist in `app_` between cases, so each case starts again from this snapshot.
  const config::AppConfig initial = app_->config();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure([&](config::AppConfig& cfg) {
      cfg = initial;
      // Cleared so that a hold-to-talk key in the starting settings cannot add a warning of its
      // own; the last case then sets one.
      cfg.hold_to_talk_key = std::nullopt;
    });
    configure(c.settings);
    // Cleared after the settings changes, so the warnings counted below come from init.
    logs_->clear();
    shortcuts_ = std::make_shared<hk::FakeGlobalShortcuts>();
    auto state = HotkeyState::init(env());
    ASSERT_TRUE(state) << state.error();
    // This holds for the empty dictate shortcut as well: the chord registered is then the default
    // one.
    EXPECT_TRUE(shortcuts_->registered(chord("super+shift+Space")));
    EXPECT_FALSE((*state)->markdown_source.get());
    EXPECT_FALSE((*state)->hold_to_talk_binding_active());
    std::vector<log::CapturedEvent> warns;
    for (auto& ev : logs_->events())
      if (ev.level == log::Level::Warn) warns.push_back(ev);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_TRUE(warns[0].message.starts_with(c.warning)) << warns[0].message;
    if (!c.err.empty()) {
      EXPECT_EQ(warns[0].field("err"), c.err);
    }
  }
  // Reads what the last case left behind, so the hold-to-talk case must stay last. Only the start
  // of the message is compared, as a reason follows in the bracket.
  auto warning = app_->push_to_talk_warning_full();
  EXPECT_EQ(warning.kind, 1);
  ASSERT_TRUE(warning.message);
  EXPECT_TRUE(warning.message->starts_with("The hold-to-talk key (Fn) could not be registered (")) << *warning.message;
}

// Losing the history file must not stop dictation: init succeeds with an in-memory store, logs one
// error and leaves a warning for the user.
TEST_F(InitTest, AHistoryFileThatCannotBeUsedFallsBackToMemory) {
  struct Case {
    const char* name;
    std::function<void(PushToTalkEnv&, const std::filesystem::path& base)> change;
    std::string error;
    std::string reason;
  };
  const Case cases[] = {
      {"the folder is unresolved",
       [](PushToTalkEnv& e, const std::filesystem::path& base) {
         // The local model server's state resolves the folder first; history asks again.
         e.resolve_paths = [base, calls = std::make_shared<int>(0)]() -> Result<AppPaths, std::string> {
           // The count is shared because copies of a `std::function` copy its captures, and
           // separate counts would each start at 0. The first call sees 0 and gives the paths; the
           // second sees 1 and fails, which is history's request.
           if ((*calls)++ == 0) return AppPaths{base / "logs", base / "data"};
           return Err(std::string("no data home"));
         };
       },
       "failed to resolve app data dir; history will not persist this session -- history infrastructure carve-out, "
       "not a pipeline stage (F-86 fix batch A, ARCH-6)",
       "couldn't resolve the app data folder: no data home"},
      {"the folder cannot be created",
       [](PushToTalkEnv& e, const std::filesystem::path& base) {
         // A folder cannot be made beneath a regular file, so creating `plain-file/data` fails
         // with "Not a directory", error 20 on Linux.
         std::ofstream(base / "plain-file") << "x";
         e.resolve_paths = [base] {
           return Result<AppPaths, std::string>(AppPaths{base, base / "plain-file" / "data"});
         };
       },
       "failed to create app data dir; history will not persist this session (fail-open, docs/rules/architecture.md "
       "§2)",
       "couldn't create the app data folder: Not a directory (os error 20)"},
      {"the file cannot be opened",
       [](PushToTalkEnv& e, const std::filesystem::path& base) {
         // A directory stands where the history file belongs, so the data folder itself is usable
         // and only the open fails, with "Is a directory", error 21 on Linux.
         std::filesystem::create_directories(base / "data" / "history.redb");
         e.resolve_paths = [base] { return Result<AppPaths, std::string>(AppPaths{base, base / "data"}); };
       },
       "failed to open trace store; history will not persist this session (fail-open, docs/rules/architecture.md §2 "
       "-- dictation text is still delivered, only local history storage degrades)",
       "couldn't open the history file: Is a directory (os error 21)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder (`case0`, `case1`, `case2`), so the obstacles one sets up
    // cannot affect the next.
    const std::filesystem::path base = root_ / ("case" + std::to_string(n++));
    std::filesystem::create_directories(base);
    // The warning lives on `app_`, which outlasts the loop; left in place, it could stand in for
    // one that init failed to set.
    app_->set_history_store_warning(std::nullopt);
    logs_->clear();
    auto e = env();
    c.change(e, base);
    auto state = HotkeyState::init(std::move(e));
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(dynamic_cast<pr::InMemoryTraceStore*>((*state)->history.get()));
    auto errors = events_with(c.error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, log::Level::Error);
    EXPECT_EQ(errors[0].target, "dravo_app::hotkey");
    // The optional is compared with the whole sentence, so a missing warning fails as well as a
    // wrong one.
    EXPECT_EQ(app_->history_store_warning(), "Dictation history isn't being saved this session (" + c.reason +
                                                 "). Your dictated text still pastes normally.");
  }
}

TEST_F(InitTest, TheIdlePeriodGoesToTheEngineAndTheServer) {
  // Zero minutes means no idle period at all, not an immediate unload; 10 minutes gives 600 s and
  // 60 gives 3600 s.
  const std::pair<uint32_t, std::optional<std::chrono::seconds>> cases[] = {{0, std::nullopt}, {10, 600s}, {60, 3600s}};
  for (const auto& [minutes, idle] : cases) {
    configure([m = minutes](config::AppConfig& c) { c.asr_idle_unload_minutes = m; });
    // Cleared so that the size check below counts this case's init alone.
    supervisor_calls_.clear();
    shortcuts_ = std::make_shared<hk::FakeGlobalShortcuts>();
    auto state = HotkeyState::init(env());
    ASSERT_TRUE(state) << state.error();
    // The engine has its own duration type, so the seconds are converted only when there is a
    // period; two empty optionals compare equal.
    std::optional<asr::AsrLifecycle::Duration> engine_idle;
    if (idle) engine_idle = *idle;
    EXPECT_EQ((*state)->asr->idle_timeout(), engine_idle) << minutes;
    ASSERT_EQ(supervisor_calls_.size(), 1u);
    EXPECT_EQ(supervisor_calls_[0].idle, idle) << minutes;
  }
}

TEST_F(InitTest, AnUnknownLocalModelIsMissingAndTheGatewayChecksItsProvider) {
  auto state = HotkeyState::init(env());
  ASSERT_TRUE(state) << state.error();
  auto planned = (*state)->local_cleanup->get_or_build("qwen-small");
  // An unknown model is reported when its runtime is asked for, not at init, which has already
  // succeeded.
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error(), "model_missing");

  auto reply = runtime_.block_on((*state)->gateway->cleanup("some text", llm::CleanupRequest{}));
  // There are two results to check: the outer one says whether the task ran to its end, the inner
  // one is the gateway's answer.
  ASSERT_TRUE(reply);
  ASSERT_FALSE(*reply);
  // The default request names no provider address, so the gateway rejects it as a configuration
  // error.
  EXPECT_EQ(reply->error().to_string(), "invalid llm gateway configuration: provider.base_url must not be empty");
  // `content_free()` gives only the kind of error, without the detail that `to_string()` carries.
  EXPECT_EQ(reply->error().content_free(), "config");
}

}  // namespace
}  // namespace dravo::app::hotkey
