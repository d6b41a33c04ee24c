/*
 * Listens for the dictation trigger through a key tap, and falls back to a global shortcut when
 * the tap cannot be kept alive. The trigger text is parsed into a key, a modifier or a chord,
 * which becomes a TriggerState; that state turns single key events into Pressed and Released
 * edges. The tap thread sends those edges as hotkey events and, if the re-enable budget runs out,
 * also starts the fallback. `stop` joins that thread before it looks for a fallback.
 */
#include "core/hotkey/x11/tier1_source.h"

#include <fmt/format.h>

#include <cctype>

#include "core/base/ascii.h"
#include "core/base/log.h"
#include "core/hotkey/x11/global_shortcut_source.h"
#include "core/hotkey/x11/keys.h"

namespace dravo::hotkey {
namespace {

constexpr std::string_view kTarget = "dravo_app::hotkey";

class TriggerSink : public TapSink {
 public:
  TriggerSink(TriggerState state, EventSender events) : state_(std::move(state)), events_(std::move(events)) {}
  void on_key(const TapEvent& event, KeyTap& tap) override {
    std::optional<HotkeyEdge> edge;
    {
      std::lock_guard lock(mu_);
      // Only the state change needs the lock; the focus query and the send below run after it is
      // released.
      edge = state_.apply(event);
    }
    if (edge)
      (void)events_.try_send(HotkeyEvent{std::nullopt, Clock::now(), HotkeyRole::Dictate, *edge, tap.focused_window()});
  }
  void on_disabled() override {}

