// A scripted loopback fake of the calendar services (the APIs and the OAuth 2.0 token
// endpoint "/token"): it answers each request, whatever its path, with the next queued
// reply (or the default reply when none is queued) and records every request it saw. Replies are whole HTTP answers, so a test can serve what the
// real endpoints serve: RFC 6749 JSON errors, HTML pages, wrong content types,
// Retry-After headers, redirects.
//
// Safe for concurrent use; the server runs on its own threads on 127.0.0.1.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/calendar_fakes/seen_request.h"

namespace dravo::fakes {

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
};

class ScriptedFake {
 public:
  ScriptedFake();  // listens on a free port of 127.0.0.1
  ~ScriptedFake();
  ScriptedFake(const ScriptedFake&) = delete;
  ScriptedFake& operator=(const ScriptedFake&) = delete;

  std::string base() const;  // "http://127.0.0.1:{port}"
  std::string token_url() const { return base() + "/token"; }

  void push(Reply r);         // for the next request not yet served
  void set_default(Reply r);  // when nothing is queued
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::fakes
