// The own-server address check: turns what the user typed into the one canonical
// base URL of an OpenAI-compatible server, or says why it cannot be used.
// Pure: no network access, no state; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::config {

enum class BaseUrlError : uint8_t {
  Empty,
  NotHttp,
  HasCredentials,
  HasQuery,
  HasFragment,
  NoHost,
  Invalid,
};

// The sentence shown to the user for each refusal.
std::string_view base_url_error_text(BaseUrlError error);

// The URL read by the WHATWG rules (scheme http or https, no credentials, query or
// fragment), as origin and path, the path without trailing "/" and without one
// trailing "/chat/completions".
Result<std::string, BaseUrlError> normalize_base_url(std::string_view text);

// For loading saved settings only: a stored address without a scheme, which older
// builds accepted as https, is read that way so the saved server is kept.
std::optional<std::string> repaired_base_url(std::string_view stored);

}  // namespace dravo::config
