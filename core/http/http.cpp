#include "core/http/http.h"

#include <poll.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/ascii.h"
#include "core/base/runtime.h"
#include "core/base/runtime_io.h"
#include "core/base/thread.h"
#include "core/base/url.h"

namespace dravo::http {
namespace {

// One transfer, shared by the awaiting task and the engine thread. Callbacks run only
// on the engine thread, and only while the easy handle is in the multi handle.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Request request;
  Response response;
  size_t max_body = 0;
  size_t received = 0;
  bool too_large = false;
  bool sink_refused = false;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::mutex mu;
  bool done = false;
  std::optional<HttpError> error;
  std::shared_ptr<rt::detail::Waker> waker;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->max_body && t->received + len > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->received += len;
  if (t->request.on_body) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = static_cast<uint16_t>(status);
    if (!t->request.on_body(t->response, std::string_view(data, len))) {
      t->sink_refused = true;
      return 0;
    }
    return len;
  }
  t->response.body.append(data, len);
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // an interim (1xx) answer's headers do not count
    t->response.headers.reserve(16);
    return len;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  Header h{ascii::lower(line.substr(0, colon)), std::string(value)};
  if (h.name == "content-length" && t->max_body) {
    char* end = nullptr;
    const unsigned long long announced = std::strtoull(h.value.c_str(), &end, 10);
    if (end != h.value.c_str() && announced > t->max_body) {
      t->too_large = true;
      return 0;
    }
  }
  t->response.headers.push_back(std::move(h));
  return len;
}

HttpError classify(CURLcode code, const Transfer& t) {
  const std::string detail = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
  using K = HttpError::Kind;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {K::Timeout, detail};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return {K::Connect, detail};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return {K::Tls, detail};
    default: return {K::Transport, detail};
  }
}

// What a finished transfer answers: its error, or none with the status set.
std::optional<HttpError> outcome(CURLcode code, Transfer& t) {
  if (code != CURLE_OK && t.sink_refused)
    return HttpError{HttpError::Kind::Transport, "the response body was refused by its reader"};
  if (code != CURLE_OK)
    return t.too_large
               ? HttpError{HttpError::Kind::BodyTooLarge, fmt::format("the response body exceeds {} bytes", t.max_body)}
               : classify(code, t);
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<uint16_t>(status);
  return std::nullopt;
}

// The process-wide multi handle and its thread: every exchange but a loopback one.
class Engine {
 public:
  static Engine& get() {
    static Engine* engine = new Engine();  // never destroyed: transfers may outlive main
    return *engine;
  }

  void add(std::shared_ptr<Transfer> t) { post({true, std::move(t)}); }
  void remove(std::shared_ptr<Transfer> t) { post({false, std::move(t)}); }

 private:
  struct Command {
    bool add;
    std::shared_ptr<Transfer> transfer;
  };

  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 32L);
    thread_ = std::thread([this] {
      set_current_thread_name("dravo-http");
      run();
    });
    thread_.detach();
  }

  void post(Command c) {
    {
      std::lock_guard lock(mu_);
      pending_.push_back(std::move(c));
    }
    curl_multi_wakeup(multi_);
  }

  void run() {
    for (;;) {
      std::deque<Command> commands;
      {
        std::lock_guard lock(mu_);
        commands.swap(pending_);
      }
      for (Command& c : commands) {
        if (c.add) {
          if (curl_multi_add_handle(multi_, c.transfer->easy) == CURLM_OK) {
            live_[c.transfer->easy] = c.transfer;
          } else {
            finish(c.transfer, HttpError{HttpError::Kind::Transport, "could not start the transfer"});
          }
        } else if (auto it = live_.find(c.transfer->easy); it != live_.end()) {
          curl_multi_remove_handle(multi_, it->first);
          live_.erase(it);
        }
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = live_.find(msg->easy_handle);
        if (it == live_.end()) continue;
        std::shared_ptr<Transfer> t = it->second;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_, t->easy);
        live_.erase(it);
        finish(t, outcome(code, *t));
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void finish(const std::shared_ptr<Transfer>& t, std::optional<HttpError> error) {
    std::shared_ptr<rt::detail::Waker> waker;
    {
      std::lock_guard lock(t->mu);
      t->error = std::move(error);
      t->done = true;
      waker = std::move(t->waker);
    }
    if (waker) waker->fire();
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::deque<Command> pending_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> live_;  // engine thread only
};

// ---- loopback exchanges, driven by the task that awaits them ----
//
// A loopback exchange needs no name lookup and opens one socket, so it runs on the
// awaiting task's own thread: the transfer is driven through libcurl's socket interface
// and its socket waited for on the runtime's I/O driver, with no hand-over to the
// engine thread and back. Each exchange borrows a multi handle of its own from a small
// pool; a handle comes back with its connections, so exchanges one after another to the
// same server reuse one connection. A handle is used by one exchange at a time.

class MultiPool {
 public:
  static MultiPool& get() {
    static MultiPool* pool = new MultiPool();  // never destroyed, as the engine
    return *pool;
  }
  CURLM* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURLM* m = idle_.back();
        idle_.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    if (m) curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, 4L);
    return m;
  }
  void give(CURLM* m) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kIdle) {
        idle_.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }

 private:
  static constexpr size_t kIdle = 8;
  std::mutex mu_;
  std::vector<CURLM*> idle_;  // the most recently used last
};

