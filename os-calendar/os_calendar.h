// The system calendar store as the application's system-calendar source reads it: plain
// records copied out of the platform, one error type, and the five blocking operations
// behind `OsCalendarBridge`. The application turns these records into the shared
// calendar records; nothing here knows them.
//
// Every operation blocks its caller until the answer or its wait limit and may be called
// from any thread, concurrently. This build has no system calendar: `platform::bridge()`
// answers every call with `Unsupported` (linux_os_calendar.h); tests use
// `FakeOsCalendar` (fake_os_calendar.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace dravo::os_calendar {

// The application's access to the calendar store; one-byte codes.
enum class AccessStatus : uint8_t { NotDetermined = 0, Granted = 1, Denied = 2 };

// Codes equal those of the calendar model's attendee response, so they copy unchanged.
enum class ParticipantStatus : uint8_t { Accepted = 0, Tentative = 1, Declined = 2, NeedsAction = 3 };

enum class ParticipantKind : uint8_t { Person = 0, Room = 1, Resource = 2, Group = 3, Unknown = 4 };

// One event calendar of the store.
struct OsCalendar {
  std::string id;
  std::string title;   // empty when it has none
  std::string source;  // the account's title; empty when unknown
  bool is_default = false;
  bool operator==(const OsCalendar&) const = default;
};

// One organiser or attendee.
struct OsParticipant {
  std::optional<std::string> name;  // an empty name stays empty
  std::optional<std::string> url;   // usually a "mailto:" address
  bool is_current_user = false;
  ParticipantStatus status = ParticipantStatus::NeedsAction;
  ParticipantKind kind = ParticipantKind::Unknown;
  bool operator==(const OsParticipant&) const = default;
};

// One event occurrence; times are Unix milliseconds.
struct OsEvent {
  std::string calendar_id;
  std::string event_id;              // shared by every occurrence of a recurring event
  std::optional<std::string> title;  // none when missing or empty
  std::optional<std::string> notes;  // empty notes stay empty
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool all_day = false;
  bool recurring = false;
  bool cancelled = false;
  std::optional<OsParticipant> organizer;
  std::vector<OsParticipant> attendees;
  bool operator==(const OsEvent&) const = default;
};

// The error of every operation; it renders exactly its message.
struct OsCalendarError {
  struct Unsupported {
    bool operator==(const Unsupported&) const = default;
  };
  struct NotAllowed {
    bool operator==(const NotAllowed&) const = default;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Unsupported, NotAllowed, TimedOut, Failed> v;

  static OsCalendarError unsupported() { return {Unsupported{}}; }
  static OsCalendarError not_allowed() { return {NotAllowed{}}; }
  static OsCalendarError timed_out() { return {TimedOut{}}; }
  static OsCalendarError failed(std::string text) { return {Failed{std::move(text)}}; }
  // The bridge's own thread is gone: every later call answers this.
  static OsCalendarError thread_stopped() { return failed("the Apple Calendar thread stopped"); }

  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(v);
  }
  bool operator==(const OsCalendarError&) const = default;
  std::string to_string() const;
};

template <typename T>
using OsResult = Result<T, OsCalendarError>;

// Runs once per change of the calendar store, on whatever thread reports it; must be
// safe to call from any thread and should return quickly.
using ChangeCallback = std::function<void()>;

// What the application may call for the one system calendar store.
class OsCalendarBridge {
 public:
  virtual ~OsCalendarBridge() = default;
  // Asks for full access (the system prompt when not yet determined), waits up to
  // `limit` for the user's answer, then reads the status. An unanswered prompt: TimedOut.
  virtual OsResult<AccessStatus> request_access(std::chrono::milliseconds limit) = 0;
  // Never NotAllowed: a refused access is the value Denied.
  virtual OsResult<AccessStatus> authorization_status() = 0;
  // Every event calendar in the store's order.
  virtual OsResult<std::vector<OsCalendar>> calendars() = 0;
  // Events of the calendars whose ids equal one of `calendar_ids` exactly, in the window.
  virtual OsResult<std::vector<OsEvent>> events(const std::vector<std::string>& calendar_ids, uint64_t start_ms,
                                                uint64_t end_ms) = 0;
  // On success `callback` runs for every later change, for the rest of the process;
  // every call adds one more callback.
  virtual Status<OsCalendarError> watch_changes(ChangeCallback callback) = 0;
};

namespace platform {
// This build's bridge, process-wide.
OsCalendarBridge& bridge();
}  // namespace platform

// The operations on this build's bridge.
OsResult<AccessStatus> request_access(std::chrono::milliseconds limit);
OsResult<AccessStatus> authorization_status();
OsResult<std::vector<OsCalendar>> calendars();
OsResult<std::vector<OsEvent>> events(const std::vector<std::string>& calendar_ids, uint64_t start_ms, uint64_t end_ms);
namespace platform {
Status<OsCalendarError> watch_changes(ChangeCallback callback);
}  // namespace platform

}  // namespace dravo::os_calendar

DRAVO_FORMAT_AS_STRING(dravo::os_calendar::OsCalendarError);
