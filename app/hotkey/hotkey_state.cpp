/*
 * Carries out the operations other code calls on a running push-to-talk state: exchanging the
 * trace sink, stopping local clean-up and preparing for an update. The free functions take plain
 * pointers and return early on null, so callers need no check of their own.
 */
#include "app/hotkey/hotkey_state.h"

#include <fmt/format.h>

#include "app/state/app_state.h"

namespace dravo::app::hotkey {

void HotkeyState::swap_trace_sink(bool telemetry_enabled, const std::string& endpoint) {
  std::shared_ptr<TraceSink> next = build_sink(telemetry_enabled, endpoint);  // outside any lock
  trace_sink->replace_inner(std::move(next));
}

void HotkeyState::shutdown_local_cleanup() {
  if (!local_cleanup) return;
  local_cleanup->supervisor()->shutdown();
  // Taking the runtime empties the slot, so its own supervisor is stopped once, while a repeated
  // call reaches just the shared one.
  if (std::shared_ptr<SidecarCleanupRuntime> built = local_cleanup->take()) built->supervisor().shutdown();
}

bool HotkeyState::hold_to_talk_binding_active() const {
  return hold_source.with([&](const std::optional<std::shared_ptr<HotkeySource>>& source) {
    // The flag starts out true, so it proves nothing until a non-null source is stored.
    return source.has_value() && *source && hold_alive->load(std::memory_order_acquire);
  });
}

bool record_usage_signal(const HotkeyState* state, const pipeline_runner::UsageSignalRecord& signal) {
  if (!state) return false;
  std::shared_ptr<SwappableTraceSink> sink = state->trace_sink;
  sink->record_usage(signal);
  return true;
}

void prepare_for_update(HotkeyState* state, std::chrono::nanoseconds budget) {
  if (!state) return;
  // Runs before the deadline is computed, so the budget covers the drain alone. The drain's task
  // shares ownership of the sink, which keeps it alive past a timed-out wait.
  state->shutdown_local_cleanup();
  // The drain runs on the blocking pool; past the budget the update goes on without it.
  auto drain = rt::Runtime::shared().handle().spawn_blocking([sink = state->trace_sink] { sink->drain(); });
  (void)drain.join_until(std::chrono::steady_clock::now() + budget);
}

void set_history_store_warning(AppState* app, const std::string& reason) {
  if (!app) return;
  app->set_history_store_warning(fmt::format(
      "Dictation history isn't being saved this session ({}). Your dictated text still pastes normally.", reason));
}

}  // namespace dravo::app::hotkey
