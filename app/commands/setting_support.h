// What the setting commands share: the settings view as their reply, a change of the
// settings that may be refused, the key store they read, the live-notes route guard
// and the push-to-talk pieces the binding commands need.
//
// Every change goes through the settings state's write gate and lands in memory only
// once the file holds it. Used on the serial command thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/body_support.h"
#include "app/commands/command.h"
#include "app/state/app_state.h"
#include "app/state/own_server.h"
#include "core/config/key_store.h"

namespace dravo::app::hotkey {
struct HotkeyState;
struct BindingContext;
}  // namespace dravo::app::hotkey

namespace dravo::commands {

inline constexpr std::string_view kSettingsLog = "dravo_app::settings";
inline constexpr std::string_view kNoPushToTalk =
    "push-to-talk is not available this session (hotkey initialisation failed at startup)";

// Changes a copy of the settings under the write gate and saves it; `change` answers a
// refusal (nothing is saved) or none. The gate's, the refusal's or the save's text.
Status<std::string> change_settings(app::AppState& state,
                                    const std::function<std::optional<std::string>(config::AppConfig&)>& change);

// The rollback after a live binding failed with `failure`: `restore` on a copy, saved.
// The reply text: `failure` when the rollback was saved, the gate's text when it was
// refused, "{failure} (and the rollback could not be saved: {err})" otherwise. True in
// `saved` when the settings are back as they were.
std::string roll_back(app::AppState& state, const std::string& failure,
                      const std::function<void(config::AppConfig&)>& restore, bool& saved);

// The key store of the session: the managed one, push-to-talk's, or a new one over the
// desktop's secret store.
std::shared_ptr<config::KeyStore> command_key_store(const Context& ctx);

// Whether the key ring holds a key, asked once per provider; every other call passes
// through. Lets a route be computed under the settings lock without a key-ring call.
class KeyPresenceCache final : public config::KeyStore {
 public:
  explicit KeyPresenceCache(config::KeyStore& inner) : inner_(inner) {}
  Status<config::KeyStoreError> set(config::KeyProvider provider, std::string_view secret) override;
  Result<std::optional<std::string>, config::KeyStoreError> get(config::KeyProvider provider) override;
  Status<config::KeyStoreError> clear(config::KeyProvider provider) override;
  Result<bool, config::KeyStoreError> is_set(config::KeyProvider provider) override;

 private:
  config::KeyStore& inner_;
  std::optional<Result<bool, config::KeyStoreError>> answers_[6];
};

// The live-notes route guard: the route before a change, and "settings-changed" after
// it when the route is another one.
class RouteGuard {
 public:
  RouteGuard(Context& ctx, app::AppState& state, config::KeyStore& keys);
  // After a successful change.
  void announce_if_changed();

 private:
  Context& ctx_;
  app::AppState& state_;
  config::KeyStore& keys_;
  app::LiveNotesRoute before_;
};

bool same_route(const app::LiveNotesRoute& a, const app::LiveNotesRoute& b);

// "settings-changed" to every web view.
void emit_settings_changed(Context& ctx);

// Push-to-talk and its bindings, or the rejection naming what is missing.
struct PushToTalk {
  std::shared_ptr<app::hotkey::HotkeyState> state;
  std::shared_ptr<app::hotkey::BindingContext> bindings;
};
Result<PushToTalk, Rejection> push_to_talk(const Context& ctx);

// The write gate asked and let go at once: its refusal text, or none.
std::optional<std::string> write_refused(app::AppState& state);

}  // namespace dravo::commands
