// The clean-up settings: mode, cloud provider and model, its context size, the switch
// that lets meeting notes use the clean-up model, the custom prompt and the terms kept
// as written. The four that can move live meeting notes to another model announce
// "settings-changed" when the route of the notes changed (the route guard).
#include <algorithm>
#include <array>

#include "app/commands/arg_records.h"
#include "app/commands/bodies.h"
#include "app/commands/setting_support.h"
#include "app/settings/words.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/config/config_json.h"
#include "core/config/records.h"
#include "core/llm/registry.h"

namespace dravo::commands {
namespace {

using config::AppConfig;

// A route-guarded change: the route before, the change, and the route after.
Outcome guarded_change(Context& ctx, const std::function<std::optional<std::string>(AppConfig&)>& change,
                       const std::function<void()>& log_line, config::KeyStore* keys_in = nullptr) {
  auto state = ctx.state<app::AppState>();
  std::shared_ptr<config::KeyStore> keys = keys_in ? nullptr : command_key_store(ctx);
  config::KeyStore& store = keys_in ? *keys_in : *keys;
  RouteGuard guard(ctx, *state, store);
  if (auto saved = change_settings(*state, change); !saved) return reject_with(saved.error());
  guard.announce_if_changed();
  log_line();
  return settings_view_reply(ctx, *state);
}

Outcome set_cleanup_mode(Context& ctx) {
  const auto mode = ctx.args.get<config::CleanupMode>("mode");
  return guarded_change(
      ctx,
      [&](AppConfig& c) -> std::optional<std::string> {
        if (mode == config::CleanupMode::OwnServer && !c.own_server) return std::string("Save your server first.");
        c.cleanup_mode = mode;
        return std::nullopt;
      },
      [&] {
        log::info(kSettingsLog, "cleanup mode changed", {{"mode", config::word(mode)}});
      });
}

Outcome set_cleanup_primary(Context& ctx) {
  const auto provider = ctx.args.get<config::CleanupProvider>("provider");
  const std::string model(unicode::trim_white_space(ctx.args.get<std::string>("model")));
  if (model.empty()) return reject_with("model must not be empty");
  return guarded_change(
      ctx,
      [&](AppConfig& c) -> std::optional<std::string> {
        c.cleanup_primary_provider = provider;
        c.cleanup_primary_model = model;
        return std::nullopt;
      },
      [&] {
        log::info(kSettingsLog, "cleanup primary provider/model changed",
                  {{"provider", config::word(provider)}, {"model", model}});
      });
}

Outcome set_cleanup_primary_context_tokens(Context& ctx) {
  const auto tokens = ctx.args.get<std::optional<uint32_t>>("tokens");
  std::optional<uint32_t> stored;
  if (tokens && *tokens > 0) stored = std::min(*tokens, config::kMaxContextTokens);  // 0 is none
  return guarded_change(
      ctx,
      [&](AppConfig& c) -> std::optional<std::string> {
        c.cleanup_primary_context_tokens = stored;
        return std::nullopt;
      },
      [&] {
        log::info(kSettingsLog, "hosted cleanup context size changed",
                  {{"tokens", stored ? log::FieldValue(*stored) : log::FieldValue::raw("none")}});
      });
}

// The switch goes on only while the settings still give the route the page showed.
Outcome set_meeting_notes_use_cleanup_provider(Context& ctx) {
  const auto& choice = ctx.args.get<MeetingNotesSwitch>("choice");
  const bool enabled = choice.kind != MeetingNotesSwitch::Kind::Off;
  std::shared_ptr<config::KeyStore> keys = command_key_store(ctx);
  // The route of the changed copy is judged under the settings lock: the key ring is
  // asked beforehand, so no key-ring call waits under that lock.
  KeyPresenceCache cached(*keys);
  auto state = ctx.state<app::AppState>();
  (void)cached.is_set(llm::cloud_provider(state->config().cleanup_primary_provider).key);
  return guarded_change(
      ctx,
      [&](AppConfig& c) -> std::optional<std::string> {
        c.meeting_notes_use_cleanup_provider = enabled;
        return app::admits(choice, app::live_notes_route(c, cached), c.cleanup_primary_provider);
      },
      [&] {
        log::info(kSettingsLog, "meeting notes cleanup-model switch changed", {{"enabled", enabled}});
      },
      &cached);
}

Outcome set_cleanup_custom_prompt(Context& ctx) {
  const std::string_view prompt = unicode::trim_white_space(ctx.args.get<std::string>("prompt"));
  auto state = ctx.state<app::AppState>();
  auto saved = state->update_config([&](AppConfig& c) {
    c.cleanup_custom_prompt = prompt.empty() ? std::nullopt : std::optional<std::string>(prompt);
  });
  if (!saved) return reject_with(saved.error());
  log::info(kSettingsLog, "cleanup custom prompt changed");
  return settings_view_reply(ctx, *state);
}

// Terms are never logged, only their length in bytes.
Outcome add_cleanup_vocabulary_term(Context& ctx) {
  const std::string_view term = unicode::trim_white_space(ctx.args.get<std::string>("term"));
  if (term.empty()) return reject_with("vocabulary term must not be empty");
  auto state = ctx.state<app::AppState>();
  if (auto saved = state->update_config([&](AppConfig& c) { app::settings::keep_as_written(c, term); }); !saved)
    return reject_with(saved.error());
  log::info(kSettingsLog, "cleanup vocabulary term added", {{"term_len", term.size()}});
  return settings_view_reply(ctx, *state);
}

Outcome remove_cleanup_vocabulary_term(Context& ctx) {
  const std::string& term = ctx.args.get<std::string>("term");
  auto state = ctx.state<app::AppState>();
  auto saved = state->update_config([&](AppConfig& c) { std::erase(c.cleanup_vocabulary, term); });
  if (!saved) return reject_with(saved.error());
  log::info(kSettingsLog, "cleanup vocabulary term removed", {{"term_len", term.size()}});
  return settings_view_reply(ctx, *state);
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

constexpr std::array<Body, 7> kBodies{{
    {"set_cleanup_mode", &set_cleanup_mode, nullptr, kAppState},
    {"set_cleanup_primary", &set_cleanup_primary, nullptr, kAppState},
    {"set_cleanup_primary_context_tokens", &set_cleanup_primary_context_tokens, nullptr, kAppState},
    {"set_meeting_notes_use_cleanup_provider", &set_meeting_notes_use_cleanup_provider, nullptr, kAppState},
    {"set_cleanup_custom_prompt", &set_cleanup_custom_prompt, nullptr, kAppState},
    {"add_cleanup_vocabulary_term", &add_cleanup_vocabulary_term, nullptr, kAppState},
    {"remove_cleanup_vocabulary_term", &remove_cleanup_vocabulary_term, nullptr, kAppState},
}};

}  // namespace

std::span<const Body> cleanup_bodies() { return kBodies; }

}  // namespace dravo::commands
