// Multi-producer, single-consumer channels, bounded or unbounded, usable from tasks
// (`co_await tx.send(v)`, `co_await rx.recv()`) and from plain threads
// (`send_blocking`, `recv_blocking`, `try_recv`, `recv_timeout`).
//
// Senders are copied to add producers. Sending fails once the receiver is gone or has
// closed the channel; the failure hands the value back. The receiver sees every value
// sent before the last sender went away (or before `close`), then end of stream.
// Receiving is cancel-safe: a `recv` dropped by a timeout or a cancellation loses no
// value. All operations are safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/base/runtime_task.h"

namespace dravo::rt {

template <typename T>
struct SendError {
  T value;
  std::string to_string() const { return "sending on a closed channel"; }
};

template <typename T>
struct TrySendError {
  enum class Kind { Full, Closed };
  Kind kind;
  T value;
  std::string to_string() const { return kind == Kind::Full ? "no available capacity" : "channel closed"; }
};

struct TryRecvError {
  enum class Kind { Empty, Disconnected };
  Kind kind;
  std::string to_string() const {
    return kind == Kind::Empty ? "receiving on an empty channel" : "receiving on an empty and disconnected channel";
  }
  bool operator==(const TryRecvError&) const = default;
};

struct RecvTimeoutError {
  enum class Kind { Timeout, Disconnected };
  Kind kind;
  std::string to_string() const {
    return kind == Kind::Timeout ? "timed out waiting on channel" : "channel is empty and sending half is closed";
  }
  bool operator==(const RecvTimeoutError&) const = default;
};

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(size_t cap) : capacity(cap) {}

  std::mutex mu;
  std::deque<T> items;
  const size_t capacity;  // 0: unbounded
  size_t senders = 1;
  bool closed = false;  // by the receiver: close() or gone
  WaitList recv_waiters;
  WaitList send_waiters;

  bool full() const { return capacity != 0 && items.size() >= capacity; }
  bool recv_ready() const { return !items.empty() || senders == 0 || closed; }
  bool send_ready() const { return !full() || closed; }

  Result<void, TrySendError<T>> try_send(T v) {
    std::lock_guard lock(mu);
    if (closed) return Err(TrySendError<T>{TrySendError<T>::Kind::Closed, std::move(v)});
    if (full()) return Err(TrySendError<T>{TrySendError<T>::Kind::Full, std::move(v)});
    items.push_back(std::move(v));
    recv_waiters.notify_one();
    return {};
  }

  Result<T, TryRecvError> try_recv() {
    std::lock_guard lock(mu);
    if (items.empty())
      return Err(TryRecvError{senders == 0 || closed ? TryRecvError::Kind::Disconnected : TryRecvError::Kind::Empty});
    T v = std::move(items.front());
    items.pop_front();
    if (capacity != 0) send_waiters.notify_one();
    return v;
  }

  static Task<Result<void, SendError<T>>> send_async(std::shared_ptr<ChannelState> s, T v) {
    for (;;) {
      auto r = s->try_send(std::move(v));
      if (r) co_return Result<void, SendError<T>>{};
      if (r.error().kind == TrySendError<T>::Kind::Closed) co_return Err(SendError<T>{std::move(r.error().value)});
      v = std::move(r.error().value);
      co_await TriggerAwait(list_trigger(s, s->mu, s->send_waiters, [p = s.get()] { return p->send_ready(); }));
    }
  }

  static Task<std::optional<T>> recv_async(std::shared_ptr<ChannelState> s) {
    for (;;) {
      auto r = s->try_recv();
      if (r) co_return std::optional<T>(std::move(*r));
      if (r.error().kind == TryRecvError::Kind::Disconnected) co_return std::optional<T>();
      co_await TriggerAwait(list_trigger(s, s->mu, s->recv_waiters, [p = s.get()] { return p->recv_ready(); }));
    }
  }

  // Blocks until a value, end of stream, or the deadline (then Timeout).
  Result<T, RecvTimeoutError> recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      auto r = try_recv();
      if (r) return std::move(*r);
      if (r.error().kind == TryRecvError::Kind::Disconnected)
        return Err(RecvTimeoutError{RecvTimeoutError::Kind::Disconnected});
      if (deadline && std::chrono::steady_clock::now() >= *deadline)
        return Err(RecvTimeoutError{RecvTimeoutError::Kind::Timeout});
      block_until(
          mu, recv_waiters, [this] { return recv_ready(); }, deadline);
    }
  }
};

}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    if (--s_->senders == 0) s_->recv_waiters.notify_all();
  }

  // Never waits: Full when a bounded channel has no room, Closed when nobody receives.
  Result<void, TrySendError<T>> try_send(T v) const { return s_->try_send(std::move(v)); }

  // From a task: waits for room in a bounded channel.
  Task<Result<void, SendError<T>>> send(T v) const { return detail::ChannelState<T>::send_async(s_, std::move(v)); }

  // From a plain thread: blocks while a bounded channel is full.
  Result<void, SendError<T>> send_blocking(T v) const {
    for (;;) {
      auto r = s_->try_send(std::move(v));
      if (r) return {};
      if (r.error().kind == TrySendError<T>::Kind::Closed) return Err(SendError<T>{std::move(r.error().value)});
      v = std::move(r.error().value);
      detail::block_until(
          s_->mu, s_->send_waiters, [p = s_.get()] { return p->send_ready(); }, std::nullopt);
    }
  }

  bool is_closed() const {
    std::lock_guard lock(s_->mu);
    return s_->closed;
  }
  bool valid() const { return static_cast<bool>(s_); }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&& o) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { drop(); }

  // From a task: the next value, or nothing at end of stream.
  Task<std::optional<T>> recv() const { return detail::ChannelState<T>::recv_async(s_); }

  Result<T, TryRecvError> try_recv() const { return s_->try_recv(); }
  std::optional<T> recv_blocking() const {
    auto r = s_->recv_until(std::nullopt);
    return r ? std::optional<T>(std::move(*r)) : std::nullopt;
  }
  Result<T, RecvTimeoutError> recv_timeout(std::chrono::steady_clock::duration d) const {
    return s_->recv_until(std::chrono::steady_clock::now() + d);
  }
  Result<T, RecvTimeoutError> recv_until(std::chrono::steady_clock::time_point deadline) const {
    return s_->recv_until(deadline);
  }

  // Refuses further sends; values already queued can still be received.
  void close() const {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
    s_->send_waiters.notify_all();
  }
  size_t size() const {
    std::lock_guard lock(s_->mu);
    return s_->items.size();
  }
  bool valid() const { return static_cast<bool>(s_); }

 private:
  void drop() {
    if (!s_) return;
    std::deque<T> left;
    {
      std::lock_guard lock(s_->mu);
      s_->closed = true;
      left.swap(s_->items);
      s_->send_waiters.notify_all();
    }
    s_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

// A channel holding at most `capacity` (at least 1) values.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>(0);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace dravo::rt
