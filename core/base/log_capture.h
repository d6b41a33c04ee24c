// CaptureSink: a log sink for tests. Installed for the lifetime of a `ScopedCapture`,
// it keeps every event at or above its level as a record and as a line
// "LEVEL target: message a=1 b=\"x\"" so tests can assert exact messages.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/log.h"

namespace dravo::log {

struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // name, debug form
  std::string line;

  // The debug form of a field, or "" when the event has no such field.
  std::string field(std::string_view name) const;
};

class CaptureSink : public Sink {
 public:
  explicit CaptureSink(Level max_level = Level::Trace) : max_level_(max_level) {}
  bool enabled(Level level, std::string_view target) const override;
  void write(const Event& event) override;

  std::vector<CapturedEvent> events() const;
  std::vector<std::string> lines() const;
  // The events whose message equals `message` exactly, in order.
  std::vector<CapturedEvent> events_with(std::string_view message) const;
  // True when some event's message equals `message` exactly.
  bool contains_message(std::string_view message) const;
  // Whether any captured line contains `text` anywhere (for "never logged" checks).
  bool any_line_contains(std::string_view text) const;
  void clear();

 private:
  Level max_level_;
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;
};

// Installs a CaptureSink as the process-wide sink; restores the previous one on exit.
class ScopedCapture {
 public:
  explicit ScopedCapture(Level max_level = Level::Trace);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CaptureSink& operator*() { return *capture_; }
  CaptureSink* operator->() { return capture_.get(); }

 private:
  std::shared_ptr<CaptureSink> capture_;
  std::shared_ptr<Sink> previous_;
};

}  // namespace dravo::log
