// The cloud providers (one row per clean-up provider of the settings) and their token
// prices. Static data; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/config/enums.h"
#include "core/config/key_store.h"
#include "core/llm/gateway.h"

namespace dravo::llm {

struct CloudProvider {
  config::CleanupProvider provider;
  std::string_view id;     // "openrouter", "openai", "anthropic"
  std::string_view label;  // "OpenRouter", "OpenAI", "Anthropic"
  std::string_view default_base;
  const char* base_env;  // the variable that moves the base for tests
  config::KeyProvider key;
};

std::span<const CloudProvider> cloud_providers();
const CloudProvider& cloud_provider(config::CleanupProvider provider);
std::optional<config::CleanupProvider> cloud_provider_by_id(std::string_view id);

// The provider's base address: its published API, unless the variable overrides it.
std::string cloud_base_url(config::CleanupProvider provider);

// A cloud record: the row's id and base, the key from the key store, no token cap,
// both flags false.
ProviderConfig cloud_provider_config(config::CleanupProvider provider, std::string model, uint64_t timeout_ms);

// US dollars per million tokens in and out for the exact model name; (1, 6) otherwise.
Prices pricing_for(config::CleanupProvider provider, std::string_view model);

}  // namespace dravo::llm
