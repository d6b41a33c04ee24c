/*
 * Runs the hold-to-talk binding: start launches a key tap whose loop hands events to a
 * HoldKeyHandler, which feeds a HoldToTalkSession with the hold key's edges and the presses of
 * other keys. The session decides between dictation and tap, and the handler adds the focused
 * window and posts the Numpad Enter replay. Counters in a shared HookHealth pass from the tap to a
 * second thread that logs and clears them. When the tap is lost for good, abandon marks the
 * binding dead and tells the application.
 */
#include "core/hotkey/x11/hold_to_talk_source.h"

#include <fmt/format.h>

#include <condition_variable>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/hotkey/x11/keys.h"

namespace dravo::hotkey {
namespace {

constexpr std::string_view kTarget = "dravo_app::hotkey";

std::optional<uint16_t> modifier_hold_key(HoldToTalkKey key) {
  if (key == HoldToTalkKey::RightCtrl) return keys::kControlRight;
  if (key == HoldToTalkKey::RightAlt) return keys::kAltRight;
  return std::nullopt;
}

}  // namespace

HoldKeyHandler::HoldKeyHandler(HoldToTalkKey key, std::shared_ptr<HookHealth> health,
                               std::unique_ptr<HoldToTalkSession> session)
    : key_(key), health_(std::move(health)), session_(std::move(session)) {}

void HoldKeyHandler::poll(Clock::time_point now) {
  std::lock_guard lock(mu_);
  session_->poll_window_elapsed_at(now);
}

// Call with mu_ held and right after the session call for the edge, since it reads the resolution
// that call left behind. An autorepeat down is neither counted nor logged.
void HoldKeyHandler::note_trigger_edge(std::string_view direction, bool consumed) {
  HoldResolution resolution = session_->resolution();
  if (resolution == HoldResolution::AutorepeatDown) return;
  health_->trigger_edges.fetch_add(1, std::memory_order_relaxed);
  log::info(kTarget, "hold-to-talk trigger edge",
            {{"hold_to_talk_key", log_name(key_)},
             {"direction", direction},
             {"consumed", consumed},
             {"resolution", to_string(resolution)}});
}

HoldKeyHandler::Verdict HoldKeyHandler::handle_event(const TapEvent& event, KeyTap& tap) {
  // Own replays count as key events too, but leave before the session sees them; otherwise a
  // replayed Numpad Enter would begin a new press. One tap without autorepeat gives a down, an up
  // and two own events: key_events 4, own_replay 2.
  health_->key_events.fetch_add(1, std::memory_order_relaxed);
  if (event.own) {
    health_->own_replay.fetch_add(1, std::memory_order_relaxed);
    return Verdict::Keep;
  }
  const bool down = event.kind == TapEvent::Kind::Down;
  const bool fresh_down = down && !event.autorepeat;
  Verdict verdict = Verdict::Keep;
  bool replay = false;
  {
    std::lock_guard lock(mu_);
    // The key's own time, so that a busy tap thread cannot turn a tap into a hold.
    Clock::time_point now = event.at.value_or(Clock::now());
    // Windows that ran out before this key moved are settled first, so the edge below does not
    // depend on when poll last ran.
    session_->poll_window_elapsed_at(now);
    // The focus at the hold key's own edges: where the dictation's text may go.
    auto focus_now = [&] { return tap.focused_window(); };
    if (key_ == HoldToTalkKey::NumpadEnter) {
      if (event.key == keys::kNumpadEnter) {
        if (fresh_down) {
          session_->on_trigger_down_at(now, focus_now());
          note_trigger_edge("down", true);
        }
        if (down) {
          verdict = Verdict::Drop;
        } else {
          bool consumed = session_->on_trigger_up_at(now, focus_now());
          note_trigger_edge("up", consumed);
          verdict = consumed ? Verdict::Drop : Verdict::Keep;
          // A press declined because a dictation was in flight is still an Enter the
          // user meant: give it back to the focused application.
          replay = consumed && session_->resolution() == HoldResolution::DeclinedInFlight;
        }
      } else if (fresh_down) {
        session_->on_other_key_down_at(now);
      }
    } else if (auto hold = modifier_hold_key(key_)) {
      if (event.key == *hold) {
        if (fresh_down) {
          session_->on_trigger_down_at(now, focus_now());
          note_trigger_edge("down", false);
        } else if (!down) {
          session_->on_trigger_up_at(now, focus_now());
          note_trigger_edge("up", false);
        }
      } else if (fresh_down && event.key != keys::kCapsLock) {
        session_->on_other_key_down_at(now);
      }
    }
    // take_replay_enter stands first because || would skip it when replay is already true, leaving
    // the session's request untaken. Both reasons together still give one replay.
    replay = session_->take_replay_enter() || replay;
  }
  if (replay && !tap.replay(keys::kNumpadEnter))
    log::warn(kTarget, "XTest could not post the replayed numpad-enter tap (F-106); the Enter is missing or partial");
  return verdict;
}

// ---- the source ----

struct HoldToTalkSource::Heartbeat {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::optional<rt::JoinHandle<void>> thread;
};

namespace {

void log_heartbeat(HookHealth& h, HoldToTalkKey key) {
  // exchange reads and clears a counter in one step, so an event counted meanwhile goes to the
  // next heartbeat instead of being lost.
  auto take = [](std::atomic<uint64_t>& c) { return c.exchange(0, std::memory_order_relaxed); };
  uint64_t key_events = take(h.key_events), edges = take(h.trigger_edges), injected = take(h.injected),
           own = take(h.own_replay), foreign = take(h.foreign_key), numpad = take(h.numpad_no_extended),
           max_ns = take(h.max_callback_ns);
  // Times are nanoseconds since the record's epoch. last starts at 0, so the first interval runs
  // from the creation of the record. With now at 121.7 s and last at 60.9 s, 60.8 s is cut to
  // interval_s 60; a reading not past last gives 0.
  auto since = Clock::now() - h.epoch;
  uint64_t now_ns = since.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::nanoseconds(since).count());
  uint64_t last = h.last_heartbeat_ns.exchange(now_ns);
  uint64_t interval_s = now_ns > last ? (now_ns - last) / 1'000'000'000 : 0;
  log::info(kTarget, "hold-to-talk hook heartbeat",
            {{"key_events", key_events},
             {"trigger_edges", edges},
             {"injected", injected},
             {"own_replay", own},
             {"foreign_key", foreign},
             {"numpad_no_extended", numpad},
             {"max_callback_us", max_ns / 1000},
             {"interval_s", interval_s},
             {"hold_to_talk_key", log_name(key)}});
}

}  // namespace

