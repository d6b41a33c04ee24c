// The calendar model shared by every source: the event record with its people, the
// calendar list entry, the prompt key, the one error type of source operations and
// the source interface itself.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/base/runtime_task.h"
#include "core/config/enums.h"
#include "core/config/records.h"

namespace dravo::calendar {

// Code order (Google 0, Microsoft 1, Apple 2) is the order wherever providers compare.
using CalendarProvider = config::CalendarProvider;
using SeriesKey = config::SeriesKey;

enum class EventKind : uint8_t { Default, OutOfOffice, FocusTime, WorkingLocation };

enum class AttendeeResponse : uint8_t { Accepted, Tentative, Declined, NeedsAction };

// "accepted", "tentative", "declined", "needs_action": the forms the meeting invite stores.
std::string_view to_string(AttendeeResponse r);
std::optional<AttendeeResponse> attendee_response_from(std::string_view word);

struct Organizer {
  std::optional<std::string> name;   // trimmed, none when empty
  std::optional<std::string> email;  // through normalize_email
  bool is_self = false;
  bool operator==(const Organizer&) const = default;
};

struct Attendee {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_self = false;
  bool is_resource = false;
  AttendeeResponse response = AttendeeResponse::NeedsAction;
  bool operator==(const Attendee&) const = default;
};

struct PromptKey {
  CalendarProvider provider = CalendarProvider::Google;
  std::string event_id;
  uint64_t start_ms = 0;
  bool operator==(const PromptKey&) const = default;
  std::strong_ordering operator<=>(const PromptKey& o) const;
};

// One event occurrence; times are Unix milliseconds (UTC).
struct CalendarEvent {
  CalendarProvider provider = CalendarProvider::Google;
  std::string calendar_id;
  std::string event_id;
  std::optional<std::string> series_id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool all_day = false;
  bool cancelled = false;
  EventKind kind = EventKind::Default;
  std::optional<Organizer> organizer;
  std::vector<Attendee> attendees;
  bool attendees_omitted = false;
  bool operator==(const CalendarEvent&) const = default;
};

PromptKey prompt_key(const CalendarEvent& e);

struct CalendarInfo {
  std::string id;
  std::string name;
  bool primary = false;
  bool operator==(const CalendarInfo&) const = default;
};

// A server's requested wait in whole seconds; no upper cap.
using WaitSeconds = std::chrono::duration<uint64_t>;

// The error of every source operation; variants in this order.
struct SourceError {
  struct Auth {
    bool operator==(const Auth&) const = default;
  };
  struct Offline {
    std::optional<WaitSeconds> retry_after;
    bool operator==(const Offline&) const = default;
  };
  struct NeedsAdmin {
    bool operator==(const NeedsAdmin&) const = default;
  };
  struct MissingAccess {
    bool operator==(const MissingAccess&) const = default;
  };
  struct Malformed {
    bool operator==(const Malformed&) const = default;
  };
  struct CalendarRemoved {
    std::string calendar_id;
    bool operator==(const CalendarRemoved&) const = default;
  };
  std::variant<Auth, Offline, NeedsAdmin, MissingAccess, Malformed, CalendarRemoved> v;

  static SourceError auth() { return {Auth{}}; }
  static SourceError offline(std::optional<WaitSeconds> wait = std::nullopt) { return {Offline{wait}}; }
  static SourceError needs_admin() { return {NeedsAdmin{}}; }
  static SourceError missing_access() { return {MissingAccess{}}; }
  static SourceError malformed() { return {Malformed{}}; }
  static SourceError calendar_removed(std::string id) { return {CalendarRemoved{std::move(id)}}; }

  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(v);
  }
  bool operator==(const SourceError&) const = default;
  // Diagnostic form for log lines: the variant's name; never a calendar id.
  std::string to_string() const;
};

template <typename T>
using SourceResult = Result<T, SourceError>;

// One calendar provider as the application drives it. Shared across tasks: every
// implementation is safe to call from several threads at once.
class CalendarSource {
 public:
  virtual ~CalendarSource() = default;
  virtual CalendarProvider provider() const = 0;
  virtual rt::Task<SourceResult<std::string>> account() = 0;
  virtual rt::Task<SourceResult<std::vector<CalendarInfo>>> calendars() = 0;
  virtual rt::Task<SourceResult<std::vector<CalendarEvent>>> events(std::vector<std::string> calendar_ids,
                                                                    uint64_t from_ms, uint64_t to_ms) = 0;
  // A refresh token issued in place of the stored one since the last call, once.
  virtual std::optional<std::string> take_rotated() { return std::nullopt; }
};

// Trimmed of Unicode white space and fully lower-cased; none when nothing is left.
std::optional<std::string> normalize_email(std::string_view s);

// Trimmed of Unicode white space at both ends.
std::string_view trim_white(std::string_view s);

}  // namespace dravo::calendar
