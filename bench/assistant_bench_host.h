// The tool service's host for the assistant benchmarks: access on, transcripts shared,
// one store, no usage sink.
#pragma once

#include <memory>
#include <string>

#include "app/assistant/tools.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::bench {

class BenchHost final : public app::assistant::ToolHost {
 public:
  explicit BenchHost(std::shared_ptr<meeting::MeetingStore> store) : store_(std::move(store)) {}
  bool access_on() override { return true; }
  bool transcripts_shared() override { return true; }
  Result<std::shared_ptr<meeting::MeetingStore>, std::string> meeting_store() override { return store_; }
  void record_usage(const pipeline_runner::UsageSignal&) override {}

 private:
  std::shared_ptr<meeting::MeetingStore> store_;
};

}  // namespace dravo::bench