// The handler and the heartbeat use health, and abandon uses alive, without a null check, so
// missing ones are filled in. In this source only abandon writes alive, and it writes false; start
// does not set it to true.
HoldToTalkSource::HoldToTalkSource(HoldSourceParts parts) : parts_(std::move(parts)) {
  if (!parts_.health) parts_.health = std::make_shared<HookHealth>();
  if (!parts_.alive) parts_.alive = std::make_shared<std::atomic<bool>>(false);
}

HoldToTalkSource::~HoldToTalkSource() { stop(); }

Status<HotkeyError> HoldToTalkSource::start() {
  auto session = std::make_unique<HoldToTalkSession>(parts_.key, parts_.edges, parts_.coordinator, parts_.probe,
                                                     std::make_unique<PollingHoldWindowTimer>());
  auto handler = std::make_shared<HoldKeyHandler>(parts_.key, parts_.health, std::move(session));
  TapSpec spec;
  if (parts_.key == HoldToTalkKey::NumpadEnter) spec.swallow = {keys::kNumpadEnter};
  const auto key_field = log_name(parts_.key);
  TapLoopHooks hooks;
  hooks.each_turn = [handler](Clock::time_point now) { handler->poll(now); };
  hooks.reenabled = [] {
    log::warn(kTarget, "hold-to-talk key tap was lost by the X display (connection or grab); re-enabled");
  };
  // This hook captures the source itself, so the source must outlive the tap loop, and the
  // destructor has to call stop. The two hooks below hold just a copy of the key's name.
  hooks.abandon = [this] { abandon(); };
  hooks.stopped = [key_field] {
    log::info(kTarget, "hold-to-talk run loop exited (stop requested)", {{"hold_to_talk_key", key_field}});
  };
  hooks.late_install = [key_field] {
    log::warn(kTarget, "hold-to-talk tap finished installing after its start timed out; removed it",
              {{"hold_to_talk_key", key_field}});
  };
  TapRunnerConfig config{"dravo-hotkey-hold-to-talk-x11",
                         "failed to spawn hold-to-talk tap thread",
                         "hold-to-talk tap install timed out",
                         "X key tap install failed for the hold-to-talk key",
                         parts_.install_timeout,
                         kTapTurn};
  if (auto started = runner_.start(config, parts_.taps, std::move(spec), handler, std::move(hooks)); !started)
    return Err(HotkeyError{HotkeyError::Kind::ListenerInstall, started.error()});
  log::info(kTarget, "hold-to-talk tap created and enabled", {{"hold_to_talk_key", key_field}});

  auto heartbeat = std::make_shared<Heartbeat>();
  auto spawned = spawn_thread("dravo-hotkey-hold-to-talk-heartbeat",
                              [heartbeat, health = parts_.health, key = parts_.key, every = parts_.heartbeat_every] {
                                std::unique_lock lock(heartbeat->mu);
                                // wait_for returns false when the interval passes, which logs a
                                // line, and true once stop is set, which ends the thread without
                                // waiting out the interval. The first line thus comes after one
                                // full interval. The thread holds shared pointers and does not
                                // touch the source.
                                while (!heartbeat->cv.wait_for(lock, every, [&] { return heartbeat->stop; }))
                                  log_heartbeat(*health, key);
                              });
  if (spawned) {
    heartbeat->thread.emplace(std::move(*spawned));
    heartbeat_ = std::move(heartbeat);
  } else {
    log::warn(kTarget,
              "failed to spawn the hold-to-talk heartbeat thread -- the binding itself is unaffected, but hook "
              "health will not be logged",
              {{"err", spawned.error().message}});
  }
  return {};
}

