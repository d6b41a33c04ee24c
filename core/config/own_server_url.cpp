/*
 * Turns the text of a server address into one canonical form, or into the first reason it is
 * refused. normalize_base_url parses the trimmed text, refuses unwanted parts in a fixed order,
 * then joins the origin to a shortened path. repaired_base_url calls it once on the stored text
 * and perhaps again with a scheme put in front. No state is kept between calls.
 */
#include "core/config/own_server_url.h"

#include "core/base/unicode.h"
#include "core/base/url.h"

namespace dravo::config {
namespace {

void strip_trailing_slashes(std::string& path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
}

}  // namespace

std::string_view base_url_error_text(BaseUrlError error) {
  switch (error) {
    case BaseUrlError::Empty: return "enter the server address";
    case BaseUrlError::NotHttp: return "the address must start with http:// or https://";
    case BaseUrlError::HasCredentials: return "put the API key in the key field, not in the address";
    case BaseUrlError::HasQuery: return "the address must not contain a query (?…)";
    case BaseUrlError::HasFragment: return "the address must not contain a fragment (#…)";
    case BaseUrlError::NoHost: return "the address has no host";
    case BaseUrlError::Invalid: return "the address is not a valid URL";
  }
  return "the address is not a valid URL";
}

Result<std::string, BaseUrlError> normalize_base_url(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (trimmed.empty()) return Err(BaseUrlError::Empty);
  auto parsed = url::parse(trimmed);
  if (!parsed) {
    const size_t sep = trimmed.find("://");
    if (sep == std::string_view::npos) return Err(BaseUrlError::NotHttp);
    std::string_view authority = trimmed.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') return Err(BaseUrlError::NoHost);
    return Err(BaseUrlError::Invalid);
  }
  if (parsed->scheme != "http" && parsed->scheme != "https") return Err(BaseUrlError::NotHttp);
  if (!parsed->username.empty() || !parsed->password.empty()) return Err(BaseUrlError::HasCredentials);
  if (parsed->query) return Err(BaseUrlError::HasQuery);
  if (parsed->fragment) return Err(BaseUrlError::HasFragment);
  std::string path = parsed->path;
  strip_trailing_slashes(path);
  constexpr std::string_view kSuffix = "/chat/completions";
  if (path.ends_with(kSuffix)) {
    // "/v1/chat/completions/" first loses its slash, or the suffix would not match, and then
    // becomes "/v1". The second strip handles "/v1//chat/completions", which is "/v1/" at this
    // point.
    path.resize(path.size() - kSuffix.size());
    strip_trailing_slashes(path);
  }
  return parsed->origin() + path;
}

std::optional<std::string> repaired_base_url(std::string_view stored) {
  if (auto direct = normalize_base_url(stored)) return *direct;
  // Older builds read an address without a scheme as https; a saved one stays usable.
  const std::string_view trimmed = unicode::trim_white_space(stored);
  if (!trimmed.empty() && trimmed.find("://") == std::string_view::npos)
    if (auto https = normalize_base_url("https://" + std::string(trimmed))) return *https;
  return std::nullopt;
}

}  // namespace dravo::config