// What libcurl asks to wait for, learnt through its socket and timer callbacks.
struct SocketWants {
  std::unordered_map<curl_socket_t, int> sockets;  // descriptor -> CURL_POLL_IN/OUT/INOUT
  // When libcurl's timer is due; none: no timer. The timer fires once.
  std::optional<std::chrono::steady_clock::time_point> due;
  bool removed = false;  // a socket was dropped since the last look
};

int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
  auto* w = static_cast<SocketWants*>(user);
  if (!w) return 0;
  if (what == CURL_POLL_REMOVE) {
    w->sockets.erase(s);
    w->removed = true;
  } else {
    w->sockets[s] = what;
  }
  return 0;
}

int on_timer(CURLM*, long timeout_ms, void* user) {
  if (auto* w = static_cast<SocketWants*>(user)) {
    if (timeout_ms < 0) w->due.reset();
    else w->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

// The borrowed multi handle with the transfer in it; dropping it (the exchange ended or
// its task was dropped) takes the transfer out and returns the handle.
struct Borrowed {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  SocketWants* wants = nullptr;
  ~Borrowed() {
    if (!multi) return;
    if (easy) curl_multi_remove_handle(multi, easy);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, nullptr);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, nullptr);
    MultiPool::get().give(multi);
  }
};

// Where a request's host is: this machine (never through a proxy), and a numeric
// loopback address there (the exchange is driven on the awaiting thread).
struct HostKind {
  bool loopback = false;
  bool numeric_loopback = false;
};

// 127.0.0.0/8, ::1 (also IPv4-mapped 127/8) and "localhost".
bool loopback_host(const url::Url& parsed) {
  if (!parsed.host || parsed.host->empty()) return false;
  std::string host = *parsed.host;
  if (host == "localhost") return true;
  while (!host.empty() && host.front() == '[') host.erase(host.begin());
  while (!host.empty() && host.back() == ']') host.pop_back();
  // Only the dotted form counts here: a host the parser left as a name is a name.
  if (host.find_first_not_of("0123456789.") == std::string::npos) {
    if (auto v4 = url::parse_ipv4(host)) return (*v4 >> 24) == 127;
  }
  if (auto v6 = url::parse_ipv6(host)) {
    const auto& a = *v6;
    bool zeros5 = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0;
    if (zeros5 && a[5] == 0 && a[6] == 0 && a[7] == 1) return true;
    if (zeros5 && a[5] == 0xFFFF && (a[6] >> 8) == 127) return true;
  }
  return false;
}

// The last address looked at on each thread is remembered: a client sends to one address
// again and again.
HostKind host_kind(const std::string& text) {
  thread_local std::string last_text;
  thread_local HostKind last;
  thread_local bool known = false;
  if (known && text == last_text) return last;
  HostKind kind;
  if (auto parsed = url::parse(text); parsed && loopback_host(*parsed)) {
    kind.loopback = true;
    kind.numeric_loopback = *parsed->host != "localhost";
  }
  last_text = text;
  last = kind;
  known = true;
  return kind;
}

// How long a loopback exchange waits for its socket on the awaiting thread before it
// hands the wait to the runtime's I/O driver.
constexpr int kLoopbackSpinMs = 1;
// How many timers due at once a loopback exchange serves on its own thread in a row.
constexpr int kDueNowInARow = 8;

