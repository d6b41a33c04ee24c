// A loopback OTLP/HTTP collector for tests: accepts POSTs to /v1/traces and /v1/metrics
// on 127.0.0.1, records path, headers and body, and can be told to stall (hold every
// request until released) or to answer with an error status.
//
// Safe for concurrent use; the server runs on its own threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dravo::fakes {

struct OtlpRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class OtlpFake {
 public:
  OtlpFake();  // listens on a free port of 127.0.0.1
  ~OtlpFake();
  OtlpFake(const OtlpFake&) = delete;
  OtlpFake& operator=(const OtlpFake&) = delete;

  std::string base() const;  // "http://127.0.0.1:{port}"

  void set_status(int status);  // the answer to every request (default 200)
  void stall();                 // hold every request from now on until `release`
  void release();

  std::vector<OtlpRequest> requests() const;
  // Waits until `n` requests to `path` have arrived; false when `limit` passed first.
  bool wait_for(const std::string& path, size_t n, std::chrono::milliseconds limit) const;
  // Requests that have arrived (stalled ones included) to `path`.
  size_t arrived(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::fakes
