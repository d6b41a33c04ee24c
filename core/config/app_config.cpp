/*
 * Holds the rules that bring settings values into their stored form: text is trimmed, and lengths,
 * counts and token limits are capped rather than refused.
 */
#include "core/config/app_config.h"

#include <algorithm>

#include "core/base/unicode.h"

namespace dravo::config {

std::string_view default_telemetry_endpoint() { return DRAVO_TELEMETRY_ENDPOINT; }

void AppConfig::mute_calendar_series(const SeriesKey& key) {
  // Erasing first keeps each key single, so muting a series again renews its place instead of
  // using up another.
  std::erase(calendar_muted_series, key);
  calendar_muted_series.push_back(key);
  if (calendar_muted_series.size() > kMaxMutedSeries) {
    calendar_muted_series.erase(calendar_muted_series.begin(),
                                calendar_muted_series.end() - static_cast<std::ptrdiff_t>(kMaxMutedSeries));
  }
}

std::optional<std::string> stored_user_name(std::string_view name) {
  std::string_view trimmed = unicode::trim_white_space(name);
  if (trimmed.empty()) return std::nullopt;
  // Trimmed again because the cut can land just after a space: 39 letters, a space and more text
  // are stored as the 39 letters.
  std::string_view kept = unicode::trim_white_space(unicode::truncate_chars(trimmed, kMaxUserNameChars));
  return std::string(kept);
}

std::string OwnServerError::to_string() const {
  if (kind == Kind::EmptyModel) return "enter the model name";
  return std::string(base_url_error_text(address));
}

Result<OwnServerConfig, OwnServerError> OwnServerConfig::create(std::string_view base_url, std::string_view model,
                                                                std::optional<uint32_t> context_tokens) {
  auto url = normalize_base_url(base_url);
  if (!url) return Err(OwnServerError{OwnServerError::Kind::Address, url.error()});
  std::string_view trimmed = unicode::trim_white_space(model);
  if (trimmed.empty()) return Err(OwnServerError{OwnServerError::Kind::EmptyModel});
  OwnServerConfig out;
  out.base_url_ = std::move(*url);
  out.model_ = std::string(trimmed);
  // Zero means the same as no value, and larger numbers are lowered to the cap without an error.
  if (context_tokens && *context_tokens != 0) out.context_tokens_ = std::min(*context_tokens, kMaxContextTokens);
  return out;
}

}  // namespace dravo::config
