// A loopback OTLP/HTTP collector for tests: accepts POSTs to /v1/traces and /v1/metrics
// on 127.0.0.1, records path, headers and body, and can be told to stall (hold every
// request until released) or to answer with an error status.
//
// The HTTPS form serves a certificate for "localhost" and 127.0.0.1 issued by a CA made
// afresh for each collector; a client trusts it through the PEM file `ca_file()`.
//
// Safe for concurrent use; the server runs on its own threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

enum class Scheme : uint8_t { Http, Https };

class OtlpFake {
 public:
  explicit OtlpFake(Scheme scheme = Scheme::Http);  // listens on a free port of 127.0.0.1
  ~OtlpFake();
  OtlpFake(const OtlpFake&) = delete;
  OtlpFake& operator=(const OtlpFake&) = delete;

  std::string base() const;  // "http://127.0.0.1:{port}" (https for the HTTPS form)
  int port() const;
  // The issuing CA's certificate (PEM); empty for the HTTP form. Removed with the fake.
  std::string ca_file() const;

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
