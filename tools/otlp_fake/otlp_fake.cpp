/*
 * Runs an httplib server on a loopback port and keeps what was posted to it for a test to inspect.
 * The constructor binds, starts the listening thread and returns once the server runs. The handler
 * counts the arrival, waits while the fake is stalled, then records the request and answers with
 * the current status. One mutex guards the records, counters and flags, and one condition variable
 * wakes both held handlers and waiting tests. The destructor ends the waiting before it stops and
 * joins the server.
 */
#include "tools/otlp_fake/otlp_fake.h"

#include <httplib.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/base/ascii.h"
#include "tools/otlp_fake/test_certificates.h"

namespace dravo::fakes {

namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // The explicit flush brings buffered write errors out here. A failed open leaves the stream in a
  // failed state, so it throws here too.
  if (!out.flush()) throw std::runtime_error("otlp fake: could not write " + path.string());
}

}  // namespace

struct OtlpFake::Impl {
  // SSLServer derives from Server, so one pointer holds either form.
  std::unique_ptr<httplib::Server> server_ptr;
  httplib::Server& server() { return *server_ptr; }
  Scheme scheme = Scheme::Http;
  std::filesystem::path tls_dir;  // the CA, certificate and key files of the HTTPS form
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<OtlpRequest> recorded;
  std::map<std::string, size_t> arrivals;
  int status = 200;
  bool stalled = false;
  bool stopping = false;
};

OtlpFake::OtlpFake(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  impl_->scheme = scheme;
  if (scheme == Scheme::Https) {
    char tmpl[] = "/tmp/dravo-otlp-tls-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("otlp fake: no temporary folder");
    impl_->tls_dir = tmpl;
    auto certs = make_test_certificates({"localhost"}, {"127.0.0.1"});
    write_file(impl_->tls_dir / "ca.pem", certs.ca_pem);
    write_file(impl_->tls_dir / "cert.pem", certs.cert_pem);
    write_file(impl_->tls_dir / "key.pem", certs.key_pem);
    impl_->server_ptr = std::make_unique<httplib::SSLServer>((impl_->tls_dir / "cert.pem").c_str(),
                                                             (impl_->tls_dir / "key.pem").c_str());
    if (!impl_->server_ptr->is_valid()) throw std::runtime_error("otlp fake: the TLS server did not start");
  } else {
    impl_->server_ptr = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(impl_->mu);
    // Counted before the wait: `arrived` sees a held request that `requests` does not list yet.
    impl_->arrivals[req.path] += 1;
    impl_->changed.notify_all();
    // Waiting gives up the mutex, so `release`, `set_status` and other handlers can get in.
    // `stopping` frees the handler without a release.
    impl_->changed.wait(lock, [&] { return !impl_->stalled || impl_->stopping; });
    OtlpRequest r;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) {
      const std::string name = ascii::lower(k);
      // A header sent more than once keeps one entry, the last value iterated.
      r.headers[name] = v;
    }
    r.body = req.body;
    impl_->recorded.push_back(std::move(r));
    // Read after the wait, so a status set during a stall also applies to the held requests.
    res.status = impl_->status;
    res.set_content("", "application/x-protobuf");
    impl_->changed.notify_all();
  };
  impl_->server().Post("/v1/traces", handler);
  impl_->server().Post("/v1/metrics", handler);
  impl_->server().set_keep_alive_timeout(1);
  // Binding before the thread starts means the port is fixed before anything can ask for it.
  impl_->port = impl_->server().bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server().listen_after_bind(); });
  while (!impl_->server().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

OtlpFake::~OtlpFake() {
  {
    std::lock_guard lock(impl_->mu);
    // Changed under the mutex, so a handler about to sleep cannot miss the wake-up below.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server().stop();
  // The thread uses `impl_`, so it must end before the members are destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
  if (!impl_->tls_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->tls_dir, ignored);
  }
}

std::string OtlpFake::base() const {
  return (impl_->scheme == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

int OtlpFake::port() const { return impl_->port; }

std::string OtlpFake::ca_file() const { return impl_->tls_dir.empty() ? "" : (impl_->tls_dir / "ca.pem").string(); }

void OtlpFake::set_status(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->status = status;
}

void OtlpFake::stall() {
  std::lock_guard lock(impl_->mu);
  impl_->stalled = true;
}

void OtlpFake::release() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stalled = false;
  }
  impl_->changed.notify_all();
}

std::vector<OtlpRequest> OtlpFake::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

size_t OtlpFake::arrived(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->arrivals.find(path);
  return it == impl_->arrivals.end() ? 0 : it->second;
}

bool OtlpFake::wait_for(const std::string& path, size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // Counts recorded requests, so one held by a stall counts only after it is let go.
  return impl_->changed.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                                             [&](const OtlpRequest& r) { return r.path == path; })) >= n;
  });
}

}  // namespace dravo::fakes