rt::Task<std::optional<HttpError>> drive_here(Transfer& t) {
  SocketWants wants;
  Borrowed held;
  held.multi = MultiPool::get().take();
  if (!held.multi) co_return HttpError{HttpError::Kind::Transport, "could not start the transfer"};
  held.wants = &wants;
  curl_multi_setopt(held.multi, CURLMOPT_SOCKETFUNCTION, &on_socket);
  curl_multi_setopt(held.multi, CURLMOPT_SOCKETDATA, &wants);
  curl_multi_setopt(held.multi, CURLMOPT_TIMERFUNCTION, &on_timer);
  curl_multi_setopt(held.multi, CURLMOPT_TIMERDATA, &wants);
  if (curl_multi_add_handle(held.multi, t.easy) != CURLM_OK)
    co_return HttpError{HttpError::Kind::Transport, "could not start the transfer"};
  held.easy = t.easy;

  // A second descriptor on libcurl's socket, registered with the runtime; libcurl keeps
  // its own and closes it when it likes.
  rt::AsyncFd waiter;
  curl_socket_t waiting_on = CURL_SOCKET_BAD;
  int running = 0;
  int due_now_in_a_row = 0;
  // libcurl's timer is a one-shot: once served it is gone until libcurl sets another
  // (kept as set, a timer due now would send every later wait through the I/O driver).
  auto serve_timer = [&] {
    wants.due.reset();
    curl_multi_socket_action(held.multi, CURL_SOCKET_TIMEOUT, 0, &running);
  };
  serve_timer();
  for (;;) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(held.multi, &left)) {
      if (msg->msg != CURLMSG_DONE || msg->easy_handle != t.easy) continue;
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(held.multi, t.easy);
      held.easy = nullptr;
      co_return outcome(code, t);
    }
    if (wants.removed || (waiting_on != CURL_SOCKET_BAD && !wants.sockets.contains(waiting_on))) {
      waiter.close();
      waiting_on = CURL_SOCKET_BAD;
      wants.removed = false;
    }
    // One socket at a time; with more than one (never for a single loopback connection)
    // the others are looked at again within a millisecond.
    // Milliseconds until the timer is due, rounded up; -1: no timer.
    long wait_ms = -1;
    if (wants.due) {
      const auto left = *wants.due - std::chrono::steady_clock::now();
      wait_ms = left.count() <= 0 ? 0 : static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    // A timer due now (libcurl asks for one after most steps) is served here, up to a
    // few times in a row; only beyond that does its wait go through the I/O driver.
    if (wait_ms == 0 && due_now_in_a_row < kDueNowInARow) {
      ++due_now_in_a_row;
      serve_timer();
      continue;
    }
    due_now_in_a_row = 0;
    if (wants.sockets.size() > 1) wait_ms = wait_ms < 0 ? 1 : std::min(wait_ms, 1L);
    if (wants.sockets.empty()) {
      auto nap = rt::sleep_for(std::chrono::milliseconds(std::max(wait_ms, 1L)));
      co_await std::move(nap);
      serve_timer();
      continue;
    }
    const auto [fd, what] = *wants.sockets.begin();
    const bool out = (what & CURL_POLL_OUT) != 0;
    // A loopback peer mostly answers within a millisecond: waiting that long on this
    // thread saves the two hops through the runtime's I/O driver and back.
    if (wait_ms != 0) {
      pollfd here{fd, static_cast<short>(out ? POLLOUT : POLLIN), 0};
      const int spin_ms = wait_ms < 0 ? kLoopbackSpinMs : static_cast<int>(std::min<long>(wait_ms, kLoopbackSpinMs));
      if (::poll(&here, 1, spin_ms) > 0) {
        curl_multi_socket_action(held.multi, fd, out ? CURL_CSELECT_OUT : CURL_CSELECT_IN, &running);
        continue;
      }
    }
    // Registered with the I/O driver only once the wait outlasts the spin, so an
    // exchange answered within it costs no registration.
    if (fd != waiting_on) {
      waiter.close();
      auto adopted = rt::AsyncFd::adopt(::dup(fd));
      if (!adopted) co_return HttpError{HttpError::Kind::Transport, adopted.error().message()};
      waiter = std::move(*adopted);
      waiting_on = fd;
    }
    bool timed_out = false;
    if (wait_ms >= 0) {
      auto ready = out ? waiter.writable() : waiter.readable();
      auto bounded = rt::timeout(std::chrono::milliseconds(wait_ms), std::move(ready));
      auto raced = co_await std::move(bounded);
      timed_out = !raced;
    } else {
      auto ready = out ? waiter.writable() : waiter.readable();
      co_await std::move(ready);
    }
    if (timed_out) serve_timer();
    else curl_multi_socket_action(held.multi, fd, out ? CURL_CSELECT_OUT : CURL_CSELECT_IN, &running);
  }
}

