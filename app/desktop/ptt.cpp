/*
 * Turns a push-to-talk verb into a hotkey event and queues it for the running push-to-talk. The
 * mapping depends on its arguments alone, so it can be checked without an application; delivery
 * reads the coordinator's state and trigger, takes the time and focus, maps, then sends. The
 * coordinator is only read here, never advanced.
 */
#include "app/desktop/ptt.h"

#include "app/hotkey/hotkey_state.h"
#include "core/base/log.h"
#include "core/hotkey/coordinator.h"

namespace dravo::app::desktop {

namespace {
constexpr std::string_view kTarget = "dravo_app::desktop";
namespace hk = dravo::hotkey;
}  // namespace

std::optional<hk::HotkeyEvent> ptt_event(shell::PttVerb verb, hk::CoordinatorState state,
                                         std::optional<hk::HotkeyRole> trigger, hk::Clock::time_point at,
                                         std::optional<uint64_t> focus) {
  hk::HotkeyEvent e;
  e.at = at;
  e.focus = focus;
  e.role = hk::HotkeyRole::Dictate;
  switch (verb) {
    case shell::PttVerb::Press: e.edge = hk::HotkeyEdge::Pressed; return e;
    case shell::PttVerb::Release:
      // A binding's key-up ends the hold in toggle mode too, as the hold key's release does.
      if (state != hk::CoordinatorState::Recording || !trigger) return std::nullopt;
      // The end carries the role that began the recording: one triggered as Markdown ends as
      // Markdown, not as the default Dictate.
      e.role = *trigger;
      e.edge = hk::HotkeyEdge::Ended;
      return e;
    case shell::PttVerb::Cancel:
      e.role = hk::HotkeyRole::Cancel;
      e.edge = hk::HotkeyEdge::Pressed;
      return e;
    case shell::PttVerb::Toggle:
      if (state == hk::CoordinatorState::Idle) {
        e.edge = hk::HotkeyEdge::Pressed;
        return e;
      }
      // `Ended` stops the recording in hold and toggle mode alike.
      if (state == hk::CoordinatorState::Recording && trigger) {
        e.role = *trigger;
        e.edge = hk::HotkeyEdge::Ended;
        return e;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

bool deliver_ptt(hotkey::HotkeyState* push_to_talk, shell::PttVerb verb, pipeline_runner::TextInjector* injector) {
  if (push_to_talk == nullptr) {
    log::warn(kTarget, "a push-to-talk request arrived while push-to-talk is not running",
              {{"verb", std::string(shell::ptt_verb_name(verb))}});
    return false;
  }
  // These values stand when there is no coordinator: press, cancel and toggle still give an event,
  // release gives none.
  auto state = hk::CoordinatorState::Idle;
  std::optional<hk::HotkeyRole> trigger;
  if (push_to_talk->coordinator)
    push_to_talk->coordinator->with([&](hk::Coordinator& c) {
      state = c.state();
      trigger = c.trigger();
    });
  const auto at = hk::Clock::now();
  auto event = ptt_event(verb, state, trigger, at, injector ? injector->focused_window() : std::nullopt);
  // A verb that means nothing now counts as handled: a release while Idle queues nothing and
  // returns true, which keeps false for requests that could not be delivered.
  if (!event) return true;
  if (!push_to_talk->events.try_send(*event)) {
    log::warn(kTarget, "push-to-talk's event channel did not take a request",
              {{"verb", std::string(shell::ptt_verb_name(verb))}});
    return false;
  }
  return true;
}

}  // namespace dravo::app::desktop
