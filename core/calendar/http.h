// The calendar integration's one HTTP client: every calendar and token request goes
// through it, once; nothing here retries. Throttling, server failures and network
// failures become `Offline`, with the wait the server named when it named one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/calendar/event.h"
#include "core/http/http.h"

namespace dravo::calendar::http {

using dravo::http::Header;
using dravo::http::Request;
using dravo::http::Response;

inline constexpr std::chrono::milliseconds kRequestTimeout{15'000};

struct ClientOptions {
  // The whole request, from connecting until the body is read.
  std::chrono::milliseconds timeout = kRequestTimeout;
};

// The shared client: its own settings on top of the process-wide HTTP client
// (redirects never followed, system trust store, no extra headers).
class Client {
 public:
  Client(std::shared_ptr<dravo::http::Client> inner, ClientOptions options)
      : inner_(std::move(inner)), options_(options) {}
  // One exchange with the calendar timeout applied.
  rt::Task<Result<Response, dravo::http::HttpError>> send(Request request) const;
  const ClientOptions& options() const { return options_; }

 private:
  std::shared_ptr<dravo::http::Client> inner_;
  ClientOptions options_;
};

Result<std::shared_ptr<const Client>, dravo::http::HttpError> client(ClientOptions options = {});

// The server's requested wait: the first Retry-After header as whole seconds.
std::optional<WaitSeconds> retry_after(std::span<const Header> headers);

// A fresh access token from the refresh token, or why there is none.
using TokenRefresh = std::function<rt::Task<SourceResult<std::string>>()>;

// One request of a signed-in calendar, sent with `Authorization: Bearer {token}` in front
// of its own headers: without a token, one is refreshed first; a 401 refreshes the token
// and sends again, and a 401 after a refresh is `Auth`. Every other answer comes back as
// it is (the caller reads its status); a transport failure is `Offline`.
rt::Task<SourceResult<Response>> send_authorised(std::shared_ptr<const Client> client, Request request,
                                                 std::optional<std::string> token, TokenRefresh refresh);

// Sends one token request of the OAuth client: a 429 or 5xx and every transport
// failure are `Offline`; any other status comes back as the answer.
class TokenTransport {
 public:
  explicit TokenTransport(std::shared_ptr<const Client> client) : client_(std::move(client)) {}
  rt::Task<SourceResult<Response>> send(Request request) const;

 private:
  std::shared_ptr<const Client> client_;
};

}  // namespace dravo::calendar::http
