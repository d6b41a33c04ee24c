// A thread-safe event sink for the meeting tests: records every event with its payload.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/meeting/levels.h"
#include "core/base/json.h"

namespace dravo::app::meeting::testing {

class EventRecorder {
 public:
  EventSink sink() {
    return [this](std::string_view event, std::string payload) -> Status<std::string> {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(event), std::move(payload));
      return {};
    };
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The payloads of one event, parsed.
  std::vector<json::Value> payloads(std::string_view event) const {
    std::vector<json::Value> out;
    for (auto& [name, payload] : events())
      if (name == event) out.push_back(*json::parse(payload));
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace dravo::app::meeting::testing
