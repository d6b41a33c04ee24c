// The saved own server and its key, read together for one call: the key is read
// afresh from the key store each time and exists only in memory afterwards.
//
// Holds the own-server lock, then the settings lock; blocking (the key store is
// D-Bus): run it on the blocking pool.
#pragma once

#include <optional>

#include "app/state/app_state.h"
#include "core/config/key_store.h"
#include "core/llm/own_server.h"

namespace dravo::app {

struct SavedOwnServer {
  config::OwnServerConfig server;
  llm::OwnServerKey key;
};

// None when no own server is saved. A key lost by a failed save, a blank stored key
// and a key-store error all read as unreadable, so the call fails without a request.
std::optional<SavedOwnServer> saved_own_server(AppState& state, config::KeyStore& keys);

}  // namespace dravo::app
