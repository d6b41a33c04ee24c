#include "app/hotkey/seam.h"

#include <string_view>
#include <utility>

#include "core/base/unicode.h"
#include "core/pipeline_runner/delivery/x11/paste_keys.h"

namespace dravo::app::hotkey {
namespace {

// The last two characters of `s`, 0 where there are fewer.
std::pair<char32_t, char32_t> last_two(std::string_view s) {
  char32_t prev = 0, last = 0;
  for (unicode::Scalar c : unicode::scalars(s)) prev = std::exchange(last, c.value);
  return {prev, last};
}

// Marks after which a word follows without a space, and those that close on the word before.
constexpr std::u32string_view kOpening = U"([{\u201C\u2018\u00AB\u00BF\u00A1";
constexpr std::u32string_view kClosing = U".,;:!?)]}\u201D\u2019\u00BB\u2026%";

bool opening(char32_t c) { return kOpening.find(c) != std::u32string_view::npos; }
bool closing(char32_t c) { return kClosing.find(c) != std::u32string_view::npos; }

}  // namespace

std::string_view separator_before(const std::optional<std::string>& before, std::string_view text) {
  if (!before || before->empty() || text.empty()) return "";
  const char32_t first = unicode::decode_at(text, 0).value;
  if (unicode::is_white_space(first) || closing(first)) return "";
  const auto [prev, last] = last_two(*before);
  if (unicode::is_white_space(last) || opening(last)) return "";
  // A straight quote opens when nothing but a space or an opening bracket is before it.
  if ((last == U'"' || last == U'\'') && (prev == 0 || unicode::is_white_space(prev) || opening(prev))) return "";
  return " ";
}

void TypedTail::pasted(uint64_t window, std::string_view text, Clock::time_point at) {
  const auto [prev, last] = last_two(text);
  std::string tail;
  if (prev != 0) unicode::append_utf8(tail, prev);
  if (last != 0) unicode::append_utf8(tail, last);
  std::lock_guard lock(mu_);
  last_ = Typed{window, std::move(tail), at};
}

void TypedTail::forget() {
  std::lock_guard lock(mu_);
  last_.reset();
}

std::optional<std::string> TypedTail::before_cursor(const Next& next) const {
  std::lock_guard lock(mu_);
  if (!last_ || !next.presses_seen || !next.target) return std::nullopt;
  // 0 and 1 are X's "no window" and "the window under the pointer".
  const uint64_t target = *next.target;
  if (target <= 1 || pipeline_runner::untold_window(target)) return std::nullopt;
  if (last_->window != target || next.focus_at_start != next.target) return std::nullopt;
  // The start is estimated from the recording; one read as before the paste came right after it.
  if (next.started > last_->at && next.started - last_->at > kTypedTailFresh) return std::nullopt;
  if (next.last_press && *next.last_press > last_->at && *next.last_press < next.started - kStartKeySlack)
    return std::nullopt;
  return last_->tail;
}

}  // namespace dravo::app::hotkey
