/*
 * Pins down how a dictated text is joined to what already stands before the cursor, one table of
 * cases for each of three questions. The first is which separator goes in front of the new text,
 * given the text before it. The second is when the end of the last paste may stand in for that
 * text, which depends on the window, the time and the key presses since. The third is which source
 * is asked about the cursor, given the number of the target window. A doubtful case gives no
 * answer, and an unknown text before the cursor gives no separator.
 */
#include "app/hotkey/seam.h"

#include <gtest/gtest.h>

#include "app/hotkey/atspi_caret.h"
#include "core/pipeline_runner/delivery/wayland/atspi_focus.h"
#include "core/pipeline_runner/delivery/wayland/kwin_focus.h"
#include "core/pipeline_runner/delivery/x11/paste_keys.h"

namespace dravo::app::hotkey {
namespace {

using namespace std::chrono_literals;

// A straight quote mark looks the same at both ends, so the cases tell the two apart by what
// precedes it: after the full stop in "no." it closes and a space follows, while after a space,
// after a bracket or alone it opens and none does. The curly quotes, the accented letters and the
// no-break space take several bytes in UTF-8, so looking at the last byte alone would not decide
// these cases.
TEST(Seam, OneSpaceAfterAWordOrAFinishedSentenceAndNoneWhereAUserTypesNone) {
  const struct {
    // No value means the text before the cursor is unknown, while an empty string is a known start
    // of the field. Both give no separator, but for different reasons.
    std::optional<std::string> before;
    const char* text;
    const char* separator;
  } cases[] = {
      {"before Friday.", "The meeting moved.", " "},
      {"see you", "tomorrow", " "},
      {"Really?", "Yes.", " "},
      {"at 3", "o'clock", " "},
      {"(as agreed)", "Next", " "},
      {"she said \u201Cyes.\u201D", "Then", " "},
      {"he said \"no.\"", "Then", " "},
      {"it's 'fine'", "Then", " "},
      {"caf\u00E9", "ol\u00E9", " "},
      // The start of the field, of a line, after a space or an opening mark.
      {"", "Hello", ""},
      {"Dear Sam,\n", "Thanks", ""},
      {"one\r\n", "two", ""},
      {"word ", "next", ""},
      {"word\t", "next", ""},
      {"word\u00A0", "next", ""},
      {"(", "aside", ""},
      {"a [", "note", ""},
      {"\u201C", "Quote", ""},
      {"said \"", "quote", ""},
      {"\"", "quote", ""},
      {"(\'", "quote", ""},
      // Text that brings its own space, or goes on the word before.
      {"word", " next", ""},
      {"word", "\nnext", ""},
      {"word", ", and then", ""},
      {"word", ".", ""},
      {"50", "% more", ""},
      {"word", "", ""},
      // Nothing known about the cursor: nothing put in between.
      {std::nullopt, "Hello", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(separator_before(c.before, c.text), c.separator)
        << (c.before ? "\"" + *c.before + "\"" : "unknown") << " + \"" << c.text << "\"";
}

TEST(Seam, DravosLastPasteTellsOnlyWhileNothingSuggestsTheCursorMoved) {
  using Clock = TypedTail::Clock;
  // Stands for the moment the paste ended; the other times in this test are offsets from it, so no
  // case has to sleep.
  const Clock::time_point t0 = Clock::now();
  const uint64_t untold = pipeline_runner::kUntoldWindowBase + 3;
  using Press = std::optional<Clock::duration>;  // after the paste
  const struct {
    const char* name;
    // The window the text will go to and the one focused when the recording began. A tail is told
    // only when both are known and both equal the pasted window, 7.
    std::optional<uint64_t> target, at_start;
    // When the recording began, counted from the end of the paste. It may be slightly negative,
    // because the start is an estimate: -10ms still tells the tail.
    Clock::duration after;
    bool presses_seen;
    // Also counted from the paste, not from the recording's start. With a start at 2s, a press at
    // 2s less the slack is taken for the start key and ignored, and one a millisecond earlier
    // counts as a sign that the cursor moved. A press at -100ms came before the paste ended and is
    // ignored too.
    Press press;
    std::optional<std::string> told;
  } cases[] = {
      {"the same window, begun in it soon after", 7, 7, 2s, true, std::nullopt, "y."},
      {"at the freshness bound", 7, 7, kTypedTailFresh, true, std::nullopt, "y."},
      {"past the freshness bound", 7, 7, kTypedTailFresh + 1ms, true, std::nullopt, std::nullopt},
      {"another window", 8, 8, 2s, true, std::nullopt, std::nullopt},
      {"begun in another window", 7, 8, 2s, true, std::nullopt, std::nullopt},
      {"begun where the focus was not told", 7, std::nullopt, 2s, true, std::nullopt, std::nullopt},
      {"no target", std::nullopt, 7, 2s, true, std::nullopt, std::nullopt},
      {"begun, as estimated, just before that paste ended", 7, 7, -10ms, true, std::nullopt, "y."},
      {"a desktop that does not show presses", 7, 7, 2s, false, std::nullopt, std::nullopt},
      {"a key typed or a click between", 7, 7, 2s, true, Press(1s), std::nullopt},
      {"one just before the start key's slack", 7, 7, 2s, true, Press(2s - kStartKeySlack - 1ms), std::nullopt},
      {"the key that began the recording", 7, 7, 2s, true, Press(2s - kStartKeySlack), "y."},
      {"a press during that paste", 7, 7, 2s, true, Press(-100ms), "y."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypedTail tail;
    // Only the last two characters come back, hence the "y." that the table expects.
    tail.pasted(7, "Please send the report by Friday.", t0);
    std::optional<Clock::time_point> press;
    if (c.press) press = t0 + *c.press;
    EXPECT_EQ(tail.before_cursor({c.target, c.at_start, t0 + c.after, c.presses_seen, press}), c.told);
  }

  TypedTail tail;
  // Builds the favourable case for a window: same target and start, one second after the paste,
  // presses visible and none seen. What the checks below refuse is therefore due to the window or
  // the stored text alone.
  auto next = [&](uint64_t window) { return TypedTail::Next{window, window, t0 + 1s, true, std::nullopt}; };
  EXPECT_EQ(tail.before_cursor(next(7)), std::nullopt) << "nothing pasted yet";
  // The expected two characters are three bytes, since the accented letter takes two. Cutting by
  // bytes would drop the "f" or split a letter.
  tail.pasted(7, "\u00FCber caf\u00E9", t0);
  EXPECT_EQ(tail.before_cursor(next(7)), "f\u00E9") << "whole characters";
  // A text shorter than two characters comes back whole, and the newer paste replaces the earlier
  // one.
  tail.pasted(7, "a", t0);
  EXPECT_EQ(tail.before_cursor(next(7)), "a");
  tail.forget();
  EXPECT_EQ(tail.before_cursor(next(7)), std::nullopt) << "a text that did not land";
  // These numbers identify no window, so two equal ones do not prove that the cursor is still in
  // the same place.
  for (uint64_t window : {uint64_t{0}, uint64_t{1}, untold}) {
    tail.pasted(window, "word", t0);
    EXPECT_EQ(tail.before_cursor(next(window)), std::nullopt) << "a window nobody names: " << window;
  }
}

// KDE's and sway's window numbers are no X windows: read from the bus's active window
// (a number taken for an X window's found no process, and two dictations ran together).
TEST(Seam, TheTextBeforeTheCursorIsAskedOfTheSourceThatNumberedTheWindow) {
  namespace wl = pipeline_runner::wayland;
  const struct {
    // The number alone settles the KWin, accessible and untold ranges, each recognised by its
    // base. A small number such as 4 is taken to the active window when toplevels is set, while 0
    // and the untold range give no source with the flag either way.
    uint64_t target;
    bool toplevels;
    CaretSource source;
  } cases[] = {
      {0x1e00007, false, CaretSource::X11Owner},
      {wl::kKWinWindowBase + 3, false, CaretSource::ActiveWindow},
      {wl::kAccessibleWindowBase + 2, false, CaretSource::ActiveWindow},
      {4, true, CaretSource::ActiveWindow},
      {pipeline_runner::kUntoldWindowBase + 1, false, CaretSource::None},
      {pipeline_runner::kUntoldWindowBase + 1, true, CaretSource::None},
      {0, false, CaretSource::None},
      {0, true, CaretSource::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(caret_source(c.target, c.toplevels), c.source) << c.target << " toplevels " << c.toplevels;
}

}  // namespace
}  // namespace dravo::app::hotkey
