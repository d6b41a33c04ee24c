#include "core/config/own_server_url.h"

#include <algorithm>
#include <cctype>

#include "core/config/detail/text.h"

namespace dravo::config {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

bool valid_host_char(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c >= 0x80;
}

void strip_trailing_slashes(std::string& path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
}

}  // namespace

std::string_view base_url_error_text(BaseUrlError error) {
  switch (error) {
    case BaseUrlError::Empty: return "enter the server address";
    case BaseUrlError::NotHttp: return "the address must start with http:// or https://";
    case BaseUrlError::HasCredentials:
      return "put the API key in the key field, not in the address";
    case BaseUrlError::HasQuery: return "the address must not contain a query (?…)";
    case BaseUrlError::HasFragment: return "the address must not contain a fragment (#…)";
    case BaseUrlError::NoHost: return "the address has no host";
    case BaseUrlError::Invalid: return "the address is not a valid URL";
  }
  return "the address is not a valid URL";
}

Result<std::string, BaseUrlError> normalize_base_url(std::string_view text) {
  std::string_view trimmed = detail::trim(text);
  if (trimmed.empty()) return Err(BaseUrlError::Empty);
  std::string full(trimmed);
  if (full.find("://") == std::string::npos) full = "https://" + full;

  size_t sep = full.find("://");
  std::string_view view(full);
  std::string_view scheme_text = view.substr(0, sep);
  if (!valid_scheme(scheme_text)) return Err(BaseUrlError::Invalid);
  std::string scheme = lower(scheme_text);
  if (scheme != "http" && scheme != "https") return Err(BaseUrlError::NotHttp);

  std::string_view rest = view.substr(sep + 3);
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (at > 0) return Err(BaseUrlError::HasCredentials);
    authority.remove_prefix(1);
  }
  size_t hash = tail.find('#');
  std::string_view before_fragment = tail.substr(0, hash);
  if (before_fragment.find('?') != std::string_view::npos) return Err(BaseUrlError::HasQuery);
  if (hash != std::string_view::npos) return Err(BaseUrlError::HasFragment);

  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return Err(BaseUrlError::Invalid);
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return Err(BaseUrlError::Invalid);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (host.empty()) return Err(BaseUrlError::NoHost);
  if (host.front() != '[' && !std::all_of(host.begin(), host.end(), [](char c) {
        return valid_host_char(static_cast<unsigned char>(c));
      })) {
    return Err(BaseUrlError::Invalid);
  }
  if (!port.empty()) port.remove_prefix(1);  // the ':'
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
    return Err(BaseUrlError::Invalid);
  std::string port_text;
  if (!port.empty()) {
    size_t first = port.find_first_not_of('0');
    std::string_view digits = first == std::string_view::npos ? "0" : port.substr(first);
    if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535)
      return Err(BaseUrlError::Invalid);
    bool default_port = (scheme == "http" && digits == "80") || (scheme == "https" && digits == "443");
    if (!default_port) port_text = ":" + std::string(digits);
  }

  std::string path(tail);
  strip_trailing_slashes(path);
  constexpr std::string_view kSuffix = "/chat/completions";
  if (path.size() >= kSuffix.size() && path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
    path.resize(path.size() - kSuffix.size());
    strip_trailing_slashes(path);
  }
  return scheme + "://" + lower(host) + port_text + path;
}

}  // namespace dravo::config
