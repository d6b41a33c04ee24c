// The one asynchronous HTTP client of the system: gateways, probes, calendar, telemetry
// and updates all send through it. A caller awaits its transfer as a task. Remote (and
// HTTP/2) transfers run on one process-wide libcurl multi handle driven by the named
// thread "dravo-http"; an HTTP/1 exchange with a numeric loopback address (a local
// model server, an own server on this machine, a test fake) runs on the awaiting
// task's own thread, its socket waited for on the runtime's I/O driver, through a
// multi handle of its own borrowed from a small pool that keeps its connections.
// A caller that drops the await (a timeout, a cancelled task) removes the transfer,
// so no callback outlives the await.
//
// What every request gets: TLS verified against the system trust store; proxies from
// the environment (http_proxy, https_proxy, ALL_PROXY, NO_PROXY), never for a loopback
// host (127.0.0.0/8, ::1, localhost); redirects never followed (a 3xx comes back as a
// response); only http and https; no verbose tracing. Bodies and header values are
// never logged.
//
// A Client is immutable and safe for concurrent use; connections are pooled per host
// across all clients.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/base/runtime_task.h"

namespace dravo::http {

struct Header {
  std::string name;
  std::string value;
};

struct Response;

// Takes a streamed body chunk by chunk, in arrival order: `head` holds the status and
// the headers (its body stays empty). Returning false ends the transfer.
using BodySink = std::function<bool(const Response& head, std::string_view chunk)>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent as is when not empty (or whenever the method is POST)
  // The whole exchange, connecting to the last byte; zero means no limit of its own.
  std::chrono::milliseconds timeout{0};
  // Bodies longer than this fail with BodyTooLarge (an announced length at once); 0: none.
  size_t max_body = 0;
  // HTTP/2 only: with prior knowledge over http://, negotiated by ALPN over https://
  // (gRPC). The answer's trailers follow its headers in `Response::headers`.
  bool http2 = false;
  // When set, the body goes to this sink instead of `Response::body` (`max_body` still
  // counts it); a sink that returns false fails the exchange with kind Transport.
  BodySink on_body{};
  // No byte received for this long fails with kind Timeout; zero: no such limit.
  std::chrono::seconds stall_timeout{0};
};

struct Response {
  uint16_t status = 0;
  std::vector<Header> headers;  // names lower-cased, in the order received
  std::string body;

  // The first header of that (lower-case) name.
  const std::string* header(std::string_view name) const;
  // The Content-Type header, empty when there is none.
  std::string content_type() const;
};

struct HttpError {
  enum class Kind : uint8_t { Timeout, Connect, Tls, BodyTooLarge, Transport, InvalidRequest };
  Kind kind = Kind::Transport;
  std::string message;  // the transport's own description; never a body or header value
  std::string to_string() const { return message; }
  bool operator==(const HttpError&) const = default;
};

struct ClientOptions {
  // Connection phase limit; zero means the library's default.
  std::chrono::milliseconds connect_timeout{0};
  // A PEM file of trust anchors used in place of the system store (a private or test
  // collector); empty: the system store.
  std::string ca_file;
};

class Client {
 public:
  static Result<std::shared_ptr<Client>, HttpError> create(ClientOptions options = {});

  // One exchange. Never throws; every failure is an HttpError.
  rt::Task<Result<Response, HttpError>> send(Request request) const;

  const ClientOptions& options() const { return options_; }
  explicit Client(ClientOptions options) : options_(options) {}

 private:
  ClientOptions options_;
};

// True for 127.0.0.0/8, ::1 (also IPv4-mapped 127/8) and "localhost" hosts of an
// absolute URL; false for anything that does not parse.
bool is_loopback_url(std::string_view url);

// Base addresses of remote services, with the test override from the environment
// variable when it is set and not empty.
std::string base_url_from_env(const char* variable, std::string_view fallback);

}  // namespace dravo::http

DRAVO_FORMAT_AS_STRING(dravo::http::HttpError);
