/*
 * Gives the setting commands one pattern for changing the configuration: take the write gate, edit
 * a copy, commit it, and hand a failure back as text. A refusal or failed save simply drops the
 * copy. Routes are compared field by field, so that an announcement goes out only when the
 * live-notes route differs from the one captured earlier; a RouteGuard therefore has to be built
 * before the change is made.
 */
#include "app/commands/setting_support.h"

#include <fmt/format.h>

#include <variant>

#include "app/hotkey/bindings.h"
#include "app/hotkey/hotkey_state.h"
#include "app/settings/settings_view.h"

namespace dravo::commands {

Status<std::string> change_settings(app::AppState& state,
                                    const std::function<std::optional<std::string>(config::AppConfig&)>& change) {
  // The guard lives until return, so the copy is read and committed under one hold of the gate and
  // no other gated write can slip in between.
  auto guard = state.config_for_write();
  if (!guard) return Err(guard.error());
  config::AppConfig copy = guard->current();
  if (auto refused = change(copy)) return Err(std::move(*refused));
  return guard->commit(std::move(copy));
}

std::string roll_back(app::AppState& state, const std::string& failure,
                      const std::function<void(config::AppConfig&)>& restore, bool& saved) {
  // Cleared first so that both early returns report the settings as not restored; only a
  // successful commit sets it.
  saved = false;
  auto guard = state.config_for_write();
  if (!guard) return guard.error();
  config::AppConfig copy = guard->current();
  restore(copy);
  if (auto done = guard->commit(std::move(copy)); !done)
    return fmt::format("{} (and the rollback could not be saved: {})", failure, done.error());
  saved = true;
  return failure;
}

std::optional<std::string> write_refused(app::AppState& state) {
  auto guard = state.config_for_write();
  if (!guard) return guard.error();
  return std::nullopt;
}

std::shared_ptr<config::KeyStore> command_key_store(const Context& ctx) {
  if (auto keys = ctx.state<config::KeyStore>()) return keys;
  if (auto hotkeys = ctx.state<app::hotkey::HotkeyState>(); hotkeys && hotkeys->keys) return hotkeys->keys;
  return config::default_key_store();
}

Status<config::KeyStoreError> KeyPresenceCache::set(config::KeyProvider provider, std::string_view secret) {
  // Dropped before the write, so the next is_set asks the store again even when this write fails.
  answers_[static_cast<size_t>(provider)].reset();
  return inner_.set(provider, secret);
}

Result<std::optional<std::string>, config::KeyStoreError> KeyPresenceCache::get(config::KeyProvider provider) {
  return inner_.get(provider);
}

Status<config::KeyStoreError> KeyPresenceCache::clear(config::KeyProvider provider) {
  answers_[static_cast<size_t>(provider)].reset();
  return inner_.clear(provider);
}

Result<bool, config::KeyStoreError> KeyPresenceCache::is_set(config::KeyProvider provider) {
  auto& answer = answers_[static_cast<size_t>(provider)];
  // The whole Result is kept, so an error is remembered like an answer until set or clear is
  // called for that provider.
  if (!answer) answer = inner_.is_set(provider);
  return *answer;
}

bool same_route(const app::LiveNotesRoute& a, const app::LiveNotesRoute& b) {
  // Equal indexes are what let each std::get below take the same alternative from b; otherwise it
  // would throw.
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<app::NotesCloud>(&a)) {
    const auto& y = std::get<app::NotesCloud>(b);
    return x->provider == y.provider && x->model == y.model && x->context_tokens == y.context_tokens;
  }
  if (auto* x = std::get_if<app::NotesOwnServer>(&a)) {
    const auto& y = std::get<app::NotesOwnServer>(b);
    return x->server.base_url() == y.server.base_url() && x->server.model() == y.server.model() &&
           x->context_tokens == y.context_tokens;
  }
  if (auto* x = std::get_if<app::NotesUnavailable>(&a))
    return x->missing_key == std::get<app::NotesUnavailable>(b).missing_key;
  // An alternative not handled above counts as the same route by its kind alone.
  return true;
}

void emit_settings_changed(Context& ctx) { ctx.host.emit("settings-changed", "null"); }

RouteGuard::RouteGuard(Context& ctx, app::AppState& state, config::KeyStore& keys)
    : ctx_(ctx), state_(state), keys_(keys), before_(app::current_live_notes_route(state, keys)) {}

void RouteGuard::announce_if_changed() {
  if (!same_route(before_, app::current_live_notes_route(state_, keys_))) emit_settings_changed(ctx_);
}

Result<PushToTalk, Rejection> push_to_talk(const Context& ctx) {
  PushToTalk out{ctx.state<app::hotkey::HotkeyState>(), ctx.state<app::hotkey::BindingContext>()};
  if (!out.state || !out.bindings) return Err(reject_with(kNoPushToTalk).error());
  return out;
}

}  // namespace dravo::commands
