#include "app/hotkey/hotkey_init.h"

#include <fmt/format.h>

#include "app/base/app_info.h"
#include "app/hotkey/startup_bindings.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/pipeline_runner/lmdb_trace_store.h"

namespace dravo::app::hotkey {
namespace {

namespace hk = dravo::hotkey;
namespace pr = pipeline_runner;

constexpr std::string_view kTarget = "dravo_app::hotkey";

// The history file, or an empty in-memory store (with the history warning) when it
// cannot be used: a failure here never stops dictation.
std::shared_ptr<pr::TraceStore> open_history(const PushToTalkEnv& env) {
  auto fall_back = [&](std::string reason) -> std::shared_ptr<pr::TraceStore> {
    set_history_store_warning(env.app.get(), reason);
    return std::make_shared<pr::InMemoryTraceStore>();
  };
  auto paths = env.resolve_paths();
  if (!paths) {
    log::error(kTarget,
               "failed to resolve app data dir; history will not persist this session -- history infrastructure "
               "carve-out, not a pipeline stage (F-86 fix batch A, ARCH-6)",
               {{"err", paths.error()}});
    return fall_back(fmt::format("couldn't resolve the app data folder: {}", paths.error()));
  }
  const std::filesystem::path& dir = paths->data_dir;
  if (auto made = create_private_dir(dir); !made) {
    log::error(kTarget,
               "failed to create app data dir; history will not persist this session (fail-open, "
               "docs/rules/architecture.md §2)",
               {{"path", dir.string()}, {"err", made.error().os_message()}});
    return fall_back(fmt::format("couldn't create the app data folder: {}", made.error().os_message()));
  }
  const std::filesystem::path file = dir / kHistoryFileName;
  auto store = pr::LmdbTraceStore::open(file);
  if (!store) {
    log::error(kTarget,
               "failed to open trace store; history will not persist this session (fail-open, "
               "docs/rules/architecture.md §2 -- dictation text is still delivered, only local history storage "
               "degrades)",
               {{"path", file.string()}, {"err", store.error().to_string()}});
    return fall_back(fmt::format("couldn't open the history file: {}", store.error().detail()));
  }
  if (const auto& moved = (*store)->moved_aside(); moved && env.notifier)
    env.notifier->emit_notification(dravo::hotkey::Notice{
        "", "Dravo: history was damaged",
        fmt::format("The history file could not be read, so a new one was started. The old file was kept at {}.",
                    moved->kept_at.string()),
        dravo::hotkey::click::kNone, "history_damaged"});
  return std::shared_ptr<pr::TraceStore>(std::move(*store));
}

// The start-up prune and text sweep, detached on the blocking pool.
void spawn_startup_prune(const PushToTalkEnv& env, std::shared_ptr<pr::TraceStore> history) {
  const uint32_t days = env.app ? env.app->config().history_retention_days : kDefaultRetentionDays;
  (void)env.runtime.spawn_blocking([history = std::move(history), days] {
    constexpr std::string_view context = "startup";
    prune_history_retention(*history, days, context);
    auto bounded = history->bound_last_n_texts();
    if (bounded) {
      log::info(kTarget, "local history text bound-to-last-N sweep complete",
                {{"bounded", *bounded}, {"context", context}});
    } else {
      log::warn(kTarget,
                "local history text bound-to-last-N sweep failed (fail-open, docs/rules/architecture.md §2); "
                "dictation history unaffected",
                {{"err", bounded.error().to_string()}, {"context", context}});
    }
  });
}

MaintenanceContext maintenance_context(const PushToTalkEnv& env, const HotkeyState& state) {
  MaintenanceContext ctx;
  ctx.app = env.app;
  ctx.history = state.history;
  ctx.asr = state.asr;
  ctx.local_cleanup = state.local_cleanup;
  ctx.meetings = env.meetings;
  ctx.sleep = env.loop_sleep;
  ctx.now = env.loop_clock;
  return ctx;
}

}  // namespace

std::string build_label() {
  const AppInfo info = AppInfo::current();
  return info.version + "+" + info.git_sha;
}

Result<std::shared_ptr<HotkeyState>, std::string> HotkeyState::init(PushToTalkEnv env) {
  // The overlay generation counter: an existing one is kept, else one at 0.
  if (!env.overlay.generation) env.overlay.generation = std::make_shared<std::atomic<uint64_t>>(0);

  // Settings, each read on its own.
  if (!env.app)
    return Err(std::string(
        "app settings unavailable (should not happen -- AppState is managed before HotkeyState::init ever runs)"));
  const AppState& app = *env.app;
  const uint32_t idle_minutes = app.config().asr_idle_unload_minutes;
  const bool telemetry_enabled = app.config().telemetry_enabled;
  const std::string telemetry_endpoint = app.config().telemetry_endpoint;
  const std::optional<std::chrono::seconds> idle = idle_period(idle_minutes);

  // The event channel and the coordinator (idle, toggle mode on).
  auto state = std::make_shared<HotkeyState>();
  auto [sender, receiver] = rt::unbounded_channel<hk::HotkeyEvent>();
  state->events = sender;
  state->coordinator = std::make_shared<hk::SharedCoordinator>(true);
  state->overlay_generation = env.overlay.generation;
  state->capture = env.capture;

  // The bindings: the dictate one is required, the others fail soft. Without
  // the desktop's global shortcuts (no display) no dictate source can start.
  if (!env.shortcuts)
    return Err(fmt::format(
        "failed to start hotkey source: {}",
        hk::HotkeyError{hk::HotkeyError::Kind::Registration, "the desktop's global shortcuts are not available"}));
  const BindingContext bindings{env.app.get(), env.shortcuts, env.hooks, env.taps, env.focus};
  state->repaste_press = env.repaste_press;
  if (auto started = start_bindings(*state, bindings, env.repaste_press); !started) return Err(started.error());

  // The engine lifecycle, and the pipeline's view of it.
  state->asr = std::make_shared<asr::AsrLifecycle>(
      env.engine_loader, idle ? std::optional<asr::AsrLifecycle::Duration>(*idle) : std::nullopt);
  state->recognition = std::make_shared<app::engines::RealAsrLifecycle>(state->asr);

  // The clean-up gateway over the secret store; the orphan gauge starts at 0.
  state->keys = env.keys;
  state->gateway = env.gateway(env.keys);
  state->orphans = dravo::OrphanGauge::create();

  // The local model server's supervisor and the lazy runtime over it.
  auto paths = env.resolve_paths();
  if (!paths)
    return Err(
        fmt::format("could not resolve the app data directory for the local model server's state: {}", paths.error()));
  state->supervisor = env.supervisor(paths->data_dir / kLocalLlmStateDir, idle, state->orphans);
  state->local_cleanup =
      std::make_shared<LazyLocalCleanupRuntime>(state->supervisor, env.launch_planner, env.runtime_builder);

  // The trace sink, and how a telemetry switch rebuilds its inner sink.
  state->build_label = hotkey::build_label();
  state->build_sink = [label = state->build_label, exporter = env.exporter, composite = env.composite](
                          bool enabled, const std::string& endpoint) {
    return build_trace_sink(enabled, endpoint, label, exporter, composite);
  };
  state->trace_sink = std::make_shared<SwappableTraceSink>(state->build_sink(telemetry_enabled, telemetry_endpoint));

  // History (fail-open), its start-up prune and the daily loop.
  state->history = open_history(env);
  spawn_startup_prune(env, state->history);
  const MaintenanceContext maintenance = maintenance_context(env, *state);
  (void)env.runtime.spawn(daily_history_prune_loop(maintenance));

  // The session's clean-up spend starts at 0; the capture sink and the prewarmer
  // are built over the shared objects.
  state->session_cost_usd->set(0.0);
  PipelineShared shared;
  shared.app = env.app;
  shared.build = state->build_label;
  shared.recognition = state->recognition;
  shared.engine = state->asr;
  shared.gateway = state->gateway;
  shared.local_cleanup = state->local_cleanup;
  shared.trace_sink = state->trace_sink;
  shared.history = state->history;
  shared.coordinator = state->coordinator;
  shared.orphans = state->orphans;
  shared.cleanup_spend = state->session_cost_usd;
  shared.keys = state->keys;
  shared.overlay = env.overlay;
  shared.notifier = env.notifier;
  shared.runtime = env.runtime;
  const CaptureServices services = env.capture_services(std::move(shared));

  // The minute loop.
  (void)env.runtime.spawn(idle_maintenance_loop(maintenance));

  // The remove-all-data flag and the keep-recording request start cleared.
  state->remove_all_data->store(false, std::memory_order_release);
  state->keep_recording->store(0, std::memory_order_release);

  // The driver thread.
  hk::DriverContext driver;
  driver.coordinator = state->coordinator;
  driver.events = std::move(receiver);
  driver.sender = sender;
  driver.prewarmer = services.prewarmer;
  driver.sink = services.sink;
  driver.recognizer = env.recognizer(state->recognition);
  driver.capture = env.capture;
  driver.remove_all_data = state->remove_all_data;
  driver.probe = state->probe;
  driver.background = state->orphans;
  driver.keep_recording = state->keep_recording;
  driver.notifier = env.notifier;
  driver.cancel_shortcut = env.cancel_shortcut;
  driver.host = env.host;
  driver.overlay = env.overlay;
  driver.runtime = env.runtime;
  auto thread = env.spawn_driver(std::move(driver));
  if (!thread) return Err(fmt::format("failed to spawn hotkey driver thread: {}", thread.error().to_string()));
  state->driver_thread.emplace(std::move(*thread));

  return state;
}

}  // namespace dravo::app::hotkey
