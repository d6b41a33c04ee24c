/*
 * Runs one update check as a chain of early exits, so address, transport, status and manifest
 * errors all come back as a Failed outcome with its text. A default CheckAnswer means up to date.
 */
#include "core/update/check.h"

#include <fmt/format.h>

#include "core/update/version.h"

namespace dravo::update {
namespace {

CheckAnswer failed(std::string error) {
  return CheckAnswer{CheckOutcome{CheckOutcome::Kind::Failed, {}, std::nullopt, std::move(error)}, std::nullopt};
}

}  // namespace

// The parameters are taken by value so the coroutine owns them while it is suspended; running is
// read again after the reply.
rt::Task<CheckAnswer> check(std::shared_ptr<const http::Client> client, std::string base, std::string running) {
  if (base.empty()) co_return failed(std::string(kNoUpdateAddress));
  http::Request request;
  request.url = endpoint_url(base, running);
  if (auto ok = allowed_address(request.url); !ok) co_return failed(ok.error());
  request.timeout = std::chrono::seconds(30);
  request.max_body = kMaxManifestBytes;
  request.headers = {{"accept", "application/json"}};
  auto sending = client->send(std::move(request));
  auto got = co_await std::move(sending);
  if (!got) co_return failed(got.error().message);
  if (got->status == 204) co_return CheckAnswer{};
  if (got->status != 200) co_return failed(fmt::format("the update server answered with status {}", got->status));
  auto manifest = parse_manifest(got->body);
  if (!manifest) co_return failed(manifest.error());
  if (!is_newer(manifest->version, running)) co_return CheckAnswer{};
  CheckAnswer answer;
  // Copies the version and notes first, because the next step moves the manifest away.
  answer.outcome = CheckOutcome{CheckOutcome::Kind::Available, manifest->version, manifest->notes, {}};
  answer.manifest = std::move(*manifest);
  co_return answer;
}

}  // namespace dravo::update
