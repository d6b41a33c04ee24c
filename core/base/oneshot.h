// One-shot replies: a sender that delivers at most one value and a receiver that gets
// it, or learns that the sender was dropped without sending. Usable from tasks and
// from plain threads; safe for concurrent use by the two ends.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "core/base/channel.h"

namespace dravo::rt {

struct OneshotError {
  enum class Kind { SenderDropped, Empty, Timeout };
  Kind kind;
  std::string to_string() const {
    switch (kind) {
      case Kind::SenderDropped: return "sender dropped";
      case Kind::Empty: return "no value sent yet";
      case Kind::Timeout: return "timed out waiting for the reply";
    }
    return "sender dropped";
  }
  bool operator==(const OneshotError&) const = default;
};

template <typename T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(Sender<T> tx) : tx_(std::move(tx)) {}

  // Delivers the value; when the receiver is gone the value comes back.
  Result<void, T> send(T v) {
    Sender<T> tx = std::move(tx_);
    if (auto r = tx.try_send(std::move(v)); !r) return Err(std::move(r.error().value));
    return {};
  }
  bool is_closed() const { return !tx_.valid() || tx_.is_closed(); }

 private:
  Sender<T> tx_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}

  Task<Result<T, OneshotError>> recv() const { return recv_from(rx_.recv()); }
  Result<T, OneshotError> recv_blocking() const {
    if (auto v = rx_.recv_blocking()) return std::move(*v);
    return Err(OneshotError{OneshotError::Kind::SenderDropped});
  }
  Result<T, OneshotError> recv_timeout(std::chrono::steady_clock::duration d) const {
    return convert(rx_.recv_timeout(d));
  }
  Result<T, OneshotError> try_recv() const {
    auto r = rx_.try_recv();
    if (r) return std::move(*r);
    return Err(OneshotError{r.error().kind == TryRecvError::Kind::Empty ? OneshotError::Kind::Empty
                                                                        : OneshotError::Kind::SenderDropped});
  }

 private:
  static Task<Result<T, OneshotError>> recv_from(Task<std::optional<T>> next) {
    auto v = co_await std::move(next);
    if (v) co_return std::move(*v);
    co_return Err(OneshotError{OneshotError::Kind::SenderDropped});
  }
  static Result<T, OneshotError> convert(Result<T, RecvTimeoutError> r) {
    if (r) return std::move(*r);
    return Err(OneshotError{r.error().kind == RecvTimeoutError::Kind::Timeout ? OneshotError::Kind::Timeout
                                                                              : OneshotError::Kind::SenderDropped});
  }

  Receiver<T> rx_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = channel<T>(1);
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace dravo::rt

DRAVO_FORMAT_AS_STRING(dravo::rt::OneshotError);
