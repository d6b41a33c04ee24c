// The Google Calendar API v3 source: the calendar list and the events of the selected
// calendars, with one token refresh and resend when the API refuses the access token.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/calendar/event.h"
#include "core/calendar/form.h"
#include "core/calendar/http.h"
#include "core/calendar/oauth.h"

namespace dravo::calendar::google {

inline constexpr std::string_view kDefaultBase = "https://www.googleapis.com/calendar/v3";

// The API base: DRAVO_GOOGLE_CALENDAR_BASE_URL when set, else the published one.
std::string base_url();

class GoogleCalendar : public CalendarSource {
 public:
  GoogleCalendar(std::shared_ptr<const http::Client> client, oauth::OAuthProvider provider, std::string refresh_token,
                 std::optional<std::string> access_token, std::string base = base_url());

  CalendarProvider provider() const override { return CalendarProvider::Google; }
  rt::Task<SourceResult<std::string>> account() override;
  rt::Task<SourceResult<std::vector<CalendarInfo>>> calendars() override;
  rt::Task<SourceResult<std::vector<CalendarEvent>>> events(std::vector<std::string> calendar_ids, uint64_t from_ms,
                                                            uint64_t to_ms) override;

  // The access token now held (for tests and the application's bookkeeping).
  std::optional<std::string> access_token() const;

 private:
  // Every page of one listing; `calendar_id` is set for an event listing.
  rt::Task<SourceResult<std::vector<json::Value>>> read_pages(std::vector<std::string> segments, form::Pairs query,
                                                              std::optional<std::string> calendar_id);
  rt::Task<SourceResult<std::string>> get(std::string url, const std::optional<std::string>& calendar_id);
  rt::Task<SourceResult<std::string>> refresh();

  std::shared_ptr<const http::Client> client_;
  oauth::OAuthProvider oauth_;
  std::string refresh_token_;
  std::string base_;
  mutable std::mutex mu_;
  std::optional<std::string> access_token_;
};

}  // namespace dravo::calendar::google
