// One sign-in to a web calendar: the OAuth 2.0 authorisation-code flow with PKCE
// (RFC 6749, RFC 7636) through a loopback redirect. `SignIn::start` binds the listener
// and builds the authorisation address; `SignIn::finish` waits for the browser's
// redirect on `Loopback`, answers it with a short page and exchanges the code for the
// token pair. Cancelling the task that finishes it closes the listeners and abandons
// the exchange.
//
// The listener serves one browser on sockets of its own: one connection at a time, at
// most 8,192 bytes of request in chunks of 1,024 under a per-connection deadline; a
// request that is slow, oversized, not UTF-8 or not a GET is closed unanswered. Nothing
// here logs a code, verifier, state, token or address.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "core/base/result.h"
#include "core/base/runtime_io.h"
#include "core/calendar/http.h"
#include "core/calendar/loopback.h"
#include "core/calendar/oauth.h"

namespace dravo::calendar::oauth {

enum class SignInFailure : uint8_t { TimedOut, Declined, NeedsAdmin, MissingAccess, Failed };
std::string_view to_string(SignInFailure f);

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

struct ListenLimits {
  std::chrono::milliseconds wait{300'000};      // the whole wait for a decisive redirect
  std::chrono::milliseconds connection{3'000};  // one request, from its accept
};

// The redirect listener: 127.0.0.1 on a port of the system's choice, and [::1] on the
// same port when that can be bound.
class Loopback {
 public:
  static Result<Loopback, std::error_code> bind();
  uint16_t port() const { return port_; }
  bool has_v6() const { return v6_.valid(); }
  // Until a redirect decides (its code or error), or an accept fails (Failed). The
  // caller bounds it.
  struct AcceptFailed {};
  using Outcome = std::variant<loopback::Code, loopback::ProviderError, AcceptFailed>;
  rt::Task<Outcome> wait(std::string expected_state, std::chrono::milliseconds per_connection);

 private:
  rt::AsyncFd v4_, v6_;
  uint16_t port_ = 0;
};

// The PKCE verifier (32 random bytes) and state (16), unpadded base64url.
struct PkceSecrets {
  std::string verifier;
  std::string challenge;  // S256 of the verifier
  std::string state;
};
PkceSecrets make_secrets();
std::string base64url(const unsigned char* data, size_t size);

class SignIn {
 public:
  // The attempt and the address to open in the browser; the error of binding 127.0.0.1.
  static Result<std::pair<SignIn, std::string>, std::error_code> start(const OAuthProvider& provider,
                                                                       std::shared_ptr<const http::Client> client,
                                                                       ListenLimits limits = {});
  const std::string& redirect() const { return redirect_; }
  uint16_t port() const { return loopback_->port(); }
  // Consumes the attempt.
  static rt::Task<Result<TokenPair, SignInFailure>> finish(SignIn attempt);

 private:
  OAuthProvider provider_;
  std::shared_ptr<const http::Client> client_;
  std::unique_ptr<Loopback> loopback_;
  PkceSecrets secrets_;
  std::string redirect_;
  ListenLimits limits_;
};

}  // namespace dravo::calendar::oauth
