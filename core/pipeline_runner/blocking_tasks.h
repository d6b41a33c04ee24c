// Small pieces of pipeline work handed to tasks of their own so that the capture sink
// and the pipeline never wait on blocking work: the history inserts of failed
// dictations, the history insert body, the reap of an unneeded live session, the
// outcome builders the recognition join gives its watchdog, the placement copy and the
// global-shortcut edge callback. Everything shared is held with shared ownership.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/base/channel.h"
#include "core/base/orphan_gauge.h"
#include "core/base/runtime.h"
#include "core/pipeline_runner/history_store.h"
#include "core/pipeline_runner/recognition_join.h"

namespace dravo::pipeline_runner {

inline constexpr std::chrono::milliseconds kFailedInsertBudget{5000};

// Outcome builders: each takes the message the watchdog produced.
FastPathOutcome failed_without_identity(const std::string& model_id, uint64_t audio_ms, std::string message);
FastPathOutcome failed_with_lifecycle(AsrLifecycle& lifecycle, const std::string& model_id, uint64_t audio_ms,
                                      std::string message);
FastPathOutcome empty_result(const std::string& model_id, asr::EngineDescriptor descriptor, uint64_t audio_ms,
                             uint64_t recognition_ms);

// The recogniser's placement as the trace records it, every field copied.
ModelPlacement copy_placement(const asr::ModelPlacement& placement);

// The history insert body: the store's insert, its result unchanged.
Status<TraceStoreError> history_insert_body(HistoryEntry entry, TraceStore& store);

// The watched insert of the dictation-control side (5 s budget, its own error logging).
using InsertWatched = std::function<rt::Task<void>(std::shared_ptr<TraceStore>, HistoryEntry, std::string trace_id,
                                                   std::chrono::milliseconds budget)>;
// Shows a notice: trace id, title, body, click action (255 none), kind label.
using NoticePoster =
    std::function<void(const std::string&, std::string_view, std::string_view, uint8_t, std::string_view)>;

inline constexpr std::string_view kDictationFailedTitle = "Dravo: dictation failed";
inline constexpr std::string_view kDictationFailedBody =
    "Your dictation couldn't be completed and was not delivered. Try again, or report a bug in Settings \u203a About "
    "if this keeps happening.";

// Detached: inserts the entry and drops the result.
void spawn_failed_capture_insert(HistoryEntry entry, std::shared_ptr<TraceStore> store, std::string trace_id,
                                 InsertWatched insert);
// Detached: inserts the entry, drops the result, then posts the dictation-failed notice.
void spawn_settings_unavailable_insert(HistoryEntry entry, std::shared_ptr<TraceStore> store, std::string trace_id,
                                       InsertWatched insert, NoticePoster notice);

// Raises the gauge, queues `reap` of the session on the blocking pool (lowering the gauge
// when it ends) and returns without waiting.
void spawn_session_reap(FastPath session, std::shared_ptr<OrphanGauge> gauge, std::function<void(FastPath)> reap,
                        rt::Handle runtime);

// Global-shortcut edge: the monotonic instant, the binding id and the shortcut state.
enum class ShortcutState : uint8_t { Pressed, Released };
struct HotkeyEdge {
  rt::Clock::time_point at;
  uint8_t binding = 0;
  ShortcutState state = ShortcutState::Pressed;
};
// The callback sends an edge stamped now; a closed channel is ignored.
std::function<void(ShortcutState)> shortcut_edge_callback(
    rt::Sender<HotkeyEdge> edges, uint8_t binding, std::function<rt::Clock::time_point()> clock = rt::Clock::now);
// The one-shot form: sends one edge, then drops its sender.
std::function<void(ShortcutState)> shortcut_edge_callback_once(
    rt::Sender<HotkeyEdge> edges, uint8_t binding, std::function<rt::Clock::time_point()> clock = rt::Clock::now);

}  // namespace dravo::pipeline_runner
