// Downloading an offered release archive: the manifest's headers (an Accept of
// "application/octet-stream" added when they hold none), a 2xx answer, at most 1 GiB,
// and no more than 60 s without a byte. Each chunk is reported as it arrives, with the
// running count and the announced length (none without a readable Content-Length).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/runtime_task.h"
#include "core/update/manifest.h"

namespace dravo::update {

struct DownloadProgress {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  bool operator==(const DownloadProgress&) const = default;
};
using ProgressSink = std::function<void(const DownloadProgress&)>;

struct DownloadLimits {
  uint64_t max_bytes = uint64_t{1} << 30;
  std::chrono::seconds stall{60};
};

// The Content-Length value as an unsigned decimal number; none when it does not read.
std::optional<uint64_t> announced_length(const std::string* value);

rt::Task<Result<std::string, std::string>> download(std::shared_ptr<const http::Client> client, Manifest manifest,
                                                    ProgressSink progress, DownloadLimits limits = {});

}  // namespace dravo::update
