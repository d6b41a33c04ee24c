/*
 * Builds recognition outcomes and starts detached work for history inserts, session reaping and
 * shortcut edges. The spawning functions move their arguments into the task, so callers keep no
 * duty towards it and get no result back. The failed-capture insert is the settings-unavailable
 * one without a notice, so both share one task body.
 */
#include "core/pipeline_runner/blocking_tasks.h"

namespace dravo::pipeline_runner {

FastPathOutcome failed_without_identity(const std::string& model_id, uint64_t audio_ms, std::string message) {
  return FastPathFailed{AsrFailureModelOnly{std::move(message), model_id, audio_ms}, false};
}

// `asr_failure_outcome` chooses between a failure that names the engine and one that carries only
// the model id; the trailing `false` is `timed_out`.
FastPathOutcome failed_with_lifecycle(AsrLifecycle& lifecycle, const std::string& model_id, uint64_t audio_ms,
                                      std::string message) {
  return FastPathFailed{asr_failure_outcome(lifecycle, model_id, std::move(message), audio_ms), false};
}

FastPathOutcome empty_result(const std::string& model_id, asr::EngineDescriptor descriptor, uint64_t audio_ms,
                             uint64_t recognition_ms) {
  return FastPathEmpty{model_id, std::move(descriptor), audio_ms, recognition_ms};
}

ModelPlacement copy_placement(const asr::ModelPlacement& p) { return p; }

Status<TraceStoreError> history_insert_body(HistoryEntry entry, TraceStore& store) {
  return store.insert(std::move(entry));
}

void spawn_failed_capture_insert(HistoryEntry entry, std::shared_ptr<TraceStore> store, std::string trace_id,
                                 InsertWatched insert) {
  // The null poster is what suppresses the notice; the task tests it before calling.
  spawn_settings_unavailable_insert(std::move(entry), std::move(store), std::move(trace_id), std::move(insert),
                                    nullptr);
}

void spawn_settings_unavailable_insert(HistoryEntry entry, std::shared_ptr<TraceStore> store, std::string trace_id,
                                       InsertWatched insert, NoticePoster notice) {
  (void)rt::spawn([entry = std::move(entry), store = std::move(store), trace_id = std::move(trace_id),
                   insert = std::move(insert), notice = std::move(notice)]() mutable -> rt::Task<void> {
    // `trace_id` is copied here, not moved, because the notice still needs it after the insert.
    auto task = insert(std::move(store), std::move(entry), trace_id, kFailedInsertBudget);
    // Waiting here keeps the order: the notice is posted only once the insert has ended.
    co_await std::move(task);
    if (notice) notice(trace_id, kDictationFailedTitle, kDictationFailedBody, 1, "dictation-failure");
  });
}

void spawn_session_reap(FastPath session, std::shared_ptr<OrphanGauge> gauge, std::function<void(FastPath)> reap,
                        rt::Handle runtime) {
  // Raised before queueing, so the session is already counted when this function returns, even if
  // the pool has not started the reap.
  gauge->raise();
  (void)runtime.spawn_blocking([session = std::move(session), gauge, reap = std::move(reap)]() mutable {
    reap(std::move(session));
    gauge->lower();
  });
}

// The clock is read when the callback fires, not when it is made. The result of `try_send` is
// discarded, so the caller is not told of an edge that could not be sent.
std::function<void(ShortcutState)> shortcut_edge_callback(rt::Sender<HotkeyEdge> edges, uint8_t binding,
                                                          std::function<rt::Clock::time_point()> clock) {
  return [edges = std::move(edges), binding, clock = std::move(clock)](ShortcutState state) {
    (void)edges.try_send(HotkeyEdge{clock(), binding, state});
  };
}

std::function<void(ShortcutState)> shortcut_edge_callback_once(rt::Sender<HotkeyEdge> edges, uint8_t binding,
                                                               std::function<rt::Clock::time_point()> clock) {
  // `std::function` may copy the callback; the shared slot makes all copies use up the same single
  // shot. It also lets the non-mutable lambda clear the sender.
  auto slot = std::make_shared<std::optional<rt::Sender<HotkeyEdge>>>(std::move(edges));
  return [slot, binding, clock = std::move(clock)](ShortcutState state) {
    if (!*slot) return;
    (void)(*slot)->try_send(HotkeyEdge{clock(), binding, state});
    // Cleared whether or not the send succeeded, so a failed attempt also uses up the shot.
    slot->reset();
  };
}

}  // namespace dravo::pipeline_runner
