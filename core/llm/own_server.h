// The user's own server, an OpenAI-compatible endpoint: the address check, the
// loopback test, path joining and the provider configuration of one call to it.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/config/own_server_url.h"
#include "core/llm/gateway.h"

namespace dravo::llm {

using config::BaseUrlError;
using config::base_url_error_text;
using config::normalize_base_url;

// The own server's key as read for one call.
struct OwnServerNoKey {};
struct OwnServerKeyText {
  std::shared_ptr<const std::string> text;  // as stored
};
struct OwnServerUnreadable {};
using OwnServerKey = std::variant<OwnServerNoKey, OwnServerKeyText, OwnServerUnreadable>;

// A URL whose host is localhost, 127.0.0.0/8, ::1 or ::ffff:127.x.y.z.
bool is_loopback(std::string_view url);

// The base without trailing "/", "/", and the segment without leading "/".
std::string join(std::string_view base, std::string_view segment);

ProviderConfig provider_config(std::string_view base_url, std::string_view model, OwnServerKey key, uint64_t timeout_ms,
                               std::optional<uint32_t> max_tokens);

}  // namespace dravo::llm
