// Desktop notices: a short message for the user (title and body) shown by the desktop's
// notification server, optionally with a page of the main window that a click opens.
// Every notice is grouped under one thread id, "dravo-delivery". A notice with an
// identifier replaces the one last shown with the same identifier, so each identifier
// shows at most one notice.
//
// `Notifier` is the platform seam: the Linux implementation talks to the freedesktop
// notification server (linux_notifier.h), the in-memory one records what it is asked
// (fake_notifier.h). `show` blocks on the platform; callers run it off the main thread.
// Implementations are safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::notice {

inline constexpr std::string_view kThreadId = "dravo-delivery";

// The pages of the main window a click can open, by their one-byte code; none for a
// code that names no page (255 is "no click action").
std::optional<std::string_view> page_name(uint8_t code);
inline constexpr uint8_t kNoClickAction = 255;

struct NoticeRequest {
  std::string title;
  std::string body;
  std::optional<uint8_t> target_page;  // the page code a click opens; none: no click action
  std::string identifier{};            // empty: never replaces another notice
  bool operator==(const NoticeRequest&) const = default;
};

struct NoticeError {
  enum class Kind : uint8_t {
    NoServer,  // no notification server (or no session bus) to show it
    Refused,   // the server answered with an error
  };
  Kind kind = Kind::Refused;
  std::string message;
  const std::string& to_string() const { return message; }
  bool operator==(const NoticeError&) const = default;
};

// Called with the target page code of a clicked notice, on the notifier's own thread.
using ClickHandler = std::function<void(uint8_t page)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status<NoticeError> show(const NoticeRequest& request) = 0;
};

}  // namespace dravo::notice

DRAVO_FORMAT_AS_STRING(dravo::notice::NoticeError);
