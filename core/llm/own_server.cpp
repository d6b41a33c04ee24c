/*
 * Turns the user's server settings into the provider record for one call, and holds two small
 * address helpers. The functions keep no state.
 */
#include "core/llm/own_server.h"

#include "core/http/http.h"

namespace dravo::llm {

bool is_loopback(std::string_view url) { return http::is_loopback_url(url); }

std::string join(std::string_view base, std::string_view segment) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!segment.empty() && segment.front() == '/') segment.remove_prefix(1);
  // Exactly one "/" joins the parts, even when either is empty: an empty base with "models" gives
  // "/models".
  return std::string(base) + "/" + std::string(segment);
}

ProviderConfig provider_config(std::string_view base_url, std::string_view model, OwnServerKey key, uint64_t timeout_ms,
                               std::optional<uint32_t> max_tokens) {
  ProviderConfig p;
  p.id = "own_server";
  p.model = std::string(model);
  p.base_url = std::string(base_url);
  // The key was passed by value, so moving the pointer out of it hands the text over without
  // copying the characters.
  if (auto* k = std::get_if<OwnServerKeyText>(&key)) p.key_source = KeyEphemeral{EphemeralSecret(std::move(k->text))};
  else if (std::holds_alternative<OwnServerUnreadable>(key))
    p.key_source = KeyUnreadable{config::KeyProvider::OwnServer};
  else p.key_source = NoKey{};
  p.max_tokens = max_tokens;
  p.timeout_ms = timeout_ms;
  p.provider_reasoning = true;
  p.openai_compatible = true;
  return p;
}

}  // namespace dravo::llm
