// The collector address rules: which transport an endpoint selects, the per-signal URL of
// the HTTP transport, and the authorization header, sent only over HTTPS to the maker's
// own hosts.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace dravo::telemetry::otlp {

// The maker's telemetry host and domain, and the export token (64 lowercase hex digits).
struct MakerHosts {
  std::string telemetry_host;
  std::string domain;
  std::string token;
};
// The build's hosts (build settings DRAVO_TELEMETRY_HOST / DRAVO_TELEMETRY_DOMAIN) and
// the token from the environment variable DRAVO_TELEMETRY_TOKEN: no key is built in.
MakerHosts maker_hosts();

bool is_https(std::string_view endpoint);
std::string signal_url(std::string_view endpoint, std::string_view path);
// {"authorization": "Bearer <token>"} for an HTTPS endpoint on one of the maker's hosts
// with a well-formed token; otherwise empty.
std::map<std::string, std::string> auth_headers(std::string_view endpoint, const MakerHosts& hosts);

}  // namespace dravo::telemetry::otlp
