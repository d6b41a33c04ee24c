// CalendarState: the calendar integration's state for the whole run: the provider
// registry, one live record per connected provider, the sign-in slot, the prompt
// memory, the shown prompt, the scheduled recording and its last note, the notice
// permission, and the sync loop's wake signal. `CalendarFacts` is the snapshot of it
// the interface shows.
//
// Each part sits behind its own lock; no code holds two of the rows, sign-in, prompt,
// memory or schedule locks at once, except `facts`, which holds the notices lock while
// it takes the prompt lock and then the schedule lock. `sync_lock` (a task lock) is
// taken before any plain lock and held across a whole calendar change. Safe for
// concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/calendar/async_lock.h"
#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/calendar/event.h"
#include "core/calendar/http.h"
#include "core/calendar/oauth.h"
#include "core/calendar/rules.h"
#include "core/config/key_store.h"
#include "core/config/records.h"
#include "core/meeting_records/records.h"

namespace dravo::app::calendar {

using dravo::calendar::CalendarEvent;
using dravo::calendar::CalendarInfo;
using dravo::calendar::CalendarProvider;
using dravo::calendar::CalendarSource;
using dravo::calendar::PromptKey;
using dravo::calendar::PromptMemory;
using dravo::calendar::oauth::OAuthProvider;

inline constexpr CalendarProvider kProviders[] = {CalendarProvider::Google, CalendarProvider::Microsoft,
                                                  CalendarProvider::Apple};

enum class CalendarRowState : uint8_t {
  NotConnected,
  Unavailable,
  SigningIn,
  Connected,
  Offline,
  Reconnect,
  NeedsAdmin,
  MissingAccess,
  SignInFailed,
  Denied,
};
std::string_view word(CalendarRowState s);

enum class CalendarVerb : uint8_t { Connect, Cancel, Reconnect, Disconnect, OpenSystemSettings };
std::string_view word(CalendarVerb v);

enum class NoticePermission : uint8_t { Granted, Denied, NotDetermined, NotApplicable };
std::string_view word(NoticePermission p);

enum class ScheduleOutcome : uint8_t { Cancelled, Missed, Refused };
std::string_view word(ScheduleOutcome o);

// "google", "microsoft", "apple".
std::string_view word(CalendarProvider p);
// The name hint sentences use: "Google", "Microsoft", and for the desktop's calendar
// (the system calendar on this platform) "the desktop calendar".
std::string_view display_name(CalendarProvider p);

// The row's hint sentence; `account` only when an account is stored.
std::string hint(CalendarRowState state, CalendarProvider provider, std::optional<std::string_view> account);

// The desktop calendar's access request: a source, or the row state it ends in. Blocking.
using SourceOrState = std::variant<std::shared_ptr<CalendarSource>, CalendarRowState>;
using SystemAccess = std::function<SourceOrState()>;

// What connecting a provider takes: its OAuth settings, or the system's access request.
using ProviderConnect = std::variant<OAuthProvider, SystemAccess>;

struct ProviderEntry {
  CalendarProvider provider = CalendarProvider::Google;
  std::optional<ProviderConnect> connect;  // none: not available in this build
  std::optional<std::string> note;
};

inline constexpr std::string_view kMicrosoftNote = "Work accounts may need their IT team to approve Dravo.";

// The three entries in provider order, from what this build and its configuration have.
std::vector<ProviderEntry> registry(std::optional<OAuthProvider> google, std::optional<OAuthProvider> microsoft,
                                    std::optional<SystemAccess> desktop);

struct LiveCalendar {
  std::optional<uint64_t> last_ok_ms;
  std::optional<uint64_t> last_attempt_ms;  // none: due at the next pass
  std::vector<CalendarInfo> calendars;
  std::vector<CalendarEvent> events;
  std::shared_ptr<CalendarSource> source;
  uint32_t failures = 0;
  CalendarRowState state = CalendarRowState::NotConnected;
};

// The one shown meeting prompt.
struct Prompt {
  std::string prompt_id;
  dravo::meeting::MeetingInvite invite;
  uint64_t expires_at_ms = 0;
  bool opened = false;
  bool picked = false;  // made by choosing the meeting in the Recorder's list
  std::string told;     // the meta line the interface was last told, so a tick tells it when the time words move
};

struct ScheduledRecording {
  std::string choice_id;
  dravo::meeting::MeetingInvite invite;
  std::string clock;               // "HH:MM" local start
  std::optional<PromptKey> quiet;  // the key arming added to the prompt memory
  // Read back at start-up: its invite holds only what was kept (the event, its times and
  // title) until a sync of its calendar shows the meeting again.
  bool restored = false;
};

struct ScheduleNote {
  std::string sentence;
  uint64_t at_ms = 0;
  uint64_t until_ms = 0;
  ScheduleOutcome outcome = ScheduleOutcome::Cancelled;
};

struct CalendarRow {
  CalendarProvider provider = CalendarProvider::Google;
  bool available = false;
  CalendarRowState state = CalendarRowState::NotConnected;
  std::string hint;
  std::optional<std::string> note;
  std::optional<std::string> account;
  struct Calendar {
    std::string id;
    std::string name;
    bool selected = false;
  };
  std::vector<Calendar> calendars;
  std::vector<CalendarVerb> verbs;
};

struct CalendarFacts {
  std::vector<CalendarRow> rows;
  NoticePermission notifications = NoticePermission::NotApplicable;
  struct PromptFacts {
    std::string prompt_id;
    uint64_t expires_at_ms = 0;
  };
  std::optional<PromptFacts> prompt;
  struct Armed {
    std::string choice_id;
    std::string clock;
    uint64_t starts_at_ms = 0;
  };
  std::optional<Armed> armed;
  struct Note {
    ScheduleOutcome outcome = ScheduleOutcome::Cancelled;
    std::string sentence;
    uint64_t at_ms = 0;
  };
  std::optional<Note> note;

