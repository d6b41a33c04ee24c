/*
 * Fetches the release archive into memory as a coroutine: the address is checked first, then one
 * request is sent whose body callback collects the bytes and reports progress. The callback and
 * the coroutine share the buffer, which is moved out only after the send has succeeded with a 2xx
 * status.
 */
#include "core/update/download.h"

#include <fmt/format.h>

#include <charconv>

#include <strings.h>

namespace dravo::update {

std::optional<uint64_t> announced_length(const std::string* value) {
  if (!value || value->empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // The whole value has to be digits: "10" gives 10, while "10, 10", "-1" or a number beyond 64
  // bits gives none.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

rt::Task<Result<std::string, std::string>> download(std::shared_ptr<const http::Client> client, Manifest manifest,
                                                    ProgressSink progress, DownloadLimits limits) {
  if (auto ok = allowed_address(manifest.url); !ok) co_return Err(ok.error());
  http::Request request;
  request.url = manifest.url;
  request.headers = manifest.headers;
  bool has_accept = false;
  // Header names are case-insensitive, so "accept" in the manifest also counts.
  for (const auto& h : request.headers) has_accept = has_accept || ::strcasecmp(h.name.c_str(), "accept") == 0;
  if (!has_accept) request.headers.push_back({"Accept", "application/octet-stream"});
  request.max_body = static_cast<size_t>(limits.max_bytes);
  request.stall_timeout = limits.stall;
  // The body is kept only from a 2xx answer; the progress counts what is kept.
  auto archive = std::make_shared<std::string>();
  const uint64_t max_body = limits.max_bytes;
  request.on_body = [archive, progress, max_body](const http::Response& head, std::string_view chunk) {
    // An error page's body is dropped here, and the status check after the send reports the
    // failure.
    if (head.status < 200 || head.status > 299) return true;
    const auto total = announced_length(head.header("content-length"));
    // One buffer of the announced size: growing it by doubling would copy the archive
    // and, for a moment, hold it twice.
    if (archive->empty() && total && *total <= max_body) archive->reserve(static_cast<size_t>(*total));
    archive->append(chunk);
    if (progress) progress(DownloadProgress{archive->size(), total});
    return true;
  };
  auto sending = client->send(std::move(request));
  auto got = co_await std::move(sending);
  if (!got) co_return Err(got.error().message);
  if (got->status < 200 || got->status > 299)
    co_return Err(fmt::format("Download request failed with status: {}", got->status));
  co_return std::move(*archive);
}

}  // namespace dravo::update
