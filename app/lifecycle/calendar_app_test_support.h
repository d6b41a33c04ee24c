// Shared by the calendar's end-to-end tests of dravo-app: reads of the facts the page is
// sent, the wall clock, and the desktop tools a test runs (dunstctl, secret-tool).
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/testing/app_process_test_support.h"
#include "app/testing/page_driver_test_support.h"
#include "core/base/json.h"

namespace dravo::app::testing {

// A key of a JSON object; null when it is missing.
inline const json::Value& key_of(const json::Value& v, std::string_view name) {
  static const json::Value none;
  const json::Value* found = v.find(name);
  return found ? *found : none;
}
inline std::string text_of(const json::Value& v, std::string_view name) {
  const std::string* s = key_of(v, name).as_string();
  return s ? *s : std::string();
}

// The facts row of `provider` ("google", "microsoft", "apple"); null when there is none.
inline json::Value calendar_row(const json::Value& facts, std::string_view provider) {
  if (const json::Array* rows = key_of(facts, "rows").as_array())
    for (const json::Value& r : *rows)
      if (text_of(r, "provider") == provider) return r;
  return {};
}

// The facts of the first "calendar-facts-changed" whose `provider` row reads `state`.
inline std::optional<json::Value> wait_row_state(PageDriver& page, std::vector<PageEvent>& seen,
                                                 std::string_view provider, std::string_view state,
                                                 std::chrono::milliseconds limit) {
  json::Value found;
  if (!page.wait_event(seen, limit, [&](const PageEvent& e) {
        if (e.name != "calendar-facts-changed" || text_of(calendar_row(e.payload, provider), "state") != state)
          return false;
        found = e.payload;
        return true;
      }))
    return std::nullopt;
  return found;
}

inline uint64_t wall_ms() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The page opened on the Recorder ("app-navigate" to it).
inline bool wait_recorder_opened(PageDriver& page, std::vector<PageEvent>& seen, std::chrono::milliseconds limit) {
  return page.wait_event(seen, limit, [](const PageEvent& e) {
    return e.name == "app-navigate" && e.payload.as_string() && *e.payload.as_string() == "meetings_recorder";
  });
}

// The opened prompt's strip, once `get_calendar_prompt` answers one.
inline std::optional<json::Value> opened_strip(PageDriver& page, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    json::Value strip = page.call("get_calendar_prompt").json();
    if (strip.is_object()) return strip;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

}  // namespace dravo::app::testing
