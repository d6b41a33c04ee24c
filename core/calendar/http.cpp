/*
 * Sends calendar and token requests through one shared HTTP client and turns what comes back into
 * the calendar's own errors. `Client::send` puts the configured time limit on the request;
 * `send_authorised` adds the bearer token and refreshes it at most once per call.
 * `TokenTransport::send` uses the same client without a token and maps throttling and 5xx answers
 * to `Offline`, with the wait read by `retry_after`.
 */
#include "core/calendar/http.h"

#include <cstdint>
#include <limits>

#include "core/base/ascii.h"
#include "core/base/url.h"

namespace dravo::calendar::http {

rt::Task<Result<Response, dravo::http::HttpError>> Client::send(Request request) const {
  request.timeout = options_.timeout;
  // The coroutine holds its own reference, so the inner client stays alive until the answer is in.
  auto inner = inner_;
  co_return co_await inner->send(std::move(request));
}

Result<std::shared_ptr<const Client>, dravo::http::HttpError> client(ClientOptions options) {
  auto inner = dravo::http::Client::create();
  if (!inner) return Err(inner.error());
  return std::make_shared<const Client>(std::move(*inner), options);
}

std::optional<WaitSeconds> retry_after(std::span<const Header> headers) {
  const Header* first = nullptr;
  for (const auto& h : headers)
    if (ascii::equal_ignoring_case(h.name, "retry-after")) {
      // A later header is not tried when the first is unreadable: "x" followed by "9" gives no
      // wait.
      first = &h;
      break;
    }
  if (!first) return std::nullopt;
  std::string_view v = first->value;
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char ch : v) {
    if (ch < '0' || ch > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(ch - '0');
    // Checks before multiplying: after 1844674407370955161 a final 5 gives exactly the 64-bit
    // maximum, while a 6 is refused.
    if (n > (kMax - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return WaitSeconds(n);
}

rt::Task<SourceResult<Response>> send_authorised(std::shared_ptr<const Client> client, Request request,
                                                 std::optional<std::string> token, TokenRefresh refresh) {
  bool refreshed = false;
  if (!token) {
    auto fresh = refresh();
    auto t = co_await std::move(fresh);
    if (!t) co_return Err(t.error());
    token = std::move(*t);
    // This uses up the one refresh, so a 401 on the first send is already `Auth`.
    refreshed = true;
  }
  while (true) {
    // Each pass copies the untouched request, so a second send carries only the new Authorization
    // header.
    Request req = request;
    req.headers.insert(req.headers.begin(), Header{"Authorization", "Bearer " + *token});
    auto got = co_await client->send(std::move(req));
    if (!got) co_return Err(SourceError::offline());
    if (got->status != 401) co_return std::move(*got);
    if (refreshed) co_return Err(SourceError::auth());
    auto fresh = refresh();
    auto t = co_await std::move(fresh);
    if (!t) co_return Err(t.error());
    token = std::move(*t);
    refreshed = true;
  }
}

rt::Task<SourceResult<Response>> TokenTransport::send(Request request) const {
  const auto fallback = SourceError::offline();
  auto parsed = url::parse(request.url);
  if (!parsed) co_return Err(fallback);
  request.url = parsed->href();
  auto c = client_;
  auto answer = co_await c->send(std::move(request));
  if (!answer) co_return Err(fallback);
  if (answer->status == 429 || (answer->status >= 500 && answer->status <= 599))
    co_return Err(SourceError::offline(retry_after(answer->headers)));
  co_return std::move(*answer);
}

}  // namespace dravo::calendar::http
