/*
 * Resolves the key for one model call and holds the blank-text test it relies on. `resolve_key`
 * looks at which source it was given and ends in one of three ways: a key text, success without a
 * key, or an error saying why there is none. Key text is passed on as found, since blankness is
 * tested but nothing is trimmed.
 */
#include "core/llm/gateway.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/base/runtime.h"
#include "core/base/unicode.h"

namespace dravo::llm {

// A default-made secret holds no buffer, so one shared empty string stands in and the returned
// reference stays valid. Comparison goes through here too, so such a secret equals one made from
// "".
const std::string& EphemeralSecret::text() const {
  static const std::string kEmpty;
  return text_ ? *text_ : kEmpty;
}

// Empty text counts as blank, as does " \t\n".
bool is_blank(std::string_view text) {
  // ASCII is told apart without the Unicode tables (its white space: tab to carriage
  // return, and space); the rest from the first other byte on.
  size_t ascii = 0;
  // The cast matters where `char` is signed: bytes from 0x80 up would be negative and pass as
  // ASCII.
  for (; ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80; ++ascii) {
    const char c = text[ascii];
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  // Only single-byte characters came before, so the rest starts on a character boundary.
  for (unicode::Scalar c : unicode::scalars(text.substr(ascii)))
    if (!unicode::is_white_space(c.value)) return false;
  return true;
}

rt::Task<Status<GatewayError>> LlmGateway::coherence_pass() const {
  co_return Err(GatewayError::not_implemented(kCoherencePassNotImplemented));
}

// The arguments are taken by value because a coroutine can outlive the caller's temporaries while
// it waits for the store.
rt::Task<Result<std::optional<std::string>, GatewayError>> resolve_key(KeySource source,
                                                                       std::shared_ptr<config::KeyStore> store) {
  using Out = Result<std::optional<std::string>, GatewayError>;
  if (auto* env = std::get_if<KeyFromEnv>(&source)) {
    const char* value = std::getenv(env->name.c_str());
    // A value that is not valid UTF-8 is reported just like an unset variable.
    if (!value || !unicode::is_valid_utf8(value))
      co_return Out(Err(GatewayError::missing_api_key(fmt::format("env var `{}` is not set", env->name))));
    if (is_blank(value))
      co_return Out(
          Err(GatewayError::missing_api_key(fmt::format("env var `{}` is set but empty/whitespace-only", env->name))));
    co_return Out(std::string(value));
  }
  if (auto* kept = std::get_if<KeyFromStore>(&source)) {
    const std::string_view word = config::provider_word(kept->provider);
    // A missing store is a mistake in how the gateway was set up, so it is a configuration error,
    // not a missing key.
    if (!store)
      co_return Out(Err(GatewayError::config(fmt::format(
          "provider.key_source is Keystore({}) but this gateway adapter was constructed without a KeyStore (use "
          "with_keystore(...))",
          word))));
    // A locked key ring reads as no key here (never a prompt): the call ends as a missing key.
    auto read =
        rt::spawn_blocking([store, provider = kept->provider] { return config::read_cleanup_key(*store, provider); });
    auto waited = read.wait();
    // Three layers are opened in turn: whether the blocking job finished, whether the store could
    // be read, and whether it holds an entry. The first two end as configuration errors, the last
    // as a missing key.
    auto joined = co_await std::move(waited);
    if (!joined)
      co_return Out(Err(GatewayError::config(fmt::format("keystore backend error for {}: {}", word, joined.error()))));
    auto& got = *joined;
    if (!got)
      co_return Out(Err(GatewayError::config(fmt::format("keystore backend error for {}: {}", word, got.error()))));
    if (!got->has_value())
      co_return Out(
          Err(GatewayError::missing_api_key(fmt::format("no key stored in the OS keyring for provider `{}`", word))));
    if (is_blank(**got))
      co_return Out(Err(GatewayError::missing_api_key(
          fmt::format("keystore entry for provider `{}` is set but empty/whitespace-only", word))));
    co_return Out(std::move(**got));
  }
  if (auto* eph = std::get_if<KeyEphemeral>(&source)) {
    if (is_blank(eph->secret.text()))
      co_return Out(Err(GatewayError::missing_api_key(
          "the ephemeral loopback key is empty \u2014 an `EphemeralSecret` never survives serialization by design, so "
          "this `ProviderConfig` was read back from disk instead of being built by the running sidecar supervisor")));
    co_return Out(eph->secret.text());
  }
  if (auto* lost = std::get_if<KeyUnreadable>(&source))
    co_return Out(Err(GatewayError::missing_api_key(
        fmt::format("the {} key could not be read, so nothing was sent", config::provider_word(lost->provider)))));
  // Only NoKey is left here: an empty optional inside a success, so a keyless provider is not an
  // error.
  co_return Out(std::optional<std::string>());
}

}  // namespace dravo::llm
