/*
 * Numbers each request and sends the list out only when it differs from the last one. publish
 * queues a job; publish_now computes under the lock and records the highest request number its
 * facts cover, so jobs waiting behind it can return the cached list.
 */
#include "app/lifecycle/attention_publisher.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/runtime.h"

namespace dravo::app::lifecycle {

namespace {

constexpr std::string_view kTarget = "dravo_app::attention";

std::optional<TrayNote> first_note(const std::vector<AttentionItem>& items, bool (*pick)(const AttentionItem&)) {
  auto it = std::find_if(items.begin(), items.end(), pick);
  if (it == items.end()) return std::nullopt;
  return TrayNote{it->short_text, it->page};
}

}  // namespace

AttentionPublisher::AttentionPublisher(AttentionOutlets outlets) : out_(std::move(outlets)) {
  if (!out_.spawn_blocking)
    out_.spawn_blocking = [](std::function<void()> work) {
      (void)rt::Runtime::shared().handle().spawn_blocking(std::move(work));
    };
}

void AttentionPublisher::publish() {
  const uint64_t g = requests_.fetch_add(1, std::memory_order_acq_rel) + 1;
  // The job holds a bare this, so the publisher must outlive its queued jobs.
  out_.spawn_blocking([this, g] { (void)publish_now(true, g); });
}

std::vector<AttentionItem> AttentionPublisher::publish_now(bool use_cache, uint64_t generation) {
  std::lock_guard lock(mu_);
  if (use_cache && generation_ >= generation) return cached_;  // a later request was served
  // Read before the facts are gathered: a request arriving during the computation gets a higher
  // number and is computed again, not marked as served with older facts.
  const uint64_t c = requests_.load(std::memory_order_acquire);
  std::vector<AttentionItem> items = attention_items(out_.facts ? out_.facts() : AttentionFacts{});
  generation_ = std::max(generation_, c);
  // cached_ starts empty, so a first empty list sends nothing.
  if (items == cached_) return items;
  cached_ = items;
  log::debug(kTarget, "attention items changed", {{"items", attention_json(items)}});

  if (out_.update_tray && out_.post_to_main) {
    auto notice = first_note(items, [](const AttentionItem& i) { return i.notice; });
    auto fetching =
        first_note(items, [](const AttentionItem& i) { return i.kind == AttentionKind::IncludedModelFetching; });
    out_.post_to_main([update = out_.update_tray, notice, fetching] { update(notice, fetching); });
  }
  if (out_.emit) {
    if (auto sent = out_.emit(attention_json(items)); !sent)
      log::warn(kTarget, "could not emit attention-changed", {{"err", sent.error()}});
  }
  return items;
}

}  // namespace dravo::app::lifecycle