  // The rows in reconnect or needs_admin, in row order (the attention list's items).
  std::vector<std::pair<CalendarProvider, CalendarRowState>> needs_you() const;
};

// The facts JSON ("rows", "notifications", "prompt", "scheduled").
std::string facts_json(const CalendarFacts& facts);

// Builds a calendar source for an OAuth provider from a refresh token and an optional
// access token; null when it cannot.
using MakeSource = std::function<std::shared_ptr<CalendarSource>(std::shared_ptr<const dravo::calendar::http::Client>,
                                                                 const OAuthProvider&, std::string refresh,
                                                                 std::optional<std::string> access)>;
// Opens an address in the user's browser; the reason when it could not.
using OpenUrl = std::function<Status<std::string>(const std::string& url)>;

// The built-in source factory: the Google or Microsoft source by the provider's kind.
MakeSource builtin_source_factory();

struct CalendarParts {
  std::vector<ProviderEntry> registry;
  std::shared_ptr<config::KeyStore> keys;
  MakeSource make_source;
  OpenUrl open_url;
  // The calendar HTTP client; none when it could not be built (the source factory is
  // then never called).
  std::shared_ptr<const dravo::calendar::http::Client> http;
  // Where the armed recording is kept, so that it outlives a restart; empty: not kept.
  std::filesystem::path schedule_file;
};

class CalendarState {
 public:
  explicit CalendarState(CalendarParts parts);
  CalendarState(const CalendarState&) = delete;
  CalendarState& operator=(const CalendarState&) = delete;

  const std::vector<ProviderEntry>& registry() const { return parts_.registry; }
  const std::shared_ptr<config::KeyStore>& keys() const { return parts_.keys; }
  const MakeSource& make_source() const { return parts_.make_source; }
  const OpenUrl& open_url() const { return parts_.open_url; }
  const std::shared_ptr<const dravo::calendar::http::Client>& http() const { return parts_.http; }
  const std::filesystem::path& schedule_file() const { return parts_.schedule_file; }

