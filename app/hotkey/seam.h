// What goes between a dictation and the text already before the cursor: one space after
// a word or a finished sentence, nothing at the start of the field or of a line, after
// a space or an opening bracket, or before text that begins with a space or closing
// punctuation. The text before the cursor comes from the desktop where it tells it
// (`AccessibleCaret`);
// otherwise from what Dravo itself typed into that window last, only while nothing
// suggests the cursor moved since (`TypedTail`: no key typed, no click, the focus in
// that window at both ends, soon after). Unknown, nothing is put in between.
//
// `separator_before` is pure; `TypedTail` is safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::app::hotkey {

// The separator to type before `text`: " " or "". `before` is the end of the text before
// the cursor ("" at the start of the field); none when it is not known.
std::string_view separator_before(const std::optional<std::string>& before, std::string_view text);

// How long after Dravo's last paste into a window the next recording may start for
// that paste to still tell what is before the cursor.
inline constexpr std::chrono::seconds kTypedTailFresh{20};
// A press this close before a recording's start is taken for the key that started it.
inline constexpr std::chrono::milliseconds kStartKeySlack{300};

// The end of the last text Dravo pasted, and where and when.
class TypedTail {
 public:
  using Clock = std::chrono::steady_clock;

  // The dictation about to be typed.
  struct Next {
    std::optional<uint64_t> target;          // the window focused when it ended
    std::optional<uint64_t> focus_at_start;  // the window focused when it began
    Clock::time_point started;               // when its recording began
    // Whether the desktop shows every key press and click, and the last one it saw.
    bool presses_seen = false;
    std::optional<Clock::time_point> last_press;
  };

  // A paste the target window read, ended at `at`.
  void pasted(uint64_t window, std::string_view text, Clock::time_point at);
  // A dictation whose text did not land where it was meant to (left on the clipboard,
  // failed): the user may put it anywhere.
  void forget();

  // The end of what Dravo typed last, for the next dictation: only when the last paste
  // went to that very window, a window the desktop names; the next recording began in
  // it too, at most kTypedTailFresh after that paste ended; and the desktop shows presses and
  // saw none between that paste and the key that began the recording (the last
  // kStartKeySlack before its start).
  std::optional<std::string> before_cursor(const Next& next) const;

 private:
  struct Typed {
    uint64_t window = 0;
    std::string tail;
    Clock::time_point at;
  };
  mutable std::mutex mu_;
  std::optional<Typed> last_;
};

}  // namespace dravo::app::hotkey
