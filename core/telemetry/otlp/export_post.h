// One export request to the collector, as both transports send it: a POST with the
// export time limit and a bounded answer, run on the sink's runtime. Internal to the
// transports (it brings in the HTTP client's header).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/runtime.h"
#include "core/http/http.h"

namespace dravo::telemetry::otlp {

inline constexpr std::chrono::milliseconds kExportTimeout{2000};

// The answer, or the text of why none came (cancelled, transport error). `http2` asks
// for HTTP/2 (gRPC).
inline Result<http::Response, std::string> post_export(rt::Handle& runtime, const http::Client& client, std::string url,
                                                       std::vector<http::Header> headers, std::string body,
                                                       bool http2 = false) {
  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.timeout = kExportTimeout;
  req.max_body = 1 << 20;
  req.http2 = http2;
  auto outcome = runtime.block_on(client.send(std::move(req)));
  if (!outcome) return Err(std::string("the export was cancelled"));
  if (!*outcome) return Err(outcome->error().to_string());
  return std::move(**outcome);
}

}  // namespace dravo::telemetry::otlp
