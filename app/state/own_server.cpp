/*
 * Keeps the own server's settings and its stored key in step, and works out where live meeting
 * notes go. Saving and clearing follow one order under the own-server lock: check that settings
 * may be written, remember the old key, change the key store, write the settings, then settle.
 * settle either marks the key good or puts the old one back, and the lost flag it updates lives
 * with the lock, so later reads see it. The routing functions turn settings and key presence into
 * a route, which admits compares with what the user chose.
 */
#include "app/state/own_server.h"

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/llm/registry.h"

namespace dravo::app {
namespace {

constexpr std::string_view kTarget = "dravo_app::settings";
constexpr std::string_view kStayedOff = "Your cleanup settings changed, so this stayed off.";

// Reads the own-server key with the own-server lock held.
llm::OwnServerKey read_key(bool key_lost, config::KeyStore& keys) {
  // The flag is checked before the store because the clean-up after a failed restore can fail too,
  // leaving an item there that must not be used.
  if (key_lost) return llm::OwnServerUnreadable{};
  auto stored = keys.get(config::KeyProvider::OwnServer);
  if (!stored) {
    log::warn(kTarget, "the own-server key could not be read; its calls fail without a request",
              {{"err", stored.error().to_string()}});
    return llm::OwnServerUnreadable{};
  }
  if (!*stored) return llm::OwnServerNoKey{};
  // A blank item counts as unreadable, not as "no key"; otherwise the call would go out without
  // the key the user believes is saved.
  if (llm::is_blank(**stored)) return llm::OwnServerUnreadable{};
  return llm::OwnServerKeyText{std::make_shared<const std::string>(std::move(**stored))};
}

// The key as it was before a save changed it; none when there was no item.
using PreviousKey = std::optional<std::string>;

// After a failed save: the key store gets back what it held. When that fails too the
// item goes and the key counts as lost until a save or clear succeeds.
void restore_key(config::KeyStore& keys, const PreviousKey& previous, bool& key_lost) {
  // With no earlier item, going back means clearing, so the key of a failed save does not stay
  // behind.
  auto put =
      previous ? keys.set(config::KeyProvider::OwnServer, *previous) : keys.clear(config::KeyProvider::OwnServer);
  if (put) return;
  log::warn(kTarget,
            "could not restore the own-server key after a failed save; its calls fail until a key is saved again",
            {{"err", put.error().to_string()}});
  (void)keys.clear(config::KeyProvider::OwnServer);
  key_lost = true;
}

// Ends a change that touched the key store: on success the key is trusted again, on
// failure the previous key is put back.
Status<std::string> settle(Status<std::string> outcome, config::KeyStore& keys, const PreviousKey& previous,
                           bool& key_lost) {
  // `key_lost` refers to the flag in the caller's lock object, so this must run while that lock is
  // held.
  if (outcome) key_lost = false;
  else restore_key(keys, previous, key_lost);
  return outcome;
}

}  // namespace

LiveNotesRoute live_notes_route(const config::AppConfig& c, config::KeyStore& keys) {
  using config::CleanupMode;
  if (!c.meeting_notes_use_cleanup_provider || c.cleanup_mode == CleanupMode::Off ||
      c.cleanup_mode == CleanupMode::Local)
    return NotesLocal{};
  if (c.cleanup_mode == CleanupMode::Cloud) {
    auto stored = keys.is_set(llm::cloud_provider(c.cleanup_primary_provider).key);
    // Only a definite "not set" blocks the cloud route; a failed lookup falls through to it.
    if (stored && !*stored) return NotesUnavailable{true};
    return NotesCloud{c.cleanup_primary_provider, c.cleanup_primary_model,
                      c.cleanup_primary_context_tokens.value_or(kDefaultCloudContextTokens)};
  }
  // Unlike the cloud route, an own server gets no assumed context size, so a saved server without
  // one is unavailable for notes.
  if (c.own_server && c.own_server->context_tokens())
    return NotesOwnServer{*c.own_server, *c.own_server->context_tokens()};
  return NotesUnavailable{false};
}

LiveNotesRoute current_live_notes_route(const AppState& state, config::KeyStore& keys) {
  return live_notes_route(state.config(), keys);
}

std::optional<std::string> admits(const app::MeetingNotesSwitch& choice, const LiveNotesRoute& route,
                                  config::CleanupProvider provider) {
  using Kind = app::MeetingNotesSwitch::Kind;
  switch (choice.kind) {
    case Kind::Off:
      if (std::holds_alternative<NotesLocal>(route)) return std::nullopt;
      break;
    case Kind::Cloud:
      // Only the provider is compared; a different model or context size does not make the choice
      // stale.
      if (auto* cloud = std::get_if<NotesCloud>(&route); cloud && cloud->provider == choice.provider)
        return std::nullopt;
      // `missing_key` separates the two unavailable cases: true comes from cloud mode, false from
      // own-server mode. The sentence for the wrong mode would mislead, so that case falls to the
      // general one.
      if (auto* none = std::get_if<NotesUnavailable>(&route); none && none->missing_key)
        return "Add your " + std::string(llm::cloud_provider(provider).label) + " key first.";
      break;
    case Kind::OwnServer:
      // Address and model must both equal the saved ones, so a page showing an older server cannot
      // switch notes on for a newer one.
      if (auto* own = std::get_if<NotesOwnServer>(&route);
          own && own->server.base_url() == choice.base_url && own->server.model() == choice.model)
        return std::nullopt;
      if (auto* none = std::get_if<NotesUnavailable>(&route); none && !none->missing_key)
        return std::string("Add the server’s context size to use it for meetings.");
      break;
  }
  return std::string(kStayedOff);
}

std::optional<SavedOwnServer> saved_own_server(AppState& state, config::KeyStore& keys) {
  // Taken before the settings are read, so the server and the key come from the same save.
  AppState::OwnServerKeyLock held = state.lock_own_server_key();
  std::optional<config::OwnServerConfig> server = state.config().own_server;
  if (!server) return std::nullopt;
  return SavedOwnServer{std::move(*server), read_key(held.key_lost, keys)};
}

std::pair<LiveNotesRoute, llm::OwnServerKey> notes_route_and_key(AppState& state, config::KeyStore& keys) {
  AppState::OwnServerKeyLock held = state.lock_own_server_key();
  LiveNotesRoute route = current_live_notes_route(state, keys);
  llm::OwnServerKey key = llm::OwnServerNoKey{};
  // Other routes skip the key store entirely and return "no key", which avoids a needless key-ring
  // prompt.
  if (std::holds_alternative<NotesOwnServer>(route)) key = read_key(held.key_lost, keys);
  return {std::move(route), std::move(key)};
}

Status<std::string> apply_save_own_server(AppState& state, config::KeyStore& keys, const app::OwnServerSave& save,
                                          bool activate) {
  AppState::OwnServerKeyLock held = state.lock_own_server_key();
  // The gate is checked first so a refused write never touches the key store; the
  // key store is then used with no settings lock held.
  if (auto gate = state.config_for_write(); !gate) return Err(gate.error());
  const std::optional<config::OwnServerConfig> saved = state.config().own_server;
  // Validated before the key store is touched, so a bad address or model name leaves the old key
  // in place.
  auto server = config::OwnServerConfig::create(save.base_url, save.model, save.context_tokens);
  if (!server) return Err(server.error().to_string());

  using Kind = app::OwnServerCredential::Kind;
  const Kind kind = save.credential.kind;
  // Two levels of optional: the outer says whether the store was touched, the inner whether it
  // held a key. An outer value with an empty inner one means "undo by clearing".
  std::optional<PreviousKey> previous;  // set once the key store was changed
  if (kind == Kind::UseSaved) {
    // A saved key belongs to the address it was entered for and must not be sent to another. The
    // comparison uses the form produced by create, so ".../v1/" and a saved ".../v1" match.
    if (!saved || saved->base_url() != server->base_url())
      return Err(std::string("Enter the API key again for this address."));
    if (held.key_lost) return Err(std::string("Enter the API key again: the saved one couldn’t be read."));
  } else {
    const std::string_view key = unicode::trim_white_space(save.credential.secret);
    // The check follows trimming, so a secret of spaces is refused, while "  sk-1 " is stored as
    // "sk-1".
    if (kind == Kind::Replace && key.empty()) return Err(std::string("Enter the API key, or save without one."));
    auto stored = keys.get(config::KeyProvider::OwnServer);
    // If the old key cannot be read there would be nothing to put back after a failure, so the
    // save stops before changing anything.
    if (!stored) return Err(stored.error().to_string());
    previous = std::move(*stored);
    auto changed = kind == Kind::Replace ? keys.set(config::KeyProvider::OwnServer, key)
                                         : keys.clear(config::KeyProvider::OwnServer);
    // A failed change may have left the store in either state, so the old key is written back here
    // as well.
    if (!changed) return settle(Err(changed.error().to_string()), keys, *previous, held.key_lost);
  }

  // The settings go last, because the key store can be rolled back if this write fails. Server and
  // mode change in a single update, so no reader sees one without the other.
  auto written = state.update_config([&](config::AppConfig& c) {
    c.own_server = *server;
    if (activate) c.cleanup_mode = config::CleanupMode::OwnServer;
  });
  // UseSaved left the store alone, so there is nothing to settle.
  if (!previous) return written;
  return settle(std::move(written), keys, *previous, held.key_lost);
}

Status<std::string> apply_clear_own_server(AppState& state, config::KeyStore& keys) {
  AppState::OwnServerKeyLock held = state.lock_own_server_key();
  if (auto gate = state.config_for_write(); !gate) return Err(gate.error());
  auto stored = keys.get(config::KeyProvider::OwnServer);
  // Clearing also needs the old key first; without it a failed settings write could not be undone.
  if (!stored) return Err(stored.error().to_string());
  const PreviousKey previous = std::move(*stored);
  if (auto cleared = keys.clear(config::KeyProvider::OwnServer); !cleared)
    return settle(Err(cleared.error().to_string()), keys, previous, held.key_lost);
  auto written = state.update_config([](config::AppConfig& c) {
    c.own_server.reset();
    // Own-server mode cannot stay on with no server, so it turns off; any other mode is kept.
    if (c.cleanup_mode == config::CleanupMode::OwnServer) c.cleanup_mode = config::CleanupMode::Off;
  });
  return settle(std::move(written), keys, previous, held.key_lost);
}

}  // namespace dravo::app