  std::optional<ProviderConnect> connect_of(CalendarProvider p) const;

  // The sign-in slot. `replace_sign_in` cancels a running sign-in (answering its
  // provider, so its row can show sign_in_failed) and keeps `task` as the running one.
  uint64_t next_attempt();
  std::optional<CalendarProvider> replace_sign_in(CalendarProvider p, uint64_t attempt, rt::JoinHandle<void> task);
  // Starts an attempt for `p` under the sign-in lock: a running sign-in is cancelled and
  // its row shows sign_in_failed, the new row signing_in, then `spawn` starts the task
  // with the attempt's number (it cannot end the attempt before the slot holds it).
  void begin_sign_in(CalendarProvider p, const std::function<rt::JoinHandle<void>(uint64_t attempt)>& spawn);
  bool end_attempt(uint64_t attempt);
  // The provider whose sign-in was cancelled; none when none runs (or `only` is given
  // and another provider's runs).
  std::optional<CalendarProvider> cancel_sign_in(std::optional<CalendarProvider> only);

  void set_live(CalendarProvider p, LiveCalendar record);
  void set_state(CalendarProvider p, CalendarRowState s);
  void remove_live(CalendarProvider p);
  // Clears the provider's (none: every) last attempt, then wakes the sync loop.
  void sync_soon(std::optional<CalendarProvider> p);
  bool lists(CalendarProvider p, std::string_view calendar_id) const;
  bool desktop_denied() const;
  std::optional<CalendarRowState> state_of(CalendarProvider p) const;

  CalendarFacts facts(std::span<const config::CalendarAccount> accounts, uint64_t now_ms) const;

  // Stores a permission; true when it changed.
  bool set_notices(NoticePermission p);

  // Wipe: from here on every calendar loop stops doing work.
  void halt() { halted_.store(true, std::memory_order_release); }
  bool halted() const { return halted_.load(std::memory_order_acquire); }

  // The sync loop's wake: kept when sent while the loop is busy.
  rt::Receiver<bool>& wake_receiver() { return wake_rx_; }

  AsyncLock sync_lock;

  // The parts the calendar's own modules read and swap under their locks.
  mutable std::mutex rows_mu;
  std::map<CalendarProvider, LiveCalendar> rows;
  mutable std::mutex memory_mu;
  PromptMemory memory;
  mutable std::mutex prompt_mu;
  std::optional<Prompt> prompt;
  mutable std::mutex schedule_mu;
  std::optional<ScheduledRecording> scheduled;
  std::optional<ScheduleNote> note;
  mutable std::mutex refresh_mu;
  std::optional<uint64_t> last_manual_refresh_ms;

 private:
  CalendarParts parts_;
  mutable std::mutex sign_in_mu_;
  struct SignInSlot {
    std::optional<rt::JoinHandle<void>> task;
    uint64_t attempt = 0;
    std::optional<CalendarProvider> provider;
  } sign_in_;
  std::atomic<uint64_t> attempts_{0};
  mutable std::mutex notices_mu_;
  NoticePermission notices_ = NoticePermission::NotApplicable;
  std::atomic<bool> halted_{false};
  rt::Sender<bool> wake_tx_;
  rt::Receiver<bool> wake_rx_;
};

// The choice id of one occurrence: "{provider}/{start}/{event id}".
std::string choice_id(CalendarProvider p, uint64_t start_ms, std::string_view event_id);
std::string choice_id(const CalendarEvent& e);
std::string choice_id(const dravo::meeting::MeetingInvite& invite);

// "HH:MM" of the local time of day at `ms` for an offset in minutes east of UTC.
std::string local_clock(uint64_t ms, int64_t offset_minutes);

}  // namespace dravo::app::calendar
