// The relay mode of dravo-app ("--mcp"): copies an assistant's JSON-RPC lines between
// standard input and output and the application's assistant endpoint, unchanged, and
// keeps the assistant's conversation usable while the application is away: it answers
// the handshake and the listings from the built-in answers, holds other requests for a
// while, reconnects, and replays the noted handshake to the new connection first.
//
// The relay runs on one single-threaded event loop of its own; nothing here is shared
// between threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace dravo::relay {

// One line classified by its "method" and "id" (other keys are not looked at).
struct Message {
  enum class Kind { Request, Notification, Response, Other };
  Kind kind = Kind::Other;
  std::string method;  // Request and Notification
  json::Value id;      // Request and Response
  static Message parse(std::string_view line);
};

// What the relay has seen of the conversation's opening; replayed after a reconnect.
struct Handshake {
  std::optional<std::string> initialized;                         // the latest "notifications/initialized" line
  std::optional<std::pair<json::Value, std::string>> initialize;  // the latest "initialize" id and line
  void note(const Message& message, std::string_view line);
};

// The relay's own answer line: {"id":…,"jsonrpc":"2.0","result":…} and a line feed.
std::string own_answer(const json::Value& id, const json::Value& result);
// The answer for a request the application cannot answer (-32000), with a line feed.
std::string closed(const json::Value& id);

inline constexpr std::string_view kAwaySentence =
    "Dravo is not running, or assistant access is off. Open Dravo, then try again.";

struct RelayOptions {
  std::chrono::milliseconds retry{250};    // between connection attempts while away
  std::chrono::milliseconds hold{30000};   // held requests wait at most this long
  std::chrono::milliseconds replay{5000};  // building a new connection and replaying the handshake
  std::chrono::milliseconds drain{2000};   // the application's last lines after standard input ended
};

// The relay over the given descriptors (not taken: they are duplicated), against the
// endpoint in `dir` (nothing: no home folder). Returns the exit code.
int run_with(const RelayOptions& options, const std::optional<std::filesystem::path>& dir, int in_fd, int out_fd,
             int err_fd);

// The entry of relay mode: standard input, output and error, the user's endpoint.
int run();

}  // namespace dravo::relay
