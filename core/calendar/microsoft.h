// The Microsoft Graph v1.0 source: the account address, the calendar list and the
// calendar view of the selected calendars. It keeps a refresh token that the identity
// platform may rotate, and waits out one short requested wait per page.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/calendar/event.h"
#include "core/calendar/form.h"
#include "core/calendar/http.h"
#include "core/calendar/oauth.h"

namespace dravo::calendar::microsoft {

inline constexpr std::string_view kDefaultBase = "https://graph.microsoft.com/v1.0";
inline constexpr std::string_view kPrefer = R"(outlook.timezone="UTC", outlook.body-content-type="text")";
inline constexpr WaitSeconds kLongestWait{30};

// The API base: DRAVO_MICROSOFT_GRAPH_BASE_URL when set, else the published one.
std::string base_url();

struct GraphOptions {
  std::string base = base_url();
  // Waits out a requested wait; the runtime's timer unless a test gives its own.
  std::function<rt::Task<void>(WaitSeconds)> sleep;
};

class MicrosoftCalendar : public CalendarSource {
 public:
  MicrosoftCalendar(std::shared_ptr<const http::Client> client, oauth::OAuthProvider provider,
                    std::string refresh_token, std::optional<std::string> access_token, GraphOptions options = {});

  CalendarProvider provider() const override { return CalendarProvider::Microsoft; }
  rt::Task<SourceResult<std::string>> account() override;
  rt::Task<SourceResult<std::vector<CalendarInfo>>> calendars() override;
  rt::Task<SourceResult<std::vector<CalendarEvent>>> events(std::vector<std::string> calendar_ids, uint64_t from_ms,
                                                            uint64_t to_ms) override;
  std::optional<std::string> take_rotated() override;

  std::optional<std::string> access_token() const;

 private:
  rt::Task<SourceResult<std::vector<json::Value>>> read_pages(std::string first,
                                                              std::optional<std::string> calendar_id);
  rt::Task<SourceResult<std::string>> get(std::string url, std::optional<std::string> calendar_id);
  rt::Task<SourceResult<std::string>> refresh();
  std::string address(const std::vector<std::string>& segments, const form::Pairs& query) const;

  std::shared_ptr<const http::Client> client_;
  oauth::OAuthProvider oauth_;
  std::string base_;
  std::string origin_;
  std::function<rt::Task<void>(WaitSeconds)> sleep_;
  mutable std::mutex mu_;
  std::string refresh_token_;
  std::optional<std::string> access_token_;
  std::optional<std::string> cached_account_;
  bool rotated_ = false;
};

}  // namespace dravo::calendar::microsoft
