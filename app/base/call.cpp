/*
 * Settles one command call: resolving, rejecting and dropping a reply all end in `answer`, where
 * an atomic flag lets the first answer through to the sink and drops later ones. The state moves
 * with the reply, so a moved-from or default-made reply has none and owes nothing.
 */
#include "app/base/call.h"

#include <atomic>
#include <utility>

#include "core/base/json.h"
#include "core/base/log.h"

namespace dravo::commands {

struct Reply::State {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};
};

Reply::Reply(std::string command, Sink sink) : state_(std::make_unique<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

Reply::Reply() = default;
Reply::Reply(Reply&&) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The reply being replaced still owes its caller an answer.
    if (state_ && !state_->answered.load()) {
      reject_text("`" + state_->command + "` failed unexpectedly");
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  if (state_ && !state_->answered.load()) {
    reject_text("`" + state_->command + "` failed unexpectedly");
  }
}

void Reply::resolve(std::string json_value) { answer(true, std::move(json_value)); }

void Reply::reject(std::string json_value) { answer(false, std::move(json_value)); }

void Reply::reject_text(const std::string& message) {
  json::Writer w;
  w.value(message);
  answer(false, w.text());
}

// Without a state nothing is owed, so an empty reply counts as answered.
bool Reply::answered() const { return !state_ || state_->answered.load(); }

const std::string& Reply::command() const {
  static const std::string none;
  return state_ ? state_->command : none;
}

void Reply::answer(bool ok, std::string json) {
  if (!state_) return;
  // `exchange` sets the flag and returns its old value in one step, so of two threads answering
  // together exactly one reaches the sink.
  if (state_->answered.exchange(true)) {
    log::warn("dravo::commands", "a second answer to a command was dropped", {{"command", state_->command}});
    return;
  }
  if (state_->sink) state_->sink(ok, std::move(json));
}

}  // namespace dravo::commands
