// One call from a web view (or the headless driver) to a named command, and the one
// answer it gets.
//
// `Reply` answers exactly once: `resolve` with a JSON value, or `reject` with a JSON
// value (usually a JSON string holding a sentence). A second answer is dropped and
// logged. A reply dropped without an answer rejects with "`{cmd}` failed unexpectedly",
// so the page's promise always settles, even when a body throws or a task ends early.
// Replies are move-only; safe to answer from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dravo::commands {

struct CommandCall {
  std::string name;            // the command's name, matched exactly
  std::string args_json;       // the call's arguments: one JSON object as text ("{}" when none)
  std::string window;          // the label of the calling window ("main", "overlay", ...)
  bool bytes_payload = false;  // the page sent raw bytes instead of an argument object
};

class Reply {
 public:
  // Receives the answer: ok = resolved, and the JSON text of the value.
  using Sink = std::function<void(bool ok, std::string json)>;

  Reply();
  Reply(std::string command, Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(std::string json_value);
  void reject(std::string json_value);
  // Rejects with `message` written as a JSON string.
  void reject_text(const std::string& message);

  bool answered() const;
  const std::string& command() const;

 private:
  struct State;
  void answer(bool ok, std::string json);
  std::unique_ptr<State> state_;
};

// Hands one call to the router; the reply is answered later, from any thread.
using Dispatch = std::function<void(CommandCall, Reply)>;

}  // namespace dravo::commands
