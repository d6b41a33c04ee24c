/*
 * Runs a hold-to-talk press as a small state machine: key-down sends a provisional Pressed edge,
 * then time, another key or the key-up decides whether the press is committed or withdrawn with
 * Cancelled. Each event handler first applies a reset requested through the probe, then moves the
 * session's own state, and updates the probe before sending an edge. The probe holds the outcome
 * by press id, so readers on other threads can ask about a press without touching the session. The
 * coordinator is consulted at key-down, to decline a press while it is not idle, and at release,
 * to choose the edge that fits the mode.
 */
#include "core/hotkey/hold_session.h"

#include <fmt/format.h>

#include "core/base/ascii.h"
#include "core/base/log.h"

namespace dravo::hotkey {

namespace {
constexpr std::string_view kTarget = "dravo_core::hotkey";
// Shared by all sessions, so press ids stay distinct even when a session is replaced. Starting at
// 1 keeps 0, the initial press_id_, from naming a real press.
std::atomic<uint64_t> g_next_press_id{1};

// Time from `from` to `now`; none when the clock reads earlier.
std::optional<Clock::duration> elapsed(std::optional<Clock::time_point> from, Clock::time_point now) {
  // A start time later than `now` would give a negative duration; answering none makes both
  // threshold checks below false instead.
  if (!from || now < *from) return std::nullopt;
  return now - *from;
}
bool arm_window_elapsed(std::optional<Clock::time_point> from, Clock::time_point now) {
  auto d = elapsed(from, now);
  return d && *d >= kArmWindow;
}
bool tap_threshold_reached(std::optional<Clock::time_point> from, Clock::time_point now) {
  auto d = elapsed(from, now);
  return d && *d >= kTapThreshold;
}

std::string trimmed_lower(std::string_view text) { return ascii::lower(ascii::trim(text)); }

// Whether the tier-1 trigger written as `dictate_shortcut` fires on the key `key`.
bool same_physical_key(HoldToTalkKey key, std::string_view dictate_shortcut) {
  // Case and outer blanks don't matter: " Control " becomes "control" and matches RightCtrl.
  const std::string t = trimmed_lower(dictate_shortcut);
  switch (key) {
    case HoldToTalkKey::Fn: return t == "fn";
    case HoldToTalkKey::RightCtrl: return t == "ctrl" || t == "control";
    case HoldToTalkKey::RightAlt: return t == "alt" || t == "option";
    case HoldToTalkKey::NumpadEnter: return false;  // distinct from Enter
  }
  return false;
}
}  // namespace

std::string_view log_name(HoldToTalkKey key) {
  switch (key) {
    case HoldToTalkKey::Fn: return "fn";
    case HoldToTalkKey::RightCtrl: return "right_ctrl";
    case HoldToTalkKey::RightAlt: return "right_alt";
    case HoldToTalkKey::NumpadEnter: return "numpad_enter";
  }
  return "fn";
}

std::string_view display_name(HoldToTalkKey key) {
  switch (key) {
    case HoldToTalkKey::Fn: return "Fn";
    case HoldToTalkKey::RightCtrl: return "Right Ctrl";
    case HoldToTalkKey::RightAlt: return "Right Alt";
    case HoldToTalkKey::NumpadEnter: return "Numpad Enter";
  }
  return "Fn";
}

std::string_view to_string(HoldResolution r) {
  // Indexed by the enum's value, so the order must follow HoldResolution exactly: Tap is 4 and
  // picks "tap". A new enumerator needs its name at the same position.
  static constexpr std::string_view kNames[] = {"declined-in-flight", "armed",       "committed", "discarded", "tap",
                                                "autorepeat-down",    "untracked-up"};
  return kNames[static_cast<size_t>(r)];
}

std::string_view to_string(UiTrigger t) { return t == UiTrigger::Hold ? "hold" : "chord"; }

// ---- probe ----

void HoldUiProbe::request_reset() {
  // Only raises a flag. The session takes it at its next event, so its own fields are changed on
  // the key source's thread and not on the caller's.
  std::lock_guard lock(mu_);
  reset_requested_ = true;
}
// The two press ids keep their old values; they count only while in_flight_ or press_resolution_
// says so. A reset request not yet taken is dropped as well.
void HoldUiProbe::reset() {
  std::lock_guard lock(mu_);
  refused_press_.reset();
  in_flight_ = InFlight::None;
  press_resolution_ = Resolution::None;
  pending_discard_ = false;
  reset_requested_ = false;
}
bool HoldUiProbe::press_in_flight() const {
  std::lock_guard lock(mu_);
  return in_flight_ != InFlight::None;
}
// Must not hold mu_ here: press_in_flight() locks it, and std::mutex is not recursive.
UiTrigger HoldUiProbe::recording_trigger() const { return press_in_flight() ? UiTrigger::Hold : UiTrigger::Chord; }
std::optional<uint64_t> HoldUiProbe::overlay_delay_epoch() const {
  std::lock_guard lock(mu_);
  // Answers only while the press is undecided; once it is committed or discarded there is no
  // epoch.
  if (in_flight_ == InFlight::Pending) return pending_press_;
  return std::nullopt;
}
// Only the latest outcome is kept. Press 7 stops being resolved once press 8 is committed or
// discarded, but not when press 8 merely becomes pending.
bool HoldUiProbe::press_resolved(uint64_t id) const {
  std::lock_guard lock(mu_);
  return press_resolution_ != Resolution::None && resolved_press_ == id;
}
bool HoldUiProbe::press_committed(uint64_t id) const {
  std::lock_guard lock(mu_);
  return press_resolution_ == Resolution::Committed && resolved_press_ == id;
}
bool HoldUiProbe::was_discarded(uint64_t id) const {
  std::lock_guard lock(mu_);
  return press_resolution_ == Resolution::Discarded && resolved_press_ == id;
}
void HoldUiProbe::note_refused_press(uint64_t id) {
  std::lock_guard lock(mu_);
  refused_press_ = id;
}
bool HoldUiProbe::take_refused_press(uint64_t id) {
  std::lock_guard lock(mu_);
  // An empty optional compares unequal to any id, so this covers "nothing noted" too. A note for
  // another press stays in place.
  if (refused_press_ != id) return false;
  refused_press_.reset();
  return true;
}
bool HoldUiProbe::take_pending_discard() {
  std::lock_guard lock(mu_);
  // Reading consumes the flag; two discards before one read count as one.
  return std::exchange(pending_discard_, false);
}
void HoldUiProbe::mark_discarded(uint64_t id) {
  std::lock_guard lock(mu_);
  resolved_press_ = id;
  press_resolution_ = Resolution::Discarded;
  pending_discard_ = true;
  in_flight_ = InFlight::None;
}
// The resolution is left alone, so press_committed() still answers true for the press after its
// key has been released.
void HoldUiProbe::clear_in_flight() {
  std::lock_guard lock(mu_);
  in_flight_ = InFlight::None;
}
bool HoldUiProbe::take_reset_requested() {
  std::lock_guard lock(mu_);
  return std::exchange(reset_requested_, false);
}
void HoldUiProbe::set_pending(uint64_t id) {
  std::lock_guard lock(mu_);
  in_flight_ = InFlight::Pending;
  pending_press_ = id;
}
void HoldUiProbe::commit(uint64_t id) {
  std::lock_guard lock(mu_);
  resolved_press_ = id;
  press_resolution_ = Resolution::Committed;
  in_flight_ = InFlight::Committed;
}

// ---- session ----

HoldToTalkSession::HoldToTalkSession(HoldToTalkKey key, EventSender edges,
                                     std::shared_ptr<SharedCoordinator> coordinator, std::shared_ptr<HoldUiProbe> probe,
                                     std::unique_ptr<HoldWindowTimer> timer)
    : edges_(std::move(edges)),
      coordinator_(std::move(coordinator)),
      timer_(std::move(timer)),
      probe_(std::move(probe)),
      key_(key) {}

void HoldToTalkSession::note(log::Level level, std::string_view message) const {
  log::emit(level, kTarget, message, {{"hold_to_talk_key", log_name(key_)}});
}

// The result of try_send is dropped, so the session's state advances the same way whether or not
// the edge was accepted.
void HoldToTalkSession::send(HotkeyEdge edge, Clock::time_point now, std::optional<uint64_t> focus) {
  (void)edges_.try_send(HotkeyEvent{std::nullopt, now, HotkeyRole::Dictate, edge, focus});
}

void HoldToTalkSession::resync_if_reset_requested() {
  if (!probe_->take_reset_requested()) return;
  note(log::Level::Debug, "hold-to-talk source resynced after an ended session (lost key-up)");
  // A press declined during the ended session is still down: its release is still to
  // come, and it ends what the driver told about it.
  key_down_ = declined_;
  arm_ = Arm::None;
  tap_hold_ = TapHold::None;
  pressed_at_.reset();
  timer_->cancel();
  probe_->clear_in_flight();
}

void HoldToTalkSession::on_trigger_down_at(Clock::time_point now, std::optional<uint64_t> focus) {
  resync_if_reset_requested();
  // The key is already known to be down, so this is a repeat: no new id, timer or edge.
  if (key_down_) {
    resolution_ = HoldResolution::AutorepeatDown;
    return;
  }
  key_down_ = true;
  // A declined press takes no id and leaves timer and probe untouched. key_down_ is already set,
  // so its repeats are swallowed and its release is recognised.
  if (coordinator_->state() != CoordinatorState::Idle) {
    declined_ = true;
    resolution_ = HoldResolution::DeclinedInFlight;
    note(log::Level::Info,
         "hold-to-talk press ignored: a dictation session is already in flight (the hold key only ever controls "
         "sessions its own press started)");
    // Nothing starts or stops; the driver shows the user that this hold is not recording.
    send(HotkeyEdge::Declined, now, focus);
    return;
  }
  press_id_ = g_next_press_id.fetch_add(1, std::memory_order_acq_rel);
  const bool numpad = key_ == HoldToTalkKey::NumpadEnter;
  // Numpad Enter waits 200 ms, the other keys 1 s. The result decides whether the press starts
  // undecided or is committed at once.
  const bool armed = timer_->start(press_id_, numpad ? Clock::duration(kTapThreshold) : Clock::duration(kArmWindow));
  if (armed) {
    pressed_at_ = now;
    probe_->set_pending(press_id_);
    resolution_ = HoldResolution::Armed;
    if (numpad) tap_hold_ = TapHold::Pending;
    else arm_ = Arm::Open;
  } else {
    // With no press time, poll_window_elapsed_at has nothing to measure and won't commit this
    // press a second time.
    pressed_at_.reset();
    probe_->commit(press_id_);
    resolution_ = HoldResolution::Committed;
    if (numpad) {
      note(log::Level::Warn,
           "failed to start the numpad-enter tap-hold timer; committing to HOLD immediately -- this press will "
           "always dictate, even a quick tap, until the next successfully-timed press");
      tap_hold_ = TapHold::Hold;
    } else {
      note(log::Level::Warn,
           "failed to start the hold-to-talk arm-window timer; committing this press immediately -- D2's "
           "accidental-combo protection is OFF for this press (an interfering key will not discard it), the "
           "dictation itself proceeds and delivers normally");
      arm_ = Arm::Committed;
    }
  }
  // Sent in both cases, before the window has run out, so recording need not wait for the
  // decision; a later Cancelled withdraws it.
  send(HotkeyEdge::Pressed, now, focus);
}

// Clearing pressed_at_ makes the commit happen once, since later polls require it.
void HoldToTalkSession::finish_commit() {
  pressed_at_.reset();
  probe_->commit(press_id_);
}

// Example: a Fn press at t=0 stays Open when polled at 900 ms and is committed at 1000 ms.
// resolution_ is not changed here; it stays Armed until the next key event.
void HoldToTalkSession::poll_window_elapsed_at(Clock::time_point now) {
  resync_if_reset_requested();
  if (arm_ != Arm::None && pressed_at_ && arm_window_elapsed(pressed_at_, now)) {
    if (arm_ == Arm::Open) arm_ = Arm::Committed;
    finish_commit();
  } else if (tap_hold_ == TapHold::Pending && pressed_at_ && tap_threshold_reached(pressed_at_, now)) {
    tap_hold_ = TapHold::Hold;
    finish_commit();
  }
}

void HoldToTalkSession::on_other_key_down_at(Clock::time_point now) {
  resync_if_reset_requested();
  // Numpad Enter never opens the arm window, so other keys don't discard it; committed presses
  // aren't affected either.
  if (arm_ != Arm::Open) return;
  // key_down_ stays true. The later key-up finds Interfered and sends no second Cancelled.
  arm_ = Arm::Interfered;
  timer_->cancel();
  pressed_at_.reset();
  probe_->mark_discarded(press_id_);
  note(log::Level::Debug, "hold-to-talk arm window: another key interfered -- discarding silently (D2)");
  send(HotkeyEdge::Cancelled, now);
}

// Returns true when the release ends a press this session tracked, declined ones included, and
// false for a stray key-up.
bool HoldToTalkSession::on_trigger_up_at(Clock::time_point now, std::optional<uint64_t> focus) {
  resync_if_reset_requested();
  if (!key_down_) {
    resolution_ = HoldResolution::UntrackedUp;
    return false;
  }
  key_down_ = false;
  if (declined_) {
    declined_ = false;
    resolution_ = HoldResolution::DeclinedInFlight;
    note(log::Level::Debug, "hold-to-talk release of a declined press -- nothing to stop");
    send(HotkeyEdge::DeclinedReleased, now, focus);
    return true;
  }
  // A release between the tap threshold and the end of the arm window still counts as dictation:
  // 450 ms commits here, 150 ms stays Open and is discarded below.
  if (arm_ == Arm::Open && pressed_at_ && tap_threshold_reached(pressed_at_, now)) {
    arm_ = Arm::Committed;
    probe_->commit(press_id_);
  }
  timer_->cancel();
  pressed_at_.reset();
  // Both states are taken and cleared together, so the next key-down starts clean whichever branch
  // runs.
  const TapHold was = std::exchange(tap_hold_, TapHold::None);
  const Arm arm = std::exchange(arm_, Arm::None);
  // Still Pending means no poll turned the press into a hold. replay_enter_ stays set until the
  // key source takes it.
  if (was == TapHold::Pending) {
    probe_->mark_discarded(press_id_);
    resolution_ = HoldResolution::Tap;
    replay_enter_ = true;
    note(log::Level::Info,
         "hold-to-talk numpad-enter tap resolved (F-106): replaying as a normal Enter, discarding the provisional "
         "dictation silently");
    send(HotkeyEdge::Cancelled, now);
  } else if (was == TapHold::Hold || arm == Arm::Committed || arm == Arm::None) {
    probe_->clear_in_flight();
    resolution_ = HoldResolution::Committed;
    send_release_edge(now, focus);
  } else if (arm == Arm::Open) {
    probe_->mark_discarded(press_id_);
    resolution_ = HoldResolution::Discarded;
    note(log::Level::Debug, "hold-to-talk arm window: key-up under the tap threshold -- discarding silently (D2)");
    send(HotkeyEdge::Cancelled, now);
  } else {  // Interfered: already discarded
    probe_->clear_in_flight();
    resolution_ = HoldResolution::Discarded;
  }
  return true;
}

void HoldToTalkSession::send_release_edge(Clock::time_point now, std::optional<uint64_t> focus) {
  // Both values are read in one call, so they describe the same moment. In toggle mode a second
  // Pressed ends the recording, which is why it is sent only while Recording.
  auto [toggle, state] = coordinator_->with([](Coordinator& c) { return std::pair(c.toggle(), c.state()); });
  if (!toggle) {
    send(HotkeyEdge::Released, now, focus);
  } else if (state == CoordinatorState::Recording) {
    send(HotkeyEdge::Pressed, now, focus);
  } else {
    note(log::Level::Debug,
         "hold-to-talk release with no recording in flight -- suppressing the translated toggle-off (it would start "
         "a phantom session)");
  }
}

// For RightAlt and "option" the answer reads "Right Alt is the dictation shortcut. Change it in
// Dictation › Settings."
std::optional<std::string> hold_key_collides_with_dictate(HoldToTalkKey key, std::string_view dictate_shortcut) {
  if (!same_physical_key(key, dictate_shortcut)) return std::nullopt;
  return fmt::format("{} is the {} shortcut. Change it in {}.", display_name(key), "dictation", "Dictation › Settings");
}

// The same test from the other side, naming the shortcut as typed but trimmed and lowercased. With
// no hold key set there is no collision.
std::optional<std::string> dictate_collides_with_hold_key(std::string_view dictate_shortcut,
                                                          std::optional<HoldToTalkKey> key) {
  if (!key || !same_physical_key(*key, dictate_shortcut)) return std::nullopt;
  return fmt::format("{} is the {} shortcut. Change it in {}.", trimmed_lower(dictate_shortcut), "hold-to-talk",
                     "Dictation › Settings");
}

}  // namespace dravo::hotkey
