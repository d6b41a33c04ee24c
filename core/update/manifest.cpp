/*
 * Turns the feed's answer into a Manifest and builds the address the feed is asked at. Parsing is
 * all or nothing: the first bad field ends it with a reason, so a returned manifest has sendable
 * headers and an allowed download address. The same address rule serves the download, which
 * applies it again before sending.
 */
#include "core/update/manifest.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "core/base/url.h"

namespace dravo::update {
namespace {

bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case to lower: 'A' (0x41) becomes 'a' (0x61). Bytes from 0x80 up
  // stay above 'z' and fail.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!token_char(c)) return false;
  return true;
}

bool clean_value(std::string_view s) {
  // CR and LF would end the header line and start another. Tab is refused as well, while an empty
  // value and bytes from 0x80 up pass.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

Status<std::string> allowed_address(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return Err(std::string("the update address is not a valid URL"));
  if (parsed->scheme == "https") return {};
  if (parsed->scheme == "http" && http::is_loopback_url(url)) return {};
  return Err(std::string("the update address must use https"));
}

Result<Manifest, std::string> parse_manifest(std::string_view body) {
  if (body.size() > kMaxManifestBytes) return Err(std::string("the update manifest is too large"));
  // With exceptions turned off, malformed text gives a discarded value, which the next line tests.
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Err(std::string("the update manifest is not a JSON object"));
  // Gives a pointer into `j`, null when the key is missing or not a string, so `j` has to outlive
  // the copies made into the manifest.
  auto text = [&](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* version = text("version");
  const std::string* url = text("url");
  const std::string* signature = text("signature");
  if (!version || !url || !signature)
    return Err(std::string("the update manifest lacks its version, url or signature"));
  Manifest m{*version, std::nullopt, *url, *signature, {}};
  if (auto it = j.find("notes"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Err(std::string("the update manifest's notes are not text"));
    m.notes = it->get<std::string>();
  }
  if (auto it = j.find("headers"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Err(std::string("the update manifest's headers are not an object"));
    // nlohmann::json keeps object keys sorted, so the headers come out in name order, not in the
    // order of the text.
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string() || !is_token(name) || !clean_value(value.get_ref<const std::string&>()))
        return Err(std::string("the update manifest carries a header that cannot be sent"));
      m.headers.push_back({name, value.get<std::string>()});
    }
  }
  if (auto ok = allowed_address(m.url); !ok) return Err(ok.error());
  return m;
}

std::string endpoint_url(std::string_view base, std::string_view running_version) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  out += "/stable/latest.json?target=";
  out += kTarget;
  out += "&arch=";
  out += kArch;
  out += "&from=";
  // Letters, digits and these four marks are the unreserved characters of a URL.
  out += url::percent_encode(running_version, "-._~");
  return out;
}

std::string update_base(std::string_view host) {
  // An empty variable counts as unset. The value is returned as it stands, without an address
  // check here.
  if (const char* base = std::getenv("DRAVO_UPDATE_BASE_URL"); base && *base) return base;
  if (host.empty()) return {};
  return "https://" + std::string(host);
}

}  // namespace dravo::update
