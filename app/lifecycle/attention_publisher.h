// Publishing the attention items: a request bumps a counter and computes the list on
// the blocking pool; the last list and the generation it answered are cached under one
// lock, so a burst of requests costs one or two computations and an older list is never
// sent after a newer one. A changed list goes to every window as "attention-changed"
// and, through a task on the main thread, to the tray (the first notice and the first
// model download). Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/neighbours.h"
#include "app/lifecycle/attention.h"
#include "app/tray/tray_note.h"
#include "core/base/result.h"

namespace dravo::app::lifecycle {

// What the tray shows of an item (the tray's own record).
using tray::TrayNote;

struct AttentionOutlets {
  std::function<AttentionFacts()> facts;
  // "attention-changed" with the JSON array, to every window.
  std::function<Status<std::string>(std::string payload_json)> emit;
  std::function<void(std::function<void()>)> post_to_main;
  // Runs on the main thread: the first notice item and the first fetching item.
  std::function<void(std::optional<TrayNote> notice, std::optional<TrayNote> fetching)> update_tray;
  // Runs a publication in the background (the blocking pool by default).
  std::function<void(std::function<void()>)> spawn_blocking;
};

class AttentionPublisher final : public commands::AttentionRefresh {
 public:
  explicit AttentionPublisher(AttentionOutlets outlets);

  // Requests a fresh list, computed in the background.
  void publish();
  void publish_soon() override { publish(); }
  // Computes (or, with use_cache, reuses a list at least as new as `generation`),
  // sends a changed list out and returns it. The body of "get_attention_items" calls
  // it with use_cache false.
  std::vector<AttentionItem> publish_now(bool use_cache, uint64_t generation);

 private:
  AttentionOutlets out_;
  std::atomic<uint64_t> requests_{0};
  std::mutex mu_;  // held for a whole computation
  std::vector<AttentionItem> cached_;
  uint64_t generation_ = 0;
};

}  // namespace dravo::app::lifecycle
