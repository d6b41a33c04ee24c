// The desktop's calendar store on Linux: Evolution Data Server, which holds the
// calendars of the desktop (local ones, CalDAV, online accounts). `LinuxOsCalendar` is
// this build's `platform::bridge()`.
//
// Every libecal and libedataserver object lives on one owner thread, "dravo-calendar",
// which runs a GLib main loop on a context of its own: callers hand it a job and wait
// up to 15 s for plain records. The service's change signals are delivered on that
// thread too. There is no permission prompt: the service reachable on the session bus
// is access granted, unreachable is denied. The service's client libraries are loaded
// only once the service is reached (eds_library.h); when they cannot be, every read
// fails with a sentence naming the library. All operations are safe to call from any
// thread, concurrently; the owner thread starts at the first call.
//
// `UnsupportedOsCalendar` answers every call `Unsupported` at once (no thread, no state).
#pragma once

#include <memory>

#include "os-calendar/os_calendar.h"

namespace dravo::os_calendar {

class LinuxOsCalendar final : public OsCalendarBridge {
 public:
  LinuxOsCalendar();
  ~LinuxOsCalendar() override;
  LinuxOsCalendar(const LinuxOsCalendar&) = delete;
  LinuxOsCalendar& operator=(const LinuxOsCalendar&) = delete;

  OsResult<AccessStatus> request_access(std::chrono::milliseconds limit) override;
  OsResult<AccessStatus> authorization_status() override;
  OsResult<std::vector<OsCalendar>> calendars() override;
  OsResult<std::vector<OsEvent>> events(const std::vector<std::string>& calendar_ids, uint64_t start_ms,
                                        uint64_t end_ms) override;
  Status<OsCalendarError> watch_changes(ChangeCallback callback) override;

  struct Owner;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class UnsupportedOsCalendar final : public OsCalendarBridge {
 public:
  OsResult<AccessStatus> request_access(std::chrono::milliseconds limit) override;
  OsResult<AccessStatus> authorization_status() override;
  OsResult<std::vector<OsCalendar>> calendars() override;
  OsResult<std::vector<OsEvent>> events(const std::vector<std::string>& calendar_ids, uint64_t start_ms,
                                        uint64_t end_ms) override;
  Status<OsCalendarError> watch_changes(ChangeCallback callback) override;
};

}  // namespace dravo::os_calendar
