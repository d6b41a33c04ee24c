/*
 * Holds the parts of the key store that don't depend on a backend: the provider names, the error
 * texts, and the checks and log lines around storing, reading and clearing a secret. An
 * implementation calls before_set() or before_clear() ahead of its own work and passes what it
 * read through after_get().
 */
#include "core/config/key_store.h"

#include <fmt/format.h>

#include "core/base/ascii.h"
#include "core/base/log.h"
#include "core/base/unicode.h"

namespace dravo::config {
namespace {
constexpr std::string_view kTarget = "dravo_core::keystore";

struct ProviderInfo {
  std::string_view word;
  std::string_view account;
};

// Indexed by the KeyProvider value, so the rows must follow its declaration order:
// CalendarMicrosoft is 5 and takes the sixth row. Changing an account string would leave items
// already stored under the old one unfound.
constexpr ProviderInfo kProviders[] = {
    {"openrouter", "api_key:openrouter"},   {"openai", "api_key:openai"},
    {"anthropic", "api_key:anthropic"},     {"own_server", "api_key:own_server"},
    {"calendar_google", "calendar:google"}, {"calendar_microsoft", "calendar:microsoft"},
};
}  // namespace

std::string_view provider_word(KeyProvider provider) { return kProviders[static_cast<uint8_t>(provider)].word; }

std::string_view provider_account(KeyProvider provider) { return kProviders[static_cast<uint8_t>(provider)].account; }

bool is_calendar_provider(KeyProvider provider) {
  return provider == KeyProvider::CalendarGoogle || provider == KeyProvider::CalendarMicrosoft;
}

Result<KeyProvider, std::string> parse_key_provider(std::string_view text) {
  const std::string lowered = ascii::lower(text);
  // "OpenAI" is lowered and matches, but "open_ai" is refused: the aliases in the CleanupProvider
  // table don't apply here.
  for (KeyProvider p : {KeyProvider::OpenRouter, KeyProvider::OpenAi, KeyProvider::Anthropic}) {
    if (lowered == provider_word(p)) return p;
  }
  return Err(fmt::format("unknown API key provider \"{}\" (expected one of: openrouter, openai, anthropic)", lowered));
}

std::string KeyStoreError::to_string() const {
  if (kind == Kind::TooLarge) {
    return fmt::format("a {}-byte secret is over the {}-byte limit for {}", len, kCalendarSecretLimit,
                       provider_word(provider));
  }
  // Locked errors come through here too, reading "keyring backend error for openai: the key ring
  // is locked".
  return fmt::format("keyring backend error for {}: {}", provider_word(provider), message);
}

// Reads the secret through the virtual get(). A failed read, such as a locked key ring, stays an
// error rather than becoming false, and a stored empty string counts as set.
Result<bool, KeyStoreError> KeyStore::is_set(KeyProvider provider) {
  auto secret = get(provider);
  if (!secret) return Err(secret.error());
  return secret->has_value();
}

namespace detail {

Status<KeyStoreError> before_set(KeyProvider provider, std::string_view secret) {
  // Counts bytes: 2560 pass, 2561 are refused. The test comes before the log line, so a refused
  // write logs nothing.
  if (is_calendar_provider(provider) && secret.size() > kCalendarSecretLimit)
    return Err(KeyStoreError::too_large(provider, secret.size()));
  log::info(kTarget, "storing a secret in OS keyring", {{"slot", provider_word(provider)}});
  return {};
}

void before_clear(KeyProvider provider) {
  log::info(kTarget, "clearing a secret from OS keyring", {{"slot", provider_word(provider)}});
}

Result<std::optional<std::string>, KeyStoreError> after_get(KeyProvider provider, std::optional<std::string> data) {
  // A missing item passes through as none, and API keys are returned without a UTF-8 check. The
  // error text leaves out the stored bytes.
  if (data && is_calendar_provider(provider) && !unicode::is_valid_utf8(*data))
    return Err(KeyStoreError::backend(provider, "the stored token is not valid UTF-8"));
  return data;
}

}  // namespace detail
}  // namespace dravo::config
