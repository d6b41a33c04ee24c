// The dictation-side notice task: a notice about one dictation (or meeting) handed to
// the desktop notice layer on the blocking pool, so callers on latency-critical paths
// never wait for the desktop. Every outcome ends in a log line, target
// "dravo_app::hotkey", naming the notice's kind and `trace_id`:
//   - shown: nothing more;
//   - no notification server (the bus answers ServiceUnknown): notices are not
//     supported here; a debug line "skipped the {kind} notification", nothing counted;
//   - any other failure: NOTIFICATION_EMIT_FAILURES grows by 1 and a warn line
//     "failed to show the {kind} notification" carries `err`.
// A reachable notification server counts as authorised, so there is never a
// permission to ask for. Safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/runtime.h"
#include "notice/notifier.h"

namespace dravo::app::hotkey {

// Dictation-side notices that could not be shown during this run; only ever grows.
extern std::atomic<uint64_t> NOTIFICATION_EMIT_FAILURES;

struct DictationNotice {
  std::string trace_id;  // may be empty
  std::string title;
  std::string body;
  std::optional<uint8_t> target_page;  // the page a click opens; none: no click action
  std::string kind;                    // a short fixed word for the log ("capture-stalled")
};

// Starts the notice task, detached, on the blocking pool and returns at once. `layer`
// null: skipped (debug).
void emit_notification(std::shared_ptr<notice::Notifier> layer, const rt::Handle& runtime, DictationNotice notice);

// The notice task's body: shows the notice (blocking) and logs and counts its outcome.
void show_dictation_notice(notice::Notifier& layer, const DictationNotice& notice);

}  // namespace dravo::app::hotkey
