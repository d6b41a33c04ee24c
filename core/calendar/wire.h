// Strict reading of provider JSON: objects with a repeated key are unreadable, and a
// member of the wrong type marks the whole answer unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace dravo::calendar {
struct CalendarEvent;
}

namespace dravo::calendar::wire {

// Reads members of one object; `ok` turns false on any fault and stays false.
class Reader {
 public:
  explicit Reader(const json::Value* v);
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  // Absent or null: none.
  const json::Value* member(std::string_view key) const;
  std::optional<std::string> text(std::string_view key);
  std::string required_text(std::string_view key);
  bool flag(std::string_view key);                 // false when absent; null fails
  const json::Array* array(std::string_view key);  // nullptr when absent; null fails

 private:
  const json::Value* v_;
  bool ok_;
};

// A provider's reading of one of an event's time objects into Unix ms; none when the
// object does not hold a time it accepts.
using TimeReader = std::optional<uint64_t> (*)(const json::Value* time);
// Sets the event's start and end from the "start" and "end" members of `r`'s object,
// each read by `read_time`. False, leaving the event as it was, when `r` has failed
// or either member is absent, null or refused.
bool read_times(const Reader& r, TimeReader read_time, CalendarEvent& e);

// One page of a provider's listing: its items and the token or link of the next page
// (none on the last).
struct Page {
  std::vector<json::Value> items;
  std::optional<std::string> next;
};
// Reads a page's body: the array under `items_key` (absent: no items) and the text
// under `next_key`; none when the body is unreadable.
std::optional<Page> read_page(std::string_view body, std::string_view items_key, std::string_view next_key);

}  // namespace dravo::calendar::wire
