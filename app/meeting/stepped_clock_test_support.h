// A clock for the level pump's tests that moves only when the pump sleeps, so a deadline
// passes without waiting; `ms` is the time it has moved on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/base/clock.h"

namespace dravo::app::meeting::testing {

struct SteppedClock {
  std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(0);
  struct Reading final : Clock {
    std::shared_ptr<std::atomic<int64_t>> at;
    explicit Reading(std::shared_ptr<std::atomic<int64_t>> moved) : at(std::move(moved)) {}
    time_point now() const override { return time_point(std::chrono::milliseconds(at->load())); }
    uint64_t unix_ms() const override { return 0; }
    void sleep_for(std::chrono::nanoseconds d) const override {
      *at += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
  };
  std::shared_ptr<const Clock> clock() const { return std::make_shared<Reading>(ms); }
  std::chrono::steady_clock::time_point at(int64_t t) const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(t));
  }
};

}  // namespace dravo::app::meeting::testing
