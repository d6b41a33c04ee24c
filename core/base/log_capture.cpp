/*
 * Stores log events as owned records in memory and answers queries over them under one mutex.
 * `ScopedCapture` puts such a store in place of the current sink and puts the earlier sink back
 * when it ends. Queries return copies, so results stay valid after later writes or `clear`.
 */
#include "core/base/log_capture.h"

#include <algorithm>

namespace dravo::log {

std::string CapturedEvent::field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return "";
}

// A higher number is more verbose: with a maximum of Info (3), Warn (2) is kept and Debug (4) is
// refused.
bool CaptureSink::enabled(Level level, std::string_view) const { return level <= max_level_; }

void CaptureSink::write(const Event& event) {
  // The event only holds views that last for this call, so its text is copied. The record is built
  // before the lock is taken.
  CapturedEvent e{event.level, std::string(event.target), std::string(event.message), {}, {}};
  e.line = std::string(level_name(event.level)) + " " + e.target + ": " + e.message;
  for (const Field& f : event.fields) {
    e.fields.emplace_back(std::string(f.name), f.value.text());
    e.line += " " + std::string(f.name) + "=" + f.value.text();
  }
  std::lock_guard lock(mu_);
  events_.push_back(std::move(e));
}

std::vector<CapturedEvent> CaptureSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> CaptureSink::lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.line);
  return out;
}

std::vector<CapturedEvent> CaptureSink::events_with(std::string_view message) const {
  std::lock_guard lock(mu_);
  std::vector<CapturedEvent> out;
  for (const CapturedEvent& e : events_)
    if (e.message == message) out.push_back(e);
  return out;
}

bool CaptureSink::contains_message(std::string_view message) const {
  std::lock_guard lock(mu_);
  return std::any_of(events_.begin(), events_.end(), [&](const CapturedEvent& e) { return e.message == message; });
}

bool CaptureSink::any_line_contains(std::string_view text) const {
  std::lock_guard lock(mu_);
  return std::any_of(events_.begin(), events_.end(),
                     [&](const CapturedEvent& e) { return e.line.find(text) != std::string::npos; });
}

void CaptureSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

ScopedCapture::ScopedCapture(Level max_level) : capture_(std::make_shared<CaptureSink>(max_level)), previous_(sink()) {
  set_sink(capture_);
}

// Nested captures must end in reverse order, or an earlier sink would come back too soon.
ScopedCapture::~ScopedCapture() { set_sink(previous_); }

}  // namespace dravo::log
