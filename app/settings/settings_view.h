// The settings view: the JSON object that `get_settings` and every command that
// changes a setting reply with, so the page shows what the system holds.
//
// Built from the live settings, the warnings of `AppState`, the dictation model in
// force, which push-to-talk bindings are active, which secrets the key ring holds and
// whether Dravo starts at login. When the key ring cannot answer, the key flags and
// `ownServerKeySet` are unknown (null) and the view still succeeds, so a setter whose
// change was saved never answers an error. Blocking (key-ring calls): run it on the
// blocking pool. It takes the settings lock only to copy; no lock is held across a
// key-ring call.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/base/managed_states.h"
#include "app/state/app_state.h"
#include "core/base/result.h"
#include "core/config/key_store.h"

namespace dravo::app::settings {

// Whether the key ring holds each cloud provider's key. The first failing read ends
// it; the providers after it are not asked.
struct ApiKeyStatus {
  bool openrouter = false;
  bool openai = false;
  bool anthropic = false;

  static Result<ApiKeyStatus, config::KeyStoreError> current(config::KeyStore& keys);
  bool has(config::CleanupProvider provider) const;
};

// What the view reads besides the settings state; `keys` null means every key flag
// is unknown. `launch_at_login` answers whether the autostart entry is on, or an
// error, when the stored setting is shown instead.
struct ViewSources {
  config::KeyStore* keys = nullptr;
  std::function<Result<bool, std::string>()> launch_at_login;
};

// The view as JSON text, or the error text that ends it.
Result<std::string, std::string> settings_snapshot(const commands::ManagedStates& states, const AppState& state,
                                                   const ViewSources& sources);
// Over the managed key store (or push-to-talk's) and the autostart entry (the managed
// `shell::LaunchAtLogin`, else this session's).
Result<std::string, std::string> settings_snapshot(const commands::ManagedStates& states, const AppState& state);

}  // namespace dravo::app::settings
