// A loopback fake of the language-model providers: OpenAI chat completions (any path
// ending "/chat/completions"), Anthropic messages (any path ending "/messages"), and
// GET routes set by the test (model listings, server properties). It records every
// request with the connection it came on, and misbehaves on request: each queued
// behaviour serves one chat request, then it answers normally again.
//
// Safe for concurrent use; the server runs on its own threads on 127.0.0.1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dravo::fakes {

enum class Behaviour : uint8_t {
  Normal,
  Unauthorized,     // 401 with a short JSON error body
  RateLimited,      // 429
  UnavailableLong,  // 503 with 2,000 "é"
  Redirect,         // 302 to this server's /elsewhere
  Html,             // 200 text/html
  EventStream,      // 200 chunked text/event-stream
  Trickle,          // 200 JSON, one byte every 50 ms for 20 s
  CutShort,         // Content-Length 1000, 20 bytes, then the connection closes
  NoUsage,          // a normal answer without usage
  DatedModel,       // the answer names the requested model with a date appended
  Length,           // finish reason "length" (stop reason "max_tokens"), 1200 in, 512 out
  ModelMissing,     // 404 "The model `x` does not exist"
  NotFound,         // 404 "page not found"
  Blank,            // a normal answer whose text is only white space
  Huge,             // 200 JSON of 9 MiB
};

struct Recorded {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  int remote_port = 0;  // one per connection
};

class LlmFake {
 public:
  LlmFake();  // listens on a free port of 127.0.0.1
  explicit LlmFake(int port);
  ~LlmFake();
  LlmFake(const LlmFake&) = delete;
  LlmFake& operator=(const LlmFake&) = delete;

  int port() const;
  std::string base() const;  // "http://127.0.0.1:{port}"

  void push(Behaviour b);                   // for the next chat request not yet served
  void set_always(Behaviour b);             // for every chat request with nothing queued
  void set_reply(std::string text);         // the answer's text (default "Cleaned by the fake.")
  void set_usage(int64_t in, int64_t out);  // default 1000, 500
  // A GET route: the exact path answers with the status and JSON body.
  void route_get(std::string path, int status, std::string body);

  std::vector<Recorded> requests() const;
  size_t connections() const;  // distinct connections seen
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::fakes
