// The release feed: the endpoint asked for the newest release and the manifest it
// answers, `{"version","notes","url","signature","headers"}` (notes: the release-notes
// text or null; signature: the archive's .minisig text; headers: what the download
// request carries). The feed and the download are reached over https, or plain http to
// this machine only (a test server).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/http/http.h"

namespace dravo::update {

inline constexpr size_t kMaxManifestBytes = size_t{1} << 20;
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
  std::vector<http::Header> headers;
};

// A manifest: every field of its type ("notes" may be null or missing, "headers" may be
// missing), header names HTTP tokens and values without control characters, the url an
// allowed address.
Result<Manifest, std::string> parse_manifest(std::string_view body);

// https, or http to a loopback host.
Status<std::string> allowed_address(std::string_view url);

// The feed's address for a running version: `{base}/stable/latest.json?target=linux&
// arch=x86_64&from={version}`, the version percent-encoded.
std::string endpoint_url(std::string_view base, std::string_view running_version);

// The base address of the update host: DRAVO_UPDATE_BASE_URL when set, else
// "https://{host}"; empty when neither gives one.
std::string update_base(std::string_view host);

}  // namespace dravo::update
