// The own server and where live meeting notes go: reading the saved server with its
// key, saving it with a new, kept or removed key, clearing it, and checking the live
// notes switch against the settings.
//
// The server's address, model and context size live in the settings; its key lives
// in the key store. A save changes both or, when the settings write fails, puts the
// previous key back. Every operation here holds the own-server lock from start to end
// (so two saves, or a save and a key read, never interleave) and never holds the
// settings lock across a key-store call, so a key-ring prompt stalls no settings
// reader. Blocking (the key store is D-Bus): run them on the blocking pool. None of
// them announces "settings-changed"; their commands do.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/state/app_state.h"
#include "app/state/own_server_choices.h"
#include "core/config/key_store.h"
#include "core/llm/own_server.h"

namespace dravo::app {

// The context size assumed for a cloud provider whose size is not set.
inline constexpr uint32_t kDefaultCloudContextTokens = 16384;

struct NotesLocal {};
struct NotesCloud {
  config::CleanupProvider provider;
  std::string model;
  uint32_t context_tokens;
};
struct NotesOwnServer {
  config::OwnServerConfig server;
  uint32_t context_tokens;
};
// missing_key: the cloud provider's key is missing (false: the own server or its
// context size is).
struct NotesUnavailable {
  bool missing_key;
};
using LiveNotesRoute = std::variant<NotesLocal, NotesCloud, NotesOwnServer, NotesUnavailable>;

// Where live notes go under `config`. A key-store error counts as a stored key: the
// provider call that follows reports its own failure.
LiveNotesRoute live_notes_route(const config::AppConfig& config, config::KeyStore& keys);
LiveNotesRoute current_live_notes_route(const AppState& state, config::KeyStore& keys);

// None when the switch names what the route is, else the sentence shown to the user.
// `provider` is the settings' primary clean-up provider.
std::optional<std::string> admits(const app::MeetingNotesSwitch& choice, const LiveNotesRoute& route,
                                  config::CleanupProvider provider);

struct SavedOwnServer {
  config::OwnServerConfig server;
  llm::OwnServerKey key;
};

// None when no own server is saved. A key lost by a failed save, a blank stored key
// and a key-store error all read as unreadable, so the call fails without a request.
std::optional<SavedOwnServer> saved_own_server(AppState& state, config::KeyStore& keys);

// The live-notes route and, only when it is the own server, that server's key.
std::pair<LiveNotesRoute, llm::OwnServerKey> notes_route_and_key(AppState& state, config::KeyStore& keys);

// Saves the typed server with the credential's key; `activate` also makes it the
// clean-up mode. On failure nothing changes (the previous key is put back).
Status<std::string> apply_save_own_server(AppState& state, config::KeyStore& keys, const app::OwnServerSave& save,
                                          bool activate);
// Removes the saved server and its key; an own-server clean-up mode turns off.
Status<std::string> apply_clear_own_server(AppState& state, config::KeyStore& keys);

}  // namespace dravo::app
