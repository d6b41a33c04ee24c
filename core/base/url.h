// A URL parser for absolute addresses following the WHATWG URL Standard, as far as
// this system needs it: special schemes (http, https, ws, wss, ftp) with their host
// parsing (IDNA through ICU, IPv4 in every numeric form, IPv6), credentials, ports,
// percent-encoding and dot segments in paths, queries and fragments; other schemes
// with an opaque host or an opaque path. No base URL and no "file:" URLs.
//
// Pure functions over values; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::url {

struct Url {
  std::string scheme;                   // lower-cased, without ":"
  std::string username;                 // percent-encoded
  std::string password;                 // percent-encoded
  std::optional<std::string> host;      // serialised: domain, dotted IPv4 or "[v6]"
  std::optional<uint16_t> port;         // none when absent or the scheme's default
  std::string path;                     // serialised ("/a/b", or an opaque path)
  std::optional<std::string> query;     // without "?"; present even when empty
  std::optional<std::string> fragment;  // without "#"; present even when empty

  bool special() const;
  // scheme ":" ["//" credentials host [":" port]] path ["?" query] ["#" fragment]
  std::string href() const;
  // scheme "://" host [":" port]; empty for schemes without a tuple origin.
  std::string origin() const;
};

// Parses an absolute URL; none when the standard's parser fails.
std::optional<Url> parse(std::string_view input);

// The standard's IPv4 and IPv6 parsers on a bare host text (IPv6 without brackets).
std::optional<uint32_t> parse_ipv4(std::string_view host);
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view host);

// `text` with every byte percent-encoded (upper-case hex) but ASCII letters, digits and
// the characters of `kept`.
std::string percent_encode(std::string_view text, std::string_view kept);

// The scheme's default port, for special schemes.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace dravo::url
