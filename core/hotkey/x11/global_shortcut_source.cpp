/*
 * Connects registered chords to the hotkey event channel. GlobalShortcutSource forwards both edges
 * of one chord under its role between `start` and `stop`; the cancel functions do the same for
 * Escape, but pass on presses only. Handlers carry their own copy of the sender, so they do not
 * refer back to the object or call that registered them.
 */
#include "core/hotkey/x11/global_shortcut_source.h"

#include "core/base/log.h"

namespace dravo::hotkey {
namespace {

// The time is taken here, as the handler runs. A failed send is dropped silently.
void send_now(const EventSender& events, HotkeyRole role, HotkeyEdge edge,
              std::optional<uint64_t> focus = std::nullopt) {
  (void)events.try_send(HotkeyEvent{std::nullopt, Clock::now(), role, edge, focus});
}

}  // namespace

GlobalShortcutSource::GlobalShortcutSource(std::shared_ptr<GlobalShortcuts> shortcuts, Chord chord, HotkeyRole role,
                                           EventSender events)
    : shortcuts_(std::move(shortcuts)), chord_(chord), role_(role), events_(std::move(events)) {}

GlobalShortcutSource::~GlobalShortcutSource() { stop(); }

Status<HotkeyError> GlobalShortcutSource::start() {
  (void)shortcuts_->unregister_chord(chord_);
  auto registered = shortcuts_->register_chord_with_focus(
      chord_, [events = events_, role = role_](HotkeyEdge edge, std::optional<uint64_t> focus) {
        send_now(events, role, edge, focus);
      });
  if (!registered) return Err(HotkeyError{HotkeyError::Kind::Registration, registered.error()});
  // Set only on success: after a first start that was refused, `stop` leaves the chord alone.
  registered_ = true;
  return {};
}

void GlobalShortcutSource::stop() {
  // Makes a repeated stop do nothing, such as the destructor's after an explicit one.
  if (!registered_) return;
  registered_ = false;
  (void)shortcuts_->unregister_chord(chord_);
}

std::vector<Chord> cancel_chords(std::optional<config::HoldToTalkKey> hold_key) {
  std::vector<Chord> chords{escape_chord()};
  // An empty `hold_key` equals neither value, which leaves bare Escape alone.
  if (hold_key == config::HoldToTalkKey::RightCtrl) chords.push_back(Chord{kModControl, escape_chord().key});
  if (hold_key == config::HoldToTalkKey::RightAlt) chords.push_back(Chord{kModAlt, escape_chord().key});
  return chords;
}

void register_cancel_shortcut(GlobalShortcuts& shortcuts, EventSender events, std::string_view trace_id,
                              const AppHooks& app, std::optional<config::HoldToTalkKey> hold_key) {
  bool refused = false;
  for (const Chord& chord : cancel_chords(hold_key)) {
    auto registered = shortcuts.register_chord(chord, [events](HotkeyEdge edge) {
      if (edge == HotkeyEdge::Pressed) send_now(events, HotkeyRole::Cancel, HotkeyEdge::Pressed);
    });
    // One refusal does not end the loop: each is logged, but the user gets a single notice for all
    // of them.
    if (registered) continue;
    refused = true;
    log::warn("dravo_app::hotkey", "failed to register cancel (Escape) shortcut", {{"err", registered.error()}});
  }
  if (refused && app.notify)
    app.notify(Notice{.trace_id = std::string(trace_id),
                      .title = "Dravo: cancel unavailable",
                      .body = "Escape won't cancel this recording. Another app may be using it.",
                      .code = "cancel-unavailable"});
}

// Needs the `hold_key` used at registration: if RightCtrl is left out here, control+Escape stays
// registered.
void unregister_cancel_shortcut(GlobalShortcuts& shortcuts, std::optional<config::HoldToTalkKey> hold_key) {
  for (const Chord& chord : cancel_chords(hold_key)) (void)shortcuts.unregister_chord(chord);
}

}  // namespace dravo::hotkey
