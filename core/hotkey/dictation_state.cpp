/*
 * Turns dictation stages into JSON events for the web views and decides when the overlay appears
 * and goes away. Showing and scheduling a hide both advance one shared generation number; a
 * watchdog thread remembers the number it was given and gives up if it has changed by the time it
 * wakes. Levels take a separate path, on a thread that forwards them until their channel ends.
 */
#include "core/hotkey/dictation_state.h"

#include <thread>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/thread.h"

namespace dravo::hotkey {

namespace {
constexpr std::string_view kTarget = "dravo_app::hotkey";
}

// The stage's value is the index into the table, so the names must stay in the order of the enum
// and a new stage needs a name at the same position.
std::string_view to_string(DictationStage stage) {
  static constexpr std::string_view kNames[] = {"idle",      "recording",    "transcribing", "cleaning",
                                                "delivered", "on_clipboard", "failed",       "no_speech",
                                                "meeting",   "hold_declined"};
  return kNames[static_cast<size_t>(stage)];
}

std::string_view to_string(NoSoundReason reason) { return reason == NoSoundReason::Silence ? "silence" : "no_signal"; }

std::string DictationStatePayload::to_json() const {
  json::Writer w;
  w.begin_object().key("stage").value(to_string(stage));
  // Only the keys that belong to the stage are written. A start time set on a Delivered payload,
  // for example, does not reach the JSON.
  switch (stage) {
    case DictationStage::Recording:
      w.key("startedAtMs").value(started_at_ms).key("trigger").value(to_string(trigger));
      if (no_sound) {
        w.key("noSound").begin_object();
        w.key("reason").value(to_string(no_sound->reason)).key("deadlineMs").value(no_sound->deadline_ms);
        w.key("epoch").value(no_sound->epoch).key("canClick").value(no_sound->can_click);
        w.end_object();
      }
      break;
    case DictationStage::Transcribing:
    case DictationStage::Cleaning:
    case DictationStage::Meeting: w.key("startedAtMs").value(started_at_ms); break;
    case DictationStage::Failed: w.key("rawKept").value(raw_kept); break;
    default: break;
  }
  w.end_object();
  return w.text();
}

std::string level_tick_json(const LevelMessage& level) {
  json::Writer w;
  w.begin_object().key("peakDbfs").value(level.peak_dbfs).key("rmsDbfs").value(level.rms_dbfs);
  w.key("isSilent").value(level.silent).end_object();
  return w.text();
}

Sleeper real_sleeper() {
  return [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };  // resumes after a signal
}

void emit_dictation_state(DictationUi& ui, const DictationStatePayload& payload) {
  // Set on each emission and before the event goes out, so any stage other than a recording with a
  // clickable alert also turns clicks off again.
  ui.set_overlay_takes_clicks(payload.stage == DictationStage::Recording && payload.no_sound &&
                              payload.no_sound->can_click);
  if (auto r = ui.emit("dictation-state", payload.to_json()); !r)
    log::warn(kTarget, "failed to emit dictation-state event", {{"event", "dictation-state"}, {"err", r.error()}});
}

void show_overlay_and_emit(const OverlayContext& ctx, const DictationStatePayload& payload) {
  // Advanced before the overlay is shown, so a watchdog that wakes later finds a different number
  // and leaves the overlay up.
  ctx.generation->fetch_add(1);
  ctx.ui->show_overlay();
  emit_dictation_state(*ctx.ui, payload);
}

std::chrono::milliseconds hide_delay(DictationStage stage) {
  const bool lingering =
      stage == DictationStage::OnClipboard || stage == DictationStage::Failed || stage == DictationStage::NoSpeech;
  // Stages the user may need to read stay longer: Failed gets 1220 ms, Delivered 620 ms.
  return std::chrono::milliseconds(lingering ? 1220 : 620);
}

// Emits the final stage at once on the calling thread; only the wait and the hide run on the
// watchdog's thread, which works on its own copy of the context.
void spawn_overlay_hide_watchdog_with(const OverlayContext& ctx, const DictationStatePayload& payload,
                                      std::function<void()> hide) {
  emit_dictation_state(*ctx.ui, payload);
  // fetch_add returns the old value: a generation of 4 becomes 5 and `mine` is 5. A show during
  // the wait makes it 6, and the thread ends without hiding.
  const uint64_t mine = ctx.generation->fetch_add(1) + 1;
  auto spawned = spawn_thread("dravo-overlay-hide-watchdog", [ctx, hide, mine, delay = hide_delay(payload.stage)] {
    ctx.sleep(delay);
    if (ctx.generation->load() != mine) return;
    // Returning here skips both the hide and the idle event, so the bar stays up with the declined
    // hold on it.
    if (ctx.declined_hold && ctx.declined_hold->load(std::memory_order_acquire)) {
      emit_dictation_state(*ctx.ui, DictationStatePayload::of(DictationStage::HoldDeclined));
      return;
    }
    hide();
    emit_dictation_state(*ctx.ui, DictationStatePayload::idle());
  });
  if (!spawned) {
    log::error(kTarget,
               "failed to spawn the overlay hide-watchdog thread; force-hiding immediately instead of risking an "
               "always-on-top overlay that never comes down (fail-open, docs/rules/architecture.md §2 -- this skips "
               "this one dictation's exit choreography)",
               {{"err", spawned.error().to_string()}});
    hide();
  }
}

// The hide callback shares ownership of the windows' interface, so it is still valid when the
// delay is over.
void spawn_overlay_hide_watchdog(const OverlayContext& ctx, const DictationStatePayload& payload) {
  std::shared_ptr<DictationUi> ui = ctx.ui;
  spawn_overlay_hide_watchdog_with(ctx, payload, [ui] { ui->hide_overlay(); });
}

void spawn_level_tick_forwarder(std::shared_ptr<DictationUi> ui, rt::Receiver<LevelMessage> levels) {
  // The thread's lambda shares ownership of the receiver, which therefore outlives this call.
  auto rx = std::make_shared<rt::Receiver<LevelMessage>>(std::move(levels));
  auto spawned = spawn_thread("dravo-capture-level-forward", [ui, rx] {
    while (auto level = rx->recv_blocking()) (void)ui->emit("capture-level-tick", level_tick_json(*level));
  });
  if (!spawned)
    log::warn(kTarget,
              "failed to spawn the capture-level-tick forwarder thread; the capture bar's EQ will not animate this "
              "recording (the recording itself is unaffected)",
              {{"err", spawned.error().to_string()}});
}

}  // namespace dravo::hotkey
