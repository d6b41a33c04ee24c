/*
 * Builds signal URLs and decides whether a request may carry the export token. The hosts and token
 * come from maker_hosts(), and auth_headers() returns no header unless scheme, token format and
 * host all pass, so a foreign collector gets none.
 */
#include "core/telemetry/otlp/endpoint.h"

#include <cstdlib>

#include "core/base/ascii.h"

namespace dravo::telemetry::otlp {

namespace {

using ascii::lower;

bool iequals(std::string_view a, std::string_view b) { return ascii::equal_ignoring_case(a, b); }

bool well_formed_token(std::string_view t) {
  if (t.size() != 64) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

MakerHosts maker_hosts() {
  MakerHosts h;
#ifdef DRAVO_TELEMETRY_HOST
  h.telemetry_host = DRAVO_TELEMETRY_HOST;
#endif
#ifdef DRAVO_TELEMETRY_DOMAIN
  h.domain = DRAVO_TELEMETRY_DOMAIN;
#endif
  if (const char* t = std::getenv("DRAVO_TELEMETRY_TOKEN")) h.token = t;
  return h;
}

bool is_https(std::string_view endpoint) { return endpoint.size() >= 8 && iequals(endpoint.substr(0, 8), "https://"); }

std::string signal_url(std::string_view endpoint, std::string_view path) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  std::string out(endpoint);
  out.append(path);
  return out;
}

std::map<std::string, std::string> auth_headers(std::string_view endpoint, const MakerHosts& hosts) {
  if (!is_https(endpoint) || !well_formed_token(hosts.token)) return {};
  std::string_view rest = endpoint.substr(8);
  // The host ends at the first slash, query, port or fragment mark; with none of them,
  // find_first_of gives npos and the whole rest is the host.
  std::string_view host = rest.substr(0, rest.find_first_of("/?:#"));
  bool ours = !hosts.telemetry_host.empty() && iequals(host, hosts.telemetry_host);
  if (!ours && !hosts.domain.empty()) {
    // The leading dot keeps the match on a label boundary: for domain "example.org",
    // "otlp.example.org" matches, while "myexample.org" and the bare "example.org" do not.
    std::string suffix = "." + hosts.domain;
    ours =
        host.size() >= 10 && host.size() > suffix.size() && iequals(host.substr(host.size() - suffix.size()), suffix);
  }
  if (!ours) return {};
  return {{"authorization", "Bearer " + hosts.token}};
}

}  // namespace dravo::telemetry::otlp