// Can run twice, as when the destructor follows an explicit stop: heartbeat_ is empty by then, and
// runner_.stop must accept the repeated call. The destructor also brings it here after a failed
// start.
void HoldToTalkSource::stop() {
  if (heartbeat_) {
    {
      std::lock_guard lock(heartbeat_->mu);
      heartbeat_->stop = true;
    }
    heartbeat_->cv.notify_all();
    if (heartbeat_->thread) (void)heartbeat_->thread->join();
    heartbeat_.reset();
  }
  runner_.stop();
}

// The tap loop's hook for a re-enable budget that is used up, for example at a fourth loss within
// thirty seconds. alive goes false before the application is told, so code that reads it from
// settings_changed sees the dead binding. The heartbeat keeps running until stop.
void HoldToTalkSource::abandon() {
  parts_.alive->store(false, std::memory_order_release);
  // The tap can no longer report the key-up, so a press in flight is closed with Ended; otherwise
  // its dictation would go on with no release to stop it.
  if (parts_.probe && parts_.probe->press_in_flight())
    (void)parts_.edges.try_send(HotkeyEvent{std::nullopt, Clock::now(), HotkeyRole::Dictate, HotkeyEdge::Ended});
  bool trusted = !parts_.app.input_trusted || parts_.app.input_trusted();
  if (parts_.app.notify)
    parts_.app.notify(Notice{.trace_id = "",
                             .title = "Dravo: your hold-to-talk key stopped working",
                             .body = fmt::format("The X display stopped sending {} to Dravo, so holding it no "
                                                 "longer dictates. Your dictation shortcut still works. Pick the "
                                                 "key again in Dictation › Settings, or restart Dravo.",
                                                 display_name(parts_.key)),
                             .click_action = static_cast<uint8_t>(trusted ? 3 : 9),
                             .code = "hold-key-disabled"});
  if (parts_.app.settings_changed) parts_.app.settings_changed();
  log::error(kTarget,
             "hold-to-talk key tap keeps being lost; the key is inactive until it is rebound or Dravo restarts",
             {{"hold_to_talk_key", log_name(parts_.key)}});
}

}  // namespace dravo::hotkey
