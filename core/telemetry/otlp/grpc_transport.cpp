// OTLP/gRPC: unary Export calls over HTTP/2, one length-prefixed message each way, the
// call's outcome in the grpc-status trailer.
#include <strings.h>

#include <string>

#include "core/base/hex.h"
#include "core/base/runtime.h"
#include "core/telemetry/otlp/export_post.h"
#include "core/telemetry/otlp/otlp_sink.h"

namespace dravo::telemetry::otlp {

namespace {

// gRPC addresses a method as "/package.Service/Method"; call() appends this to a base without a
// trailing slash.
constexpr const char* kTracePath = "/opentelemetry.proto.collector.trace.v1.TraceService/Export";
constexpr const char* kMetricsPath = "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export";

// The message behind gRPC's 5-byte prefix: not compressed, 32-bit big-endian length.
std::string framed(const std::string& message) {
  // A 300-byte message (0x12C) gets the prefix 00 00 00 01 2C: the flag, then the length with its
  // highest byte first.
  std::string out;
  out.reserve(message.size() + 5);
  out.push_back('\0');
  const auto n = static_cast<uint32_t>(message.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out += message;
  return out;
}

// grpc-message is percent-encoded (its bytes outside printable ASCII, and "%").
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a "%" followed by two hex digits is decoded, so "disk%20full" becomes "disk full",
    // while a cut-off "%2" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Sends both signals through one client to one base address; they differ only in the method path.
class GrpcTransport final : public OtlpTransport {
 public:
  GrpcTransport(std::string base, std::shared_ptr<http::Client> client, rt::Handle runtime)
      : base_(std::move(base)), client_(std::move(client)), runtime_(std::move(runtime)) {}
  Status<std::string> send_traces(std::string body) override { return call(kTracePath, body); }
  Status<std::string> send_metrics(std::string body) override { return call(kMetricsPath, body); }

 private:
  // Checks from the outside in: did an answer come, was it HTTP 200, and what did gRPC say. The
  // last is needed because a failed gRPC call normally still answers 200. An empty Status means
  // success.
  Status<std::string> call(const char* path, const std::string& message) {
    // gRPC requires "te: trailers", and the final `true` asks for HTTP/2, without which the call
    // cannot work.
    auto sent = post_export(runtime_, *client_, base_ + path,
                            {{"content-type", "application/grpc"}, {"te", "trailers"}}, framed(message), true);
    if (!sent) return tl::unexpected(std::move(sent.error()));
    if (sent->status != 200) return tl::unexpected("the collector answered HTTP " + std::to_string(sent->status));
    const std::string* status = sent->header("grpc-status");
    if (!status) return tl::unexpected(std::string("the collector's answer carried no grpc-status"));
    if (*status != "0") {
      // Optional in an answer, so the error text may end after the code. The name hides the
      // request parameter within this block.
      const std::string* message = sent->header("grpc-message");
      return tl::unexpected("the collector answered grpc-status " + *status +
                            (message ? ": " + percent_decoded(*message) : ""));
    }
    return {};
  }
  std::string base_;
  std::shared_ptr<http::Client> client_;
  rt::Handle runtime_;
};

}  // namespace

// Turns the plan's traces_url into the base for both signals, or returns why it cannot be used. No
// connection is opened by the checks here, so a bad scheme is reported before any export.
Result<std::unique_ptr<OtlpTransport>, std::string> make_grpc_transport(const TransportPlan& plan, rt::Handle runtime) {
  std::string base = plan.traces_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const size_t scheme = base.find("://");
  if (scheme == std::string::npos) base = "https://" + base;  // a bare host:port negotiates HTTP/2 over TLS
  else if (!(strncasecmp(base.c_str(), "http://", 7) == 0 || strncasecmp(base.c_str(), "https://", 8) == 0))
    return Err("the OTLP/gRPC endpoint must be http://, https:// or host:port, got scheme \"" + base.substr(0, scheme) +
               "\"");
  http::ClientOptions options;
  options.ca_file = plan.ca_file;
  auto client = http::Client::create(options);
  if (!client) return Err(std::string("the HTTP client could not be created"));
  return std::unique_ptr<OtlpTransport>(
      std::make_unique<GrpcTransport>(std::move(base), std::move(*client), std::move(runtime)));
}

}  // namespace dravo::telemetry::otlp
