// A small multi-producer single-consumer channel, bounded or unbounded. A bound counts
// items, or what a weighing function gives for them (a capture's blocks by their
// samples); one item heavier than the whole bound still passes an empty channel.
//
// The channel closes for the receiver when every Sender is gone, and for senders when
// the Receiver is gone. `try_send` never blocks (a dictation's worker never waits on its
// consumers); `send` waits for room (a meeting track's worker is held back). Safe for concurrent use by any number of senders and one receiver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dravo::capture {

enum class SendResult : uint8_t { Sent, Full, Closed };
enum class RecvStatus : uint8_t { Value, Timeout, Closed };

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable space;  // a bounded channel's senders wait on it
  std::deque<T> items;
  size_t capacity = 0;  // 0: unbounded; in items, or in weight with `weigh`
  size_t (*weigh)(const T&) = nullptr;
  size_t held = 0;  // the weight of `items`
  size_t senders = 0;
  bool receiver_alive = true;

  size_t weight(const T& v) const { return weigh ? weigh(v) : 1; }
  bool room_for(size_t w) const { return !capacity || held == 0 || held + w <= capacity; }
  void push(T v) {
    held += weight(v);
    items.push_back(std::move(v));
  }
  T pop() {
    held -= weight(items.front());
    T v = std::move(items.front());
    items.pop_front();
    return v;
  }
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { add(); }
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  explicit operator bool() const { return s_ != nullptr; }

  SendResult try_send(T value) {
    if (!s_) return SendResult::Closed;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return SendResult::Closed;
      if (!s_->room_for(s_->weight(value))) return SendResult::Full;
      s_->push(std::move(value));
    }
    s_->cv.notify_one();
    return SendResult::Sent;
  }

  // Waits while a bounded channel is full; Closed once the receiver is gone.
  SendResult send(T value) {
    if (!s_) return SendResult::Closed;
    {
      std::unique_lock lock(s_->mu);
      const size_t w = s_->weight(value);
      s_->space.wait(lock, [&] { return !s_->receiver_alive || s_->room_for(w); });
      if (!s_->receiver_alive) return SendResult::Closed;
      s_->push(std::move(value));
    }
    s_->cv.notify_one();
    return SendResult::Sent;
  }

  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }

 private:
  void add() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    reset();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Waits up to `timeout` for a value; Closed once empty with no sender left.
  RecvStatus recv_for(std::chrono::nanoseconds timeout, std::optional<T>& out) {
    return recv_until(std::chrono::steady_clock::now() + timeout, out);
  }
  RecvStatus recv_until(std::chrono::steady_clock::time_point deadline, std::optional<T>& out) {
    std::unique_lock lock(s_->mu);
    s_->cv.wait_until(lock, deadline, [&] { return !s_->items.empty() || s_->senders == 0; });
    if (!s_->items.empty()) {
      out.emplace(s_->pop());
      s_->space.notify_one();
      return RecvStatus::Value;
    }
    return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
  }
  std::optional<T> try_recv() {
    std::lock_guard lock(s_->mu);
    if (s_->items.empty()) return std::nullopt;
    T v = s_->pop();
    s_->space.notify_one();
    return v;
  }
  // Blocks until a value arrives or the channel closes.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    if (s_->items.empty()) return std::nullopt;
    T v = s_->pop();
    s_->space.notify_one();
    return v;
  }

  void reset() {
    if (!s_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->items);
      s_->held = 0;
    }
    s_->space.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// capacity 0: unbounded. With `weigh`, the capacity bounds the items' summed weight.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity = 0, size_t (*weigh)(const T&) = nullptr) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->capacity = capacity;
  s->weigh = weigh;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace dravo::capture
