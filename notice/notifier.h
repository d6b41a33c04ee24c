// Desktop notices: a short message for the user (title and body) shown by the desktop's
// notification server, optionally with a page of the main window that a click opens,
// or a click callback of its own, an action button and a picture.
//
// A notice with an identifier replaces the one last shown with the same identifier, so
// each identifier shows at most one notice: "dravo-delivery" for every plain notice
// (`show_plain`), "dravo-calendar" for calendar prompts, "dravo-update" for the update
// notice. The thread id groups notices for servers that group them.
//
// `Notifier` is the platform seam: the Linux implementation talks to the freedesktop
// notification server (linux_notifier.h), the in-memory one records what it is asked
// (fake_notifier.h). `show` blocks on the platform; callers run it off the main thread.
// Implementations are safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::notice {

inline constexpr std::string_view kThreadId = "dravo-delivery";
inline constexpr std::string_view kDeliveryIdentifier = "dravo-delivery";
inline constexpr std::string_view kCalendarIdentifier = "dravo-calendar";
inline constexpr std::string_view kUpdateIdentifier = "dravo-update";

// The pages of the main window a click can open, by their one-byte code; none for a
// code that names no page (255 is "no click action").
std::optional<std::string_view> page_name(uint8_t code);
inline constexpr uint8_t kNoClickAction = 255;

// A notice's own click job: called at most once, on the notifier's signal thread, when
// the user clicks the notice or its action button; dropped uncalled once the notice
// closes, is replaced or could not be shown.
using ClickCallback = std::function<void()>;

struct NoticeRequest {
  std::string title;
  std::string body;
  std::optional<uint8_t> target_page;                // the page code a click opens; none: no click action
  std::string identifier{};                          // empty: never replaces another notice
  std::optional<std::string> action{};               // label of the one action button ("open")
  std::optional<std::filesystem::path> thumbnail{};  // a picture; a private copy is attached
  std::string thread_id{};                           // empty: kThreadId
  ClickCallback on_click{};                          // when set, a click runs it instead of opening `target_page`
  // True: the server keeps the notice until the user answers it or it is withdrawn;
  // false: the server closes it after its own time.
  bool stays_until_answered = false;
  // Compares every field but the callback's target: only whether one is set.
  bool operator==(const NoticeRequest& other) const;
};

struct NoticeError {
  enum class Kind : uint8_t {
    NoServer,    // no notification server (or no session bus) to show it
    NotAllowed,  // the bus or the server does not let this program show notices
    Refused,     // any other failure: the server answered with an error, or not at all
  };
  Kind kind = Kind::Refused;
  std::string message;
  const std::string& to_string() const { return message; }
  bool operator==(const NoticeError&) const = default;
};

// Whether notices may be shown. On this desktop a notification server that answers
// allows them, and a bus or server that refuses this program access denies them; with
// no bus, no server or no answer the permission is unreadable. No desktop here asks the
// user, so not-determined is what a platform that does would say before it asked.
enum class NoticePermission : uint8_t { Allowed, Denied, NotDetermined, Unreadable };
std::string_view permission_name(NoticePermission p);  // "allowed", "denied", ...

// Called with the target page code of a clicked notice, on the notifier's own thread.
using ClickHandler = std::function<void(uint8_t page)>;

// The id the notification server gave a shown notice (for its withdrawal).
using NoticeId = uint32_t;

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<NoticeId, NoticeError> show(const NoticeRequest& request) = 0;
  // Withdraws a shown notice by its id; an id the server no longer knows is no error.
  virtual Status<NoticeError> withdraw(NoticeId id) = 0;
  // The permission as the desktop answers it now (blocks on the platform).
  virtual NoticePermission permission() { return NoticePermission::Allowed; }
  // Asks the user for the permission where the desktop can (blocks until answered).
  virtual void request_permission() {}
};

// A plain notice of the application: identifier "dravo-delivery", the title and body,
// no action button, no picture; a click opens `page` when one is given.
Result<NoticeId, NoticeError> show_plain(Notifier& notifier, std::string title, std::string body,
                                         std::optional<uint8_t> page);

// Posts work to the main thread; fails with the reason it could not.
using MainThreadPost = std::function<Status<std::string>(std::function<void()>)>;

// A click callback that posts a copy of `job` to the main thread each time it is called;
// a failed post logs "a notice click could not reach the main thread" (warn, `err`).
ClickCallback on_main_thread(MainThreadPost post, std::function<void()> job);

}  // namespace dravo::notice

DRAVO_FORMAT_AS_STRING(dravo::notice::NoticeError);
