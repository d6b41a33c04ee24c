// The cloud providers' API keys and the user's own server. Keys live in the key ring
// and pass through here without ever reaching a log line, an event or an error text;
// the route guard only asks whether a key is present.
#include <array>

#include "app/commands/arg_records.h"
#include "app/commands/bodies.h"
#include "app/commands/setting_support.h"
#include "core/base/log.h"
#include "core/base/unicode.h"

namespace dravo::commands {
namespace {

// A change of keys (and, for the own server, of settings) under the route guard.
using KeyChange = std::function<Status<std::string>(app::AppState&, config::KeyStore&)>;
Outcome guarded_key_change(Context& ctx, const KeyChange& change, const std::function<void()>& log_line = {}) {
  auto state = ctx.state<app::AppState>();
  std::shared_ptr<config::KeyStore> keys = command_key_store(ctx);
  RouteGuard guard(ctx, *state, *keys);
  if (auto done = change(*state, *keys); !done) return reject_with(done.error());
  guard.announce_if_changed();
  if (log_line) log_line();
  return settings_view_reply(ctx, *state);
}

Status<std::string> key_text(Status<config::KeyStoreError> done) {
  if (!done) return Err(done.error().to_string());
  return {};
}

// The API keys change only the key ring, so a newer build's settings file does not
// stop them.
Outcome set_api_key(Context& ctx) {
  auto provider = config::parse_key_provider(ctx.args.get<std::string>("provider"));
  if (!provider) return reject_with(provider.error());
  const std::string_view key = unicode::trim_white_space(ctx.args.get<std::string>("key"));
  if (key.empty()) return reject_with("API key must not be empty");
  return guarded_key_change(ctx,
                            [&](app::AppState&, config::KeyStore& keys) { return key_text(keys.set(*provider, key)); });
}

Outcome clear_api_key(Context& ctx) {
  auto provider = config::parse_key_provider(ctx.args.get<std::string>("provider"));
  if (!provider) return reject_with(provider.error());
  return guarded_key_change(ctx,
                            [&](app::AppState&, config::KeyStore& keys) { return key_text(keys.clear(*provider)); });
}

// The own server: its address, model and context size in the settings, its key in the
// key ring; a failed save puts the earlier key back.
Outcome save_own_server(Context& ctx) {
  const auto& draft = ctx.args.get<OwnServerSave>("draft");
  const bool activate = ctx.args.get<bool>("activate");
  return guarded_key_change(
      ctx,
      [&](app::AppState& state, config::KeyStore& keys) {
        return app::apply_save_own_server(state, keys, draft, activate);
      },
      [&] {
        log::info(kSettingsLog, "own server saved", {{"activate", activate}});
      });
}

Outcome clear_own_server(Context& ctx) {
  return guarded_key_change(
      ctx, [](app::AppState& state, config::KeyStore& keys) { return app::apply_clear_own_server(state, keys); },
      [] { log::info(kSettingsLog, "own server removed"); });
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

constexpr std::array<Body, 4> kBodies{{
    {"set_api_key", &set_api_key, nullptr, kAppState},
    {"clear_api_key", &clear_api_key, nullptr, kAppState},
    {"save_own_server", &save_own_server, nullptr, kAppState},
    {"clear_own_server", &clear_own_server, nullptr, kAppState},
}};

}  // namespace

std::span<const Body> key_bodies() { return kBodies; }

}  // namespace dravo::commands
