#include "tools/otlp_fake/otlp_fake.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dravo::fakes {

struct OtlpFake::Impl {
  httplib::Server server;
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

OtlpFake::OtlpFake() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(impl_->mu);
    impl_->arrivals[req.path] += 1;
    impl_->changed.notify_all();
    impl_->changed.wait(lock, [&] { return !impl_->stalled || impl_->stopping; });
    OtlpRequest r;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      r.headers[name] = v;
    }
    r.body = req.body;
    impl_->recorded.push_back(std::move(r));
    res.status = impl_->status;
    res.set_content("", "application/x-protobuf");
    impl_->changed.notify_all();
  };
  impl_->server.Post("/v1/traces", handler);
  impl_->server.Post("/v1/metrics", handler);
  impl_->server.set_keep_alive_timeout(1);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

OtlpFake::~OtlpFake() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string OtlpFake::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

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
  return impl_->changed.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                                             [&](const OtlpRequest& r) { return r.path == path; })) >= n;
  });
}

}  // namespace dravo::fakes
