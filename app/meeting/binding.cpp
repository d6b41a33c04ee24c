/*
 * Turns presses of one global chord into starting or stopping a meeting, and keeps track of which
 * chord is registered. At start-up the stored setting is validated, register_chord hands the
 * shortcut layer a closure, and that closure runs toggle_meeting. Meeting control is looked up at
 * the press, so a chord may be registered before it exists.
 */
#include "app/meeting/binding.h"

#include <fmt/format.h>

#include "app/hotkey/collisions.h"
#include "app/state/app_state.h"
#include "core/base/log.h"

namespace dravo::app::meeting {
namespace {
constexpr std::string_view kTarget = "dravo_app::meeting";
}  // namespace

void toggle_meeting(const MeetingBindingContext& ctx, dravo::hotkey::HotkeyEdge edge) {
  if (edge != dravo::hotkey::HotkeyEdge::Pressed) return;
  std::optional<std::string> err;
  auto meetings = ctx.meetings ? ctx.meetings() : nullptr;
  if (!meetings) {
    err = "Meetings are not available this session.";
  } else if (!meetings->live()) {
    auto started = meetings->start_from_shortcut();
    if (!started) {
      if (ctx.notifier) {
        ctx.notifier->emit_notification({"", "Dravo: the meeting didn't start", started.error(),
                                         dravo::hotkey::click::kMeetingsRecorder, "meeting-start-refused"});
      }
      meetings->emit_refusal(started.error());
      err = started.error();
    }
  } else {
    meetings->stop_by_user();
  }
  // A successful start and a stop leave err empty; a refusal or absent meeting control reaches the
  // log.
  if (err) log::info(kTarget, "the meeting shortcut was pressed but there is nothing to toggle", {{"err", *err}});
}

Status<std::string> MeetingBinding::register_chord(const MeetingBindingContext& ctx,
                                                   const dravo::hotkey::Chord& chord) {
  std::optional<dravo::hotkey::Chord> current = registered();
  // Registering the current chord again does nothing and does not reach the shortcut layer.
  if (current && *current == chord) return {};
  // The old chord goes before the new one is tried: moving from KeyN to a refused KeyP leaves
  // neither registered.
  if (current) (void)ctx.shortcuts->unregister_chord(*current);
  (void)ctx.shortcuts->unregister_chord(chord);
  // The closure owns a copy of the context, so later changes to the caller's context do not reach
  // it.
  auto done =
      ctx.shortcuts->register_chord(chord, [ctx](dravo::hotkey::HotkeyEdge edge) { toggle_meeting(ctx, edge); });
  if (!done) {
    std::lock_guard lock(mu_);
    chord_.reset();  // the previous chord was unregistered above
    return Err(fmt::format("That shortcut could not be registered: {}", done.error()));
  }
  std::lock_guard lock(mu_);
  chord_ = chord;
  return {};
}

void MeetingBinding::register_persisted(const MeetingBindingContext& ctx) {
  if (!ctx.app) return;
  auto chord = hotkey::parse_and_validate_meeting_shortcut(ctx.app->meeting_shortcut(), *ctx.app);
  if (!chord) {
    log::warn(kTarget, "the stored meeting shortcut could not be used; meetings can still be started from the tray",
              {{"err", chord.error()}});
    return;
  }
  if (auto done = register_chord(ctx, *chord); !done) {
    log::warn(kTarget, "the meeting shortcut is not registered this session; the tray item still starts a meeting",
              {{"err", done.error()}});
  }
}

std::optional<dravo::hotkey::Chord> MeetingBinding::registered() const {
  std::lock_guard lock(mu_);
  return chord_;
}

}  // namespace dravo::app::meeting
