// The control commands: the two home-screen dismissals, the restart, and the
// diagnostics screen's microphone level monitor.
#include "app/commands/control_commands.h"

#include <array>

#include "app/base/neighbours.h"
#include "app/commands/bodies.h"
#include "app/hotkey/hotkey_state.h"
#include "app/state/app_state.h"
#include "core/capture/capture.h"
#include "core/capture/level_meter.h"
#include "core/pipeline_runner/delivery/x11/paste_check.h"

namespace dravo::commands {
namespace {

// Offers five synchronous command bodies as one table, each row naming the managed states that
// must exist before its body runs. A body with such a row uses the state without a null check; the
// others look states up themselves and skip what is absent. Two adapters carry events outward: one
// for settings changes through the host, one for the level monitor through a given `emit`. The
// monitor is built by `make_level_monitor`, and the start and stop bodies reach it as a managed
// state.
constexpr std::string_view kFinishFirst = "Finish the meeting or dictation first.";

// A meeting or dictation capture, or a dictation on its way through the pipeline.
bool capture_busy(const Context& ctx) {
  // These are counters, so any value other than zero means that a capture is running.
  if (capture::DICTATION_ACTIVE.load(std::memory_order_acquire) != 0 ||
      capture::MEETING_ACTIVE.load(std::memory_order_acquire) != 0)
    return true;
  // Covers the stretch in which no capture runs but the coordinator has not returned to idle. A
  // missing hotkey state or coordinator counts as not busy.
  auto push_to_talk = ctx.state<app::hotkey::HotkeyState>();
  return push_to_talk && push_to_talk->coordinator &&
         push_to_talk->coordinator->state() != dravo::hotkey::CoordinatorState::Idle;
}

// Announces the settings change to every page, then has the attention items follow.
class HostSettingsEvents final : public app::SettingsEvents {
 public:
  // Keeps a reference to the context, so an instance must not outlive the call it was made for.
  explicit HostSettingsEvents(Context& ctx) : ctx_(ctx) {}
  bool emit(std::string_view event) override {
    ctx_.host.emit(event, "null");
    return true;
  }
  void publish_attention_soon() override {
    if (auto attention = ctx_.state<AttentionRefresh>()) attention->publish_soon();
  }

 private:
  Context& ctx_;
};

// Forgets first, so the refresh that follows no longer finds the failure. With neither state
// managed it still answers null.
Outcome dismiss_paste_check(Context& ctx) {
  if (auto checks = ctx.state<pipeline_runner::PasteCheckState>()) checks->forget();
  if (auto attention = ctx.state<AttentionRefresh>()) attention->publish_soon();
  return reply_null();
}

// The warning is dropped before the event goes out, so a page that reads the settings on that
// event finds it gone.
Outcome dismiss_config_warning(Context& ctx) {
  ctx.state<app::AppState>()->dismiss_config_warning();
  HostSettingsEvents events(ctx);
  app::emit_settings_changed(events);
  return reply_null();
}

// The shell ends the run through its exit order and the process image starts again
// (same process, fresh start), so the new copy never meets the old one's lock.
Outcome restart_dravo(Context& ctx) {
  if (capture_busy(ctx)) return reject_with(kFinishFirst);
  ctx.host.request_restart();
  return reply_null();
}

Outcome start_level_monitor(Context& ctx) {
  if (auto started = ctx.state<capture::LevelMeterState>()->start(); !started) return reject_with(started.error());
  return reply_null();
}

// Stopping is no error when no monitor is registered or none is running, so the result of `stop`
// is dropped.
Outcome stop_level_monitor(Context& ctx) {
  if (auto monitor = ctx.state<capture::LevelMeterState>()) (void)monitor->stop();
  return reply_null();
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};
constexpr StateParam kLevelMonitor[] = {state_param<capture::LevelMeterState>("slot")};

// The null pointer in each row is the unused asynchronous slot.
constexpr std::array<Body, 5> kBodies{{
    {"dismiss_paste_check", &dismiss_paste_check, nullptr, {}},
    {"dismiss_config_warning", &dismiss_config_warning, nullptr, kAppState},
    {"restart_dravo", &restart_dravo, nullptr, {}},
    {"start_level_monitor", &start_level_monitor, nullptr, kLevelMonitor},
    {"stop_level_monitor", &stop_level_monitor, nullptr, {}},
}};

class EmittedLevelEvents final : public capture::LevelMeterEvents {
 public:
  explicit EmittedLevelEvents(EmitEvent emit) : emit_(std::move(emit)) {}
  void tick(const capture::LevelMeterTick& tick) override {
    emit_("diagnostics-level-meter-tick", tick.payload().dump());
  }
  void error(const std::string& text) override { emit_("diagnostics-level-meter-error", text_json(text)); }
  void preempted(const std::string& text) override { emit_("diagnostics-level-meter-preempted", text_json(text)); }
  void ended() override { emit_("diagnostics-level-meter-ended", "null"); }

 private:
  // The JSON writer adds the quotes and escapes, so text holding quotes or line breaks remains a
  // valid payload.
  static std::string text_json(const std::string& text) {
    json::Writer w;
    w.value(text);
    return w.text();
  }
  EmitEvent emit_;
};

}  // namespace

std::span<const Body> control_bodies() { return kBodies; }

// Sets only the device order and the event sink; the clip source and thread starter keep their
// defaults.
std::shared_ptr<capture::LevelMeterState> make_level_monitor(EmitEvent emit,
                                                             std::function<capture::DeviceOrder()> input_order) {
  capture::LevelMeterState::Deps deps;
  deps.input_order = std::move(input_order);
  deps.events = std::make_shared<EmittedLevelEvents>(std::move(emit));
  return std::make_shared<capture::LevelMeterState>(std::move(deps));
}

}  // namespace dravo::commands
