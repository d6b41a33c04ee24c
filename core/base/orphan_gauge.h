// A shared count of pending work: raised by one per item, lowered by one when an item
// ends, never below zero. Counts the watchdog's orphaned blocking tasks, the background
// reaps of unused live recognisers and the meeting lease keepers. Lock-free; safe from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace dravo {

class OrphanGauge {
 public:
  static std::shared_ptr<OrphanGauge> create() { return std::make_shared<OrphanGauge>(); }
  void raise() { count_.fetch_add(1, std::memory_order_acq_rel); }
  void lower() {
    uint64_t cur = count_.load(std::memory_order_acquire);
    while (cur > 0 && !count_.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel)) {
    }
  }
  uint64_t value() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint64_t> count_{0};
};

}  // namespace dravo