// Waits for a transfer; a wait given up before the end removes the transfer.
struct TransferTrigger {
  std::shared_ptr<Transfer> t;
  bool arm(const std::shared_ptr<rt::detail::Waker>& w) {
    std::lock_guard lock(t->mu);
    if (t->done) return false;
    t->waker = w;
    return true;
  }
  void disarm(const std::shared_ptr<rt::detail::Waker>&, rt::detail::Waker::Disarmed) {
    bool done;
    {
      std::lock_guard lock(t->mu);
      t->waker.reset();
      done = t->done;
    }
    if (!done) Engine::get().remove(t);
  }
};

Result<std::shared_ptr<Transfer>, HttpError> prepare(Request request, const ClientOptions& options, HostKind host) {
  auto t = std::make_shared<Transfer>();
  t->easy = curl_easy_init();
  if (!t->easy) return Err(HttpError{HttpError::Kind::InvalidRequest, "could not make a transfer"});
  t->request = std::move(request);
  t->max_body = t->request.max_body;
  const Request& r = t->request;
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  if (r.http2) {
    const bool plain = r.url.size() > 7 && ascii::equal_ignoring_case(std::string_view(r.url).substr(0, 7), "http://");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, plain ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_2TLS);
    // libcurl 7.88 fails a second transfer on a reused prior-knowledge connection
    // ("Error in the HTTP2 framing layer"): such a transfer gets a connection of its own.
    if (plain) {
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
  }
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  // The environment's proxies apply (libcurl reads them), but never to this machine.
  if (host.loopback) curl_easy_setopt(e, CURLOPT_PROXY, "");
  if (r.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  if (r.stall_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.stall_timeout.count()));
  }
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (!options.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (r.method == "POST" || !r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  }
  if (r.method != "GET" && r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  for (const Header& h : r.headers) {
    for (char c : h.name + h.value)
      if (c == '\r' || c == '\n' || c == '\0')
        return Err(HttpError{HttpError::Kind::InvalidRequest,
                             fmt::format("header `{}` holds a line break or control character", h.name)});
    t->headers = curl_slist_append(t->headers, (h.name + ": " + h.value).c_str());
  }
  t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  return t;
}

}  // namespace

const std::string* Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

std::string Response::content_type() const {
  const std::string* v = header("content-type");
  return v ? *v : std::string();
}

Result<std::shared_ptr<Client>, HttpError> Client::create(ClientOptions options) {
  Engine::get();
  return std::make_shared<Client>(options);
}

rt::Task<Result<Response, HttpError>> Client::send(Request request) const {
  const HostKind host = host_kind(request.url);
  auto prepared = prepare(std::move(request), options_, host);
  if (!prepared) co_return Err(prepared.error());
  std::shared_ptr<Transfer> t = std::move(*prepared);
  if (!t->request.http2 && host.numeric_loopback) {
    auto driven = drive_here(*t);
    auto error = co_await std::move(driven);
    if (error) co_return Err(std::move(*error));
    co_return std::move(t->response);
  }
  Engine::get().add(t);
  rt::detail::TriggerAwait<TransferTrigger> finished(TransferTrigger{t});
  co_await finished;
  std::lock_guard lock(t->mu);
  if (t->error) co_return Err(std::move(*t->error));
  co_return std::move(t->response);
}

bool is_loopback_url(std::string_view text) {
  auto parsed = url::parse(text);
  return parsed && loopback_host(*parsed);
}

std::string base_url_from_env(const char* variable, std::string_view fallback) {
  const char* v = std::getenv(variable);
  if (v && *v) return v;
  return std::string(fallback);
}

}  // namespace dravo::http
