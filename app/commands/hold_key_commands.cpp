// The hold-to-talk key, the no-sound safety net and the answer to its alert.
//
// The hold key is saved first and registered second; when registering fails the
// setting is rolled back and the previous key registered again, so the key that
// worked keeps working.
#include <array>

#include "app/commands/bodies.h"
#include "app/commands/setting_support.h"
#include "app/hotkey/bindings.h"
#include "core/base/log.h"
#include "core/config/config_json.h"

namespace dravo::commands {
namespace {

using config::AppConfig;
using config::HoldToTalkKey;

log::FieldValue key_field(const std::optional<HoldToTalkKey>& key) {
  return key ? log::FieldValue(config::word(*key)) : log::FieldValue::raw("none");
}

Outcome set_hold_to_talk_key(Context& ctx) {
  const auto key = ctx.args.get<std::optional<HoldToTalkKey>>("key");
  auto state = ctx.state<app::AppState>();
  if (auto refused = write_refused(*state)) return reject_with(*refused);
  auto ptt = push_to_talk(ctx);
  if (!ptt) return Err(ptt.error());
  const std::optional<HoldToTalkKey> previous = state->config().hold_to_talk_key;
  if (auto saved = state->update_config([&](AppConfig& c) { c.hold_to_talk_key = key; }); !saved)
    return reject_with(saved.error());

  auto bound = app::hotkey::rebind_hold_to_talk_key(*ptt->state, *ptt->bindings, key);
  if (bound) {
    log::info(kSettingsLog, "hold-to-talk key changed", {{"key", key_field(key)}});
    return settings_view_reply(ctx, *state);
  }
  bool restored = false;
  std::string reply = roll_back(
      *state, bound.error(), [&](AppConfig& c) { c.hold_to_talk_key = previous; }, restored);
  if (restored && previous) {
    if (auto again = app::hotkey::rebind_hold_to_talk_key(*ptt->state, *ptt->bindings, previous); !again)
      log::warn("dravo_app::hotkey", "the previous hold-to-talk key could not be registered again",
                {{"err", again.error()}});
  }
  return reject_with(reply);
}

Outcome set_vad_auto_stop_enabled(Context& ctx) {
  const bool enabled = ctx.args.get<bool>("enabled");
  auto state = ctx.state<app::AppState>();
  if (auto saved = state->update_config([&](AppConfig& c) { c.vad_auto_stop_enabled = enabled; }); !saved)
    return reject_with(saved.error());
  log::info(kSettingsLog, "no-sound safety net toggle changed", {{"enabled", enabled}});
  return settings_view_reply(ctx, *state);
}

// The driver takes the epoch at its next tick; one that names no running countdown
// is dropped there.
Outcome keep_recording(Context& ctx) {
  if (auto hotkeys = ctx.state<app::hotkey::HotkeyState>())
    hotkeys->keep_recording->store(ctx.args.get<uint64_t>("epoch"), std::memory_order_seq_cst);
  return reply_null();
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

constexpr std::array<Body, 3> kBodies{{
    {"set_hold_to_talk_key", &set_hold_to_talk_key, nullptr, kAppState},
    {"set_vad_auto_stop_enabled", &set_vad_auto_stop_enabled, nullptr, kAppState},
    {"keep_recording", &keep_recording, nullptr, {}},
}};

}  // namespace

std::span<const Body> hold_key_bodies() { return kBodies; }

}  // namespace dravo::commands
