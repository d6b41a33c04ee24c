/*
 * Holds the fixed tables of cloud providers and token prices and answers lookups in them. A
 * provider's row supplies the id, base address and key entry for a call's configuration, while
 * prices are found separately by provider and model name.
 */
#include "core/llm/registry.h"

#include <array>

#include "core/http/http.h"

namespace dravo::llm {
namespace {

using config::CleanupProvider;

// The rows must follow the order of CleanupProvider, because cloud_provider uses the enum's value
// as the index.
constexpr std::array<CloudProvider, 3> kProviders{{
    {CleanupProvider::OpenRouter, "openrouter", "OpenRouter", "https://openrouter.ai/api/v1",
     "DRAVO_OPENROUTER_BASE_URL", config::KeyProvider::OpenRouter},
    {CleanupProvider::OpenAi, "openai", "OpenAI", "https://api.openai.com/v1", "DRAVO_OPENAI_BASE_URL",
     config::KeyProvider::OpenAi},
    {CleanupProvider::Anthropic, "anthropic", "Anthropic", "https://api.anthropic.com/v1", "DRAVO_ANTHROPIC_BASE_URL",
     config::KeyProvider::Anthropic},
}};

struct Price {
  CleanupProvider provider;
  std::string_view model;
  double in, out;
};
// The model name is matched together with the provider, so a model offered by two providers needs
// a row for each, under the name that provider uses.
constexpr std::array<Price, 7> kPrices{{
    {CleanupProvider::OpenRouter, "openai/gpt-5.6-terra", 2.5, 15},
    {CleanupProvider::OpenRouter, "openai/gpt-5.6-luna", 1, 6},
    {CleanupProvider::OpenRouter, "google/gemini-3.5-flash", 1.5, 9},
    {CleanupProvider::OpenRouter, "anthropic/claude-sonnet-5", 3, 15},
    {CleanupProvider::OpenAi, "gpt-5.6-terra", 2.5, 15},
    {CleanupProvider::OpenAi, "gpt-5.6-luna", 1, 6},
    {CleanupProvider::Anthropic, "claude-sonnet-5", 3, 15},
}};

}  // namespace

std::span<const CloudProvider> cloud_providers() { return kProviders; }

const CloudProvider& cloud_provider(CleanupProvider provider) { return kProviders.at(static_cast<size_t>(provider)); }

// The match is exact and minds case: "openai" finds a row, "OpenAI" finds none.
std::optional<CleanupProvider> cloud_provider_by_id(std::string_view id) {
  for (const CloudProvider& p : kProviders)
    if (p.id == id) return p.provider;
  return std::nullopt;
}

std::string cloud_base_url(CleanupProvider provider) {
  const CloudProvider& p = cloud_provider(provider);
  return http::base_url_from_env(p.base_env, p.default_base);
}

ProviderConfig cloud_provider_config(CleanupProvider provider, std::string model, uint64_t timeout_ms) {
  const CloudProvider& row = cloud_provider(provider);
  ProviderConfig p;
  p.id = std::string(row.id);
  p.model = std::move(model);
  p.base_url = cloud_base_url(provider);
  // Names the entry in the key store; the record carries no key text.
  p.key_source = KeyFromStore{row.key};
  p.timeout_ms = timeout_ms;
  return p;
}

Prices pricing_for(CleanupProvider provider, std::string_view model) {
  for (const Price& p : kPrices)
    if (p.provider == provider && p.model == model) return {p.in, p.out};
  // A name under the wrong provider ends here as well: OpenAi with "openai/gpt-5.6-terra" matches
  // no row and is priced at 1 and 6, not 2.5 and 15.
  return {1, 6};
}

}  // namespace dravo::llm
