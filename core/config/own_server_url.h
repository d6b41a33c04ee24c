// The own-server address check: turns what the user typed into the one canonical
// base URL of an OpenAI-compatible server, or says why it cannot be used.
// Pure: no network access, no state; safe from any thread.
#pragma once

#include <cstdint>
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

// Scheme (http or https; a text without "://" is read as https) and host lower-cased,
// default port dropped, trailing "/" and one trailing "/chat/completions" removed.
Result<std::string, BaseUrlError> normalize_base_url(std::string_view text);

}  // namespace dravo::config