 private:
  std::mutex mu_;
  TriggerState state_;
  EventSender events_;
};

}  // namespace

Result<Tier1Trigger, std::string> parse_trigger(std::string_view text) {
  // Case and outer spaces do not matter for the single words, so " CMD " gives the super modifier.
  // Other text goes to the chord parser unchanged, and its error is returned as it is.
  const std::string word = ascii::lower(ascii::trim(text));
  if (word == "fn") return Tier1Trigger{Tier1Trigger::Kind::Fn, {}, 0};
  static const std::pair<std::string_view, uint32_t> kWords[] = {
      {"cmd", kModSuper},  {"command", kModSuper}, {"meta", kModSuper},      {"super", kModSuper}, {"alt", kModAlt},
      {"option", kModAlt}, {"ctrl", kModControl},  {"control", kModControl}, {"shift", kModShift}};
  for (auto [name, flag] : kWords)
    if (word == name) return Tier1Trigger{Tier1Trigger::Kind::Modifiers, {}, flag};
  auto chord = parse_and_validate_dictate_shortcut(text);
  if (!chord) return Err(chord.error());
  return Tier1Trigger{Tier1Trigger::Kind::Chord, *chord, 0};
}

// Each modifier becomes a pair of left and right key codes, of which either one will do. Control
// and Shift together give {59, 62} and {56, 60}.
std::vector<KeyPair> modifier_groups(uint32_t modifiers) {
  std::vector<KeyPair> groups;
  if (modifiers & kModControl) groups.emplace_back(keys::kControl, keys::kControlRight);
  if (modifiers & kModShift) groups.emplace_back(keys::kShift, keys::kShiftRight);
  if (modifiers & kModAlt) groups.emplace_back(keys::kAlt, keys::kAltRight);
  if (modifiers & kModSuper) groups.emplace_back(keys::kSuper, keys::kSuperRight);
  return groups;
}

Result<TriggerState, std::string> trigger_state_for(const Tier1Trigger& trigger) {
  TriggerState state;
  switch (trigger.kind) {
    // Fn has no second side, so the pair names the same key twice.
    case Tier1Trigger::Kind::Fn: state.groups = {{keys::kFn, keys::kFn}}; break;
    case Tier1Trigger::Kind::Modifiers: state.groups = modifier_groups(trigger.modifiers); break;
    case Tier1Trigger::Kind::Chord: {
      std::string_view code = trigger.chord.code();
      if (!is_dictate_key(code))
        return Err(
            fmt::format("X11 tier-1 does not support key {} (bounded to the same key classes tier-0/win-tier1 "
                        "support, decision #12)",
                        code));
      state.has_main = true;
      state.main_key = keys::row(trigger.chord.key).key;
      state.groups = modifier_groups(trigger.chord.modifiers);
      state.watched.insert(state.main_key);
      break;
    }
  }
  // Only keys collected here can change the state. A modifier trigger with no flags set therefore
  // watches nothing and never fires, although its condition would hold with no key down.
  for (auto [left, right] : state.groups) {
    state.watched.insert(left);
    state.watched.insert(right);
  }
  return state;
}

// For Control+Space, Control down changes nothing, Space down gives Pressed, and lifting either
// gives Released. The order of the presses does not matter, and other keys held at the same time
// are ignored.
std::optional<HotkeyEdge> TriggerState::apply(const TapEvent& event) {
  if (event.kind == TapEvent::Kind::Down && event.autorepeat) return std::nullopt;
  if (!watched.count(event.key)) return std::nullopt;
  if (event.kind == TapEvent::Kind::Down) pressed.insert(event.key);
  else pressed.erase(event.key);
  bool satisfied = !has_main || pressed.count(main_key);
  // Either side keeps a group satisfied: with left Control held, pressing the right one and
  // lifting the left gives no edge.
  for (auto [left, right] : groups) satisfied = satisfied && (pressed.count(left) || pressed.count(right));
  // `active` remembers the last edge sent, so Pressed and Released strictly alternate.
  if (satisfied && !active) {
    active = true;
    return HotkeyEdge::Pressed;
  }
  if (!satisfied && active) {
    active = false;
    return HotkeyEdge::Released;
  }
  return std::nullopt;
}

Tier1Source::Tier1Source(Tier1Parts parts) : parts_(std::move(parts)) {}

Tier1Source::~Tier1Source() { stop(); }

Status<HotkeyError> Tier1Source::start() {
  // A chord whose key is not allowed for dictation fails here, before any thread is started.
  auto state = trigger_state_for(parts_.trigger);
  if (!state) return Err(HotkeyError{HotkeyError::Kind::ListenerInstall, state.error()});
  auto sink = std::make_shared<TriggerSink>(std::move(*state), parts_.events);
  TapLoopHooks hooks;
  hooks.reenabled = [] {
    log::warn(kTarget,
              "X11 tier-1 tap was lost by the X display (connection or grab); re-enabled (decision-table row 3)");
  };
  // Capturing `this` is sound because this hook runs only inside the loop, which `stop` joins. The
  // late-install hook can run after `start` has failed and this object is gone, so it captures
  // nothing.
  hooks.abandon = [this] { degrade(); };
  hooks.late_install = [] {
    log::warn(kTarget, "X11 tier-1 tap finished installing after its start timed out; removed it");
  };
  TapRunnerConfig config{"dravo-hotkey-x11-tier1",
                         "failed to spawn tier-1 tap thread",
                         "X11 tier-1 tap install timed out",
                         "X key tap install failed for the tier-1 shortcut",
                         parts_.install_timeout,
                         kTapTurn};
  if (auto started = runner_.start(config, parts_.taps, TapSpec{}, std::move(sink), std::move(hooks)); !started)
    return Err(HotkeyError{HotkeyError::Kind::ListenerInstall, started.error()});
  return {};
}

void Tier1Source::stop() {
  // The join comes first, without `fallback_mu_`: the tap thread may be inside `degrade`, which
  // takes that mutex, and once it has ended no new fallback can appear.
  runner_.stop();
  std::unique_ptr<HotkeySource> fallback;
  {
    std::lock_guard lock(fallback_mu_);
    fallback = std::move(fallback_);
  }
  // Stopped outside the lock, so `degraded` never waits for it; by then it already answers false.
  if (fallback) fallback->stop();
}

bool Tier1Source::degraded() const {
  std::lock_guard lock(fallback_mu_);
  return fallback_ != nullptr;
}

// Runs on the tap thread as the loop gives up, before the tap is uninstalled.
void Tier1Source::degrade() {
  log::warn(kTarget,
            "X11 tier-1 tap keeps being lost; degrading to tier-0 for the rest of the session (decision-table row 3)");
  auto fallback =
      std::make_unique<GlobalShortcutSource>(parts_.shortcuts, parts_.fallback, HotkeyRole::Dictate, parts_.events);
  // Without a shortcut layer the fallback is never started, and a ready-made error takes the same
  // path as a failed start.
  auto started = parts_.shortcuts ? fallback->start()
                                  : Status<HotkeyError>(Err(HotkeyError{HotkeyError::Kind::Registration,
                                                                        "no global-shortcut layer on this display"}));
  if (started) {
    std::lock_guard lock(fallback_mu_);
    // Published only once it has started, so `degraded` is true only with a fallback that came up.
    // One that failed is destroyed on return.
    fallback_ = std::move(fallback);
    return;
  }
  std::string err = started.error().to_string();
  log::error(kTarget,
             "tier-0 degrade fallback also failed to start; the Dictate binding is unavailable until the next rebind "
             "or app restart",
             {{"err", err}});
  // Both app callbacks are optional. The warning is set before the change is announced, so a
  // listener that reads it then finds the new text.
  if (parts_.app.set_ptt_warning)
    parts_.app.set_ptt_warning(0, fmt::format("The Dictate key stopped working ({}) and could not be recovered. Rebind "
                                              "the shortcut in Dictation › Settings or restart Dravo.",
                                              err));
  if (parts_.app.settings_changed) parts_.app.settings_changed();
}

}  // namespace dravo::hotkey
