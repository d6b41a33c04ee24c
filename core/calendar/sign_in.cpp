/*
 * Runs a sign-in from binding a local port to holding a token pair. SignIn::start binds first,
 * because the redirect address needs the port, then makes the secrets and the address to open.
 * SignIn::finish owns the attempt from there: Loopback::wait takes connections one after another
 * until one carries a code or a provider error, the listeners are closed, and a code is exchanged
 * with the verifier that matches the challenge in the address. Failures along the way are folded
 * into SignInFailure, and one log line reports the result.
 */
#include "core/calendar/sign_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/base/log.h"
#include "core/base/unicode.h"

namespace dravo::calendar::oauth {

namespace {

constexpr std::string_view kTarget = "dravo_core::calendar::oauth";
constexpr size_t kChunk = 1'024;
constexpr size_t kMaxRequest = 8'192;
// How often the second listener is looked at while the first is idle.
constexpr auto kPollBoth = std::chrono::milliseconds(25);

// Call this straight after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Port 0 asks the system to choose. The descriptor is closed here if binding or listening fails;
// otherwise it is handed to AsyncFd. It must be non-blocking, as try_accept relies on an empty
// queue returning at once.
Result<rt::AsyncFd, std::error_code> listen_on(int family, uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err(last_error());
  // Connections this listener closed linger in TIME_WAIT; they must not keep the port
  // from being bound again once the listener is gone.
  const int reuse = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    // Keeps this socket to IPv6, since the IPv4 listener already holds the same port number.
    const int only = 1;
    (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 8) != 0) {
    // Saved before close, which may change errno.
    auto e = last_error();
    ::close(fd);
    return Err(e);
  }
  return rt::AsyncFd::adopt(fd);
}

// One accepted connection now, when one waits; none when none does.
Result<std::optional<rt::AsyncFd>, std::error_code> try_accept(const rt::AsyncFd& listener) {
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      auto adopted = rt::AsyncFd::adopt(fd);
      if (!adopted) return Err(adopted.error());
      return std::optional<rt::AsyncFd>(std::move(*adopted));
    }
    // An interrupted call or a peer that gave up while queued says nothing about the listener, so
    // the next connection is tried instead of ending the sign-in.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<rt::AsyncFd>();
    return Err(last_error());
  }
}

// The request's head, or none when the connection must be closed unanswered.
rt::Task<std::optional<std::string>> read_head(rt::AsyncFd& fd) {
  // Collects chunks until the blank line that ends the headers. Bytes after it that came in the
  // same chunk stay in the buffer.
  std::string buf;
  char chunk[kChunk];
  for (;;) {
    auto reading = fd.read_some(std::span<char>(chunk, sizeof chunk));
    auto got = co_await std::move(reading);
    // A read error and a peer that closes before the blank line are treated alike.
    if (!got || *got == 0) co_return std::nullopt;
    // Checked before appending, so the buffer never grows past 8,192 bytes; a head of exactly that
    // size is still accepted.
    if (buf.size() + *got > kMaxRequest) co_return std::nullopt;
    buf.append(chunk, *got);
    // The whole buffer is searched, not just the new chunk, because the four bytes may be split
    // between two reads.
    if (buf.size() > 3 && buf.find("\r\n\r\n") != std::string::npos) co_return buf;
  }
}

// The request target of a GET, or none.
std::optional<std::string> get_target(const std::string& head) {
  // Covers everything read, so one bad byte in a header rejects the request even when its first
  // line is fine.
  if (!unicode::is_valid_utf8(head)) return std::nullopt;
  std::string_view line(head);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.substr(0, sp) != "GET") return std::nullopt;
  auto rest = line.substr(sp + 1);
  // "GET /?code=c HTTP/1.1" gives "/?code=c". Without a second space the rest of the line is the
  // target, so a missing version is tolerated.
  auto target = rest.substr(0, rest.find(' '));
  if (target.empty()) return std::nullopt;
  return std::string(target);
}

// Serves one connection; the decisive outcome, if it carried one.
rt::Task<std::optional<loopback::RedirectOutcome>> serve(rt::AsyncFd conn, std::string state,
                                                         std::chrono::milliseconds limit) {
  // conn lives in this coroutine's frame, which keeps the reference held by read_head valid while
  // it is suspended.
  auto reading = read_head(conn);
  auto race = rt::timeout(limit, std::move(reading));
  auto head = co_await std::move(race);
  // The outer optional is empty when the time limit passed, the inner one when the head was
  // unusable. Both end without a reply.
  if (!head || !*head) co_return std::nullopt;
  auto target = get_target(**head);
  if (!target) co_return std::nullopt;
  auto answer = loopback::answer(*target, state);
  const std::string response = loopback::http_response(answer);  // outlives the write
  auto writing = conn.write_all(response);
  if (auto written = co_await std::move(writing); written) (void)conn.shutdown_write();
  conn.close();
  // The browser has had its page, but nothing was decided, for example after a request for an
  // icon. An empty result tells wait to take the next connection.
  if (std::holds_alternative<loopback::Nothing>(answer.outcome)) co_return std::nullopt;
  co_return std::move(answer.outcome);
}

}  // namespace

