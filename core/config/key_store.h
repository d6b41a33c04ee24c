// KeyStore: the system's secrets (cloud provider API keys, the own-server key and
// calendar tokens), kept out of the settings file in the desktop's secret store.
//
// One item per provider under a fixed account name. Implementations hold no cache:
// any number of instances over one service see the same items. Each operation is a
// synchronous call on the caller's thread (run it on the blocking pool); sequences
// that must not interleave are serialised by their owner. Secrets are never logged
// and never appear in an error text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::config {

enum class KeyProvider : uint8_t {
  OpenRouter,
  OpenAi,
  Anthropic,
  OwnServer,
  CalendarGoogle,
  CalendarMicrosoft,
};

// The largest calendar token the store accepts, in bytes.
inline constexpr size_t kCalendarSecretLimit = 2560;

std::string_view provider_word(KeyProvider provider);     // "openai", "calendar_google"...
std::string_view provider_account(KeyProvider provider);  // "api_key:openai", "calendar:google"...
bool is_calendar_provider(KeyProvider provider);

// The cloud providers named by the interface, case-insensitively for ASCII letters;
// the own-server and calendar providers are never parsed from text.
Result<KeyProvider, std::string> parse_key_provider(std::string_view text);

struct KeyStoreError {
  // Locked: the key ring is locked and a read never asks the user to unlock it; the
  // secret may or may not be there.
  enum class Kind : uint8_t { Backend, TooLarge, Locked };
  Kind kind;
  KeyProvider provider;
  std::string message;  // Backend: the secret store's description of the failure
  size_t len = 0;       // TooLarge: bytes offered

  static KeyStoreError backend(KeyProvider provider, std::string message) {
    return {Kind::Backend, provider, std::move(message), 0};
  }
  static KeyStoreError too_large(KeyProvider provider, size_t len) { return {Kind::TooLarge, provider, {}, len}; }
  static KeyStoreError locked(KeyProvider provider) { return {Kind::Locked, provider, "the key ring is locked", 0}; }
  std::string to_string() const;
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // Replaces the provider's secret. Calendar tokens over 2560 bytes are refused
  // without touching the store.
  virtual Status<KeyStoreError> set(KeyProvider provider, std::string_view secret) = 0;
  // None when the provider has no item. Never prompts: with the key ring locked it
  // fails with Locked at once, so that no read can stall a dictation behind a dialog.
  virtual Result<std::optional<std::string>, KeyStoreError> get(KeyProvider provider) = 0;
  // A missing item counts as cleared.
  virtual Status<KeyStoreError> clear(KeyProvider provider) = 0;
  virtual Result<bool, KeyStoreError> is_set(KeyProvider provider);
};

// A clean-up call's read of its key. A locked key ring reads as no key for the cloud
// providers (the call then ends as a missing key, before any request); for the own
// server it stays an error, so its key counts as unreadable and nothing is sent.
inline Result<std::optional<std::string>, KeyStoreError> read_cleanup_key(KeyStore& store, KeyProvider provider) {
  auto key = store.get(provider);
  if (!key && key.error().kind == KeyStoreError::Kind::Locked && provider != KeyProvider::OwnServer)
    return std::optional<std::string>();
  return key;
}

// The application's service name in the secret store.
inline constexpr std::string_view kKeyStoreService = "dravo";

// A store over the desktop's Secret Service, for the given service name.
std::shared_ptr<KeyStore> default_key_store(std::string_view service = kKeyStoreService);

namespace detail {
// The checks and log line every implementation runs before writing or clearing.
Status<KeyStoreError> before_set(KeyProvider provider, std::string_view secret);
void before_clear(KeyProvider provider);
// Calendar tokens must read back as UTF-8.
Result<std::optional<std::string>, KeyStoreError> after_get(KeyProvider provider, std::optional<std::string> data);
}  // namespace detail

}  // namespace dravo::config

DRAVO_FORMAT_AS_STRING(dravo::config::KeyStoreError);
