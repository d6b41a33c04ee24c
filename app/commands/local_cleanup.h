// The pieces of the local clean-up model commands that their tests reach: the JSON form
// of one offered size, the blocking download with its progress events, and the
// progress throttle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/base/host.h"
#include "app/commands/command.h"
#include "app/settings/model_settings.h"

namespace dravo::llm {
struct LocalModelSpec;
}

namespace dravo::commands {

// The 13 keys of one offered size, in order.
std::string cleanup_info_json(const app::settings::LocalCleanupInfo& info);

// Makes sure the model's file is in the hub cache and intact, sending
// "local-model-download-progress" events through `host` (throttled as below, counts
// never above the model's size); null, or the failure's reason code and detail.
// Blocks: run it on the blocking pool.
Outcome download_local_model_blocking(const llm::LocalModelSpec& spec, CommandHost& host);

// At most ten progress events a second for one download: always the first, the start
// of each attempt (the count going back), and the final one equal to the total. Not
// thread-safe: one per download.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kGap{100};

  explicit ProgressThrottle(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}
  bool admit(uint64_t done, uint64_t total);

 private:
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> sent_at_;
  uint64_t last_done_ = 0;
};

}  // namespace dravo::commands