// Indexed by the enum's value, so the names must stay in the order of SignInFailure.
std::string_view to_string(SignInFailure f) {
  static constexpr std::string_view kNames[] = {"TimedOut", "Declined", "NeedsAdmin", "MissingAccess", "Failed"};
  return kNames[static_cast<size_t>(f)];
}

// Three bytes become four characters; a remainder of one byte becomes two and of two bytes three,
// with no padding. So 32 bytes give ten full groups and a remainder of two, 40 + 3 = 43
// characters, and 16 bytes give 20 + 2 = 22.
std::string base64url(const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap for an input shorter than two bytes.
  for (; i + 2 < size; i += 3) {
    const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (size - i == 1) {
    const uint32_t v = data[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (size - i == 2) {
    const uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

PkceSecrets make_secrets() {
  unsigned char verifier[32];
  unsigned char state[16];
  // A failing random source must never yield a guessable state: stop here.
  if (RAND_bytes(verifier, sizeof verifier) != 1 || RAND_bytes(state, sizeof state) != 1)
    throw std::runtime_error("the random source failed");
  PkceSecrets s;
  s.verifier = base64url(verifier, sizeof verifier);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashes the encoded text and not the 32 raw bytes, because the text is what the token request
  // sends and the provider hashes.
  SHA256(reinterpret_cast<const unsigned char*>(s.verifier.data()), s.verifier.size(), digest);
  s.challenge = base64url(digest, sizeof digest);
  s.state = base64url(state, sizeof state);
  return s;
}

Result<Loopback, std::error_code> Loopback::bind() {
  auto v4 = listen_on(AF_INET, 0);
  if (!v4) return Err(v4.error());
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // The system picked the port, so it has to be read back before the IPv6 listener can ask for the
  // same one.
  if (::getsockname(v4->fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return Err(last_error());
  Loopback l;
  l.port_ = ntohs(a.sin_port);
  l.v4_ = std::move(*v4);
  // A failure here is not an error: v6_ stays invalid and wait uses IPv4 alone.
  if (auto v6 = listen_on(AF_INET6, l.port_)) l.v6_ = std::move(*v6);
  return l;
}

rt::Task<Loopback::Outcome> Loopback::wait(std::string state, std::chrono::milliseconds per_connection) {
  std::minstd_rand pick(std::random_device{}());
  for (;;) {
    std::optional<rt::AsyncFd> conn;
    // With a single listener there is nothing to alternate, so the task can sleep until a
    // connection arrives.
    if (!v6_.valid()) {
      auto accepting = rt::accept_local(v4_);
      auto accepted = co_await std::move(accepting);
      if (!accepted) co_return AcceptFailed{};
      conn = std::move(*accepted);
    } else {
      // Both at once; which one is looked at first is drawn each time, so that
      // neither starves.
      rt::AsyncFd* order[2] = {&v4_, &v6_};
      if (pick() & 1) std::swap(order[0], order[1]);
      for (auto* l : order) {
        auto got = try_accept(*l);
        if (!got) co_return AcceptFailed{};
        if (*got) {
          conn = std::move(**got);
          break;
        }
      }
      if (!conn) {
        // Only the IPv4 listener wakes this early. An IPv6 connection is noticed on the next pass,
        // after about 25 ms at worst.
        auto ready = v4_.readable();
        auto race = rt::timeout(kPollBoth, std::move(ready));
        (void)co_await std::move(race);
        continue;
      }
    }
    // Awaited to its end before the next accept, so a slow peer delays later ones by up to its
    // read limit.
    auto serving = serve(std::move(*conn), state, per_connection);
    auto outcome = co_await std::move(serving);
    if (!outcome) continue;
    if (auto* c = std::get_if<loopback::Code>(&*outcome)) co_return std::move(*c);
    // serve has already filtered out Nothing, so what is neither that nor a code is the provider's
    // error.
    co_return std::get<loopback::ProviderError>(std::move(*outcome));
  }
}

Result<std::pair<SignIn, std::string>, std::error_code> SignIn::start(const OAuthProvider& provider,
                                                                      std::shared_ptr<const http::Client> client,
                                                                      ListenLimits limits) {
  auto loopback = Loopback::bind();
  if (!loopback) return Err(loopback.error());
  SignIn s;
  s.provider_ = provider;
  s.client_ = std::move(client);
  s.loopback_ = std::make_unique<Loopback>(std::move(*loopback));
  s.secrets_ = make_secrets();
  // Kept in the attempt because the token request must repeat the redirect address exactly as the
  // authorization request gave it.
  s.redirect_ = redirect_uri(provider, s.loopback_->port());
  s.limits_ = limits;
  // Built before s is moved into the pair, as it reads the attempt's own strings.
  std::string address = authorization_url(provider, s.redirect_, s.secrets_.state, s.secrets_.challenge);
  return std::pair(std::move(s), std::move(address));
}

namespace {

Result<TokenPair, SignInFailure> judge_exchange(const OAuthProvider& provider,
                                                const SourceResult<http::Response>& sent) {
  if (!sent) return Err(SignInFailure::Failed);
  auto tokens = judge(provider, *sent);
  if (!tokens) {
    if (tokens.error().is<SourceError::NeedsAdmin>()) return Err(SignInFailure::NeedsAdmin);
    if (tokens.error().is<SourceError::MissingAccess>()) return Err(SignInFailure::MissingAccess);
    return Err(SignInFailure::Failed);
  }
  // An access token alone is not enough: TokenPair needs both, so the sign-in fails even though
  // the provider granted access.
  if (!tokens->refresh_token) return Err(SignInFailure::Failed);
  return TokenPair{std::move(tokens->access_token), std::move(*tokens->refresh_token)};
}

// The reference parameters must outlive the suspended coroutine; finish ensures this by keeping
// the attempt in its own frame until the result is in.
rt::Task<Result<TokenPair, SignInFailure>> finish_attempt(const OAuthProvider& provider,
                                                          std::unique_ptr<Loopback> loopback,
                                                          const PkceSecrets& secrets, const std::string& redirect,
                                                          const ListenLimits& limits,
                                                          std::shared_ptr<const http::Client> client) {
  Loopback::Outcome outcome = Loopback::AcceptFailed{};
  {
    auto waiting = loopback->wait(secrets.state, limits.connection);
    // Bounds all connections together, while limits.connection bounds the reading of each one.
    auto race = rt::timeout(limits.wait, std::move(waiting));
    auto got = co_await std::move(race);
    // The listeners go before anything else: no further connection is taken.
    loopback.reset();
    if (!got) co_return Err(SignInFailure::TimedOut);
    outcome = std::move(*got);
  }
  if (std::holds_alternative<Loopback::AcceptFailed>(outcome)) co_return Err(SignInFailure::Failed);
  if (auto* e = std::get_if<loopback::ProviderError>(&outcome)) {
    std::optional<std::string_view> description;
    if (e->description) description = *e->description;
    // Tested before the plain refusal, because a policy block can also arrive as access_denied
    // with the reason only in the description. The other order would report it as the user
    // declining.
    if (is_admin_block(e->error, description)) co_return Err(SignInFailure::NeedsAdmin);
    if (e->error == "access_denied") co_return Err(SignInFailure::Declined);
    co_return Err(SignInFailure::Failed);
  }
  // Refers into outcome, which must stay untouched until the request is built.
  const auto& code = std::get<loopback::Code>(outcome).code;
  if (!client) co_return Err(SignInFailure::Failed);
  http::TokenTransport transport(client);
  auto sending = transport.send(code_exchange_request(provider, code, secrets.verifier, redirect));
  auto sent = co_await std::move(sending);
  co_return judge_exchange(provider, sent);
}

// Indexed by the enum's value, so the order must follow CalendarProvider.
std::string_view provider_name(CalendarProvider p) {
  static constexpr std::string_view kNames[] = {"google", "microsoft", "apple"};
  return kNames[static_cast<size_t>(p)];
}

}  // namespace

// Taking the attempt by value moves it into the coroutine frame, so dropping the task also drops
// the listeners and secrets.
rt::Task<Result<TokenPair, SignInFailure>> SignIn::finish(SignIn attempt) {
  auto running = finish_attempt(attempt.provider_, std::move(attempt.loopback_), attempt.secrets_, attempt.redirect_,
                                attempt.limits_, attempt.client_);
  auto result = co_await std::move(running);
  const auto provider = provider_name(attempt.provider_.provider);
  if (result) log::info(kTarget, "calendar signed in", {{"provider", provider}});
  else
    log::warn(kTarget, "calendar sign-in did not finish",
              {{"provider", provider}, {"error", to_string(result.error())}});
  co_return result;
}

}  // namespace dravo::calendar::oauth
