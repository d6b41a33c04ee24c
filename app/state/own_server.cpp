#include "app/state/own_server.h"

#include "core/base/log.h"

namespace dravo::app {

std::optional<SavedOwnServer> saved_own_server(AppState& state, config::KeyStore& keys) {
  AppState::OwnServerKeyLock held = state.lock_own_server_key();
  std::optional<config::OwnServerConfig> server = state.config().own_server;
  if (!server) return std::nullopt;
  if (held.key_lost) return SavedOwnServer{std::move(*server), llm::OwnServerUnreadable{}};
  auto stored = keys.get(config::KeyProvider::OwnServer);
  if (!stored) {
    log::warn("dravo_app::settings", "the own-server key could not be read; its calls fail without a request",
              {{"err", stored.error().to_string()}});
    return SavedOwnServer{std::move(*server), llm::OwnServerUnreadable{}};
  }
  if (!*stored) return SavedOwnServer{std::move(*server), llm::OwnServerNoKey{}};
  if (llm::is_blank(**stored)) return SavedOwnServer{std::move(*server), llm::OwnServerUnreadable{}};
  return SavedOwnServer{std::move(*server),
                        llm::OwnServerKeyText{std::make_shared<const std::string>(std::move(**stored))}};
}

}  // namespace dravo::app
