/*
 * Runs SystemTextInjector's whole delivery against a fake clipboard and a fake paste keyboard. A
 * delivery test sets the earlier content and the fakes' switches or hooks, delivers, then compares
 * the outcome with the key edges sent or with what the clipboard holds afterwards. Together these
 * tell the endings apart: pasted and put back, left on the clipboard, or refused with the earlier
 * content in place. The hooks run inside a delivery, so a test can change the focus of events
 * between two of its steps. The remaining tests call the free functions for paste methods, combo
 * names and trace stamping directly.
 */
#include "core/pipeline_runner/delivery/x11/text_injector.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base/log_capture.h"
#include "core/pipeline_runner/delivery/x11/fake_clipboard.h"

namespace dravo::pipeline_runner {
namespace {

// Earlier content in two formats, so a restore that kept only the plain text would not compare
// equal.
PasteboardItem rich(std::string text) {
  return {{"text/html", "<b>" + text + "</b>", "", 8}, {"UTF8_STRING", text, "", 8}};
}

// What the clipboard holds while a delivery's text is on it. Comparing with this shows both that
// the text stayed and that it still carries the concealed marker.
PasteboardItem dictated(std::string text) {
  return {{"UTF8_STRING", text, "", 8}, {std::string(kConcealedMarkerType), std::string(kConcealedMarkerValue), "", 8}};
}

// The injector copies both pointers when it is built, so it has to be declared after the fakes.
// Replacing `keyboard` later does not reach this injector, which is why tests that do so build
// another one. No bridge is passed, so deliveries skip await_taken_up.
struct Delivery : ::testing::Test {
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakePasteKeyboard> keyboard = std::make_shared<FakePasteKeyboard>();
  SystemTextInjector injector{clipboard, keyboard};
};

TEST_F(Delivery, PastesThenPutsTheEarlierContentBack) {
  // An empty clipboard is a known state and is put back as empty. That differs from a missing
  // snapshot, for which the injector skips the restore.
  for (auto before : {std::vector<PasteboardItem>{rich("OLD")}, std::vector<PasteboardItem>{}}) {
    clipboard->write_from_elsewhere(before);
    DeliveryProgress progress;
    EXPECT_EQ(injector.inject_with_progress("hello", PasteCombo::Standard, progress),
              InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
    // The flag records that the text was written at some point; putting the earlier content back
    // does not clear it.
    EXPECT_TRUE(progress.clipboard_written.load());
    EXPECT_EQ(clipboard->items(), before);
  }
}

// Modifiers go down in order, the main key is pressed and released, then the modifiers come up in
// reverse. For the terminal combo that is 37, 50 and 55 down, then 55, 50 and 37 up. A missing V
// key and a key code of 0 both end at kFallbackVKeycode, 55.
TEST_F(Delivery, KeyEdgesOfEachCombo) {
  struct Case {
    PasteCombo combo;
    std::map<PasteKey, uint32_t> layout;
    std::vector<KeyEdge> edges;
  } cases[] = {
      {PasteCombo::Standard,
       {{PasteKey::Control, 37}, {PasteKey::V, 55}},
       {{37, true}, {55, true}, {55, false}, {37, false}}},
      {PasteCombo::Terminal,
       {{PasteKey::Control, 37}, {PasteKey::Shift, 50}, {PasteKey::V, 55}},
       {{37, true}, {50, true}, {55, true}, {55, false}, {50, false}, {37, false}}},
      // "v" on another key of the layout; then on no key (the standard V key is used).
      {PasteCombo::Standard,
       {{PasteKey::Control, 37}, {PasteKey::V, 60}},
       {{37, true}, {60, true}, {60, false}, {37, false}}},
      {PasteCombo::Standard, {{PasteKey::Control, 37}}, {{37, true}, {55, true}, {55, false}, {37, false}}},
      {PasteCombo::Standard,
       {{PasteKey::Control, 37}, {PasteKey::V, 0}},
       {{37, true}, {55, true}, {55, false}, {37, false}}},
  };
  for (const auto& c : cases) {
    // One keyboard serves all the cases, so the edges of the case before must be dropped first.
    keyboard->sent.clear();
    keyboard->layout = c.layout;
    EXPECT_EQ(injector.inject("x", c.combo), InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
    EXPECT_EQ(keyboard->edges(), c.edges);
  }
}

TEST_F(Delivery, KeystrokeFailuresLeaveTheTextOnTheClipboard) {
  clipboard->write_from_elsewhere({rich("OLD")});
  // The session fails to open after the text was written, and a fallback returns without reaching
  // the restore: "hello" stays and "OLD" is not put back.
  keyboard->open_error = "cannot open the X display";
  EXPECT_EQ(injector.inject("hello", PasteCombo::Standard),
            (InjectionOutcome{InjectionOutcome::ClipboardFallback{
                ClipboardFallbackCause::PasteKeystrokeFailed, "synthetic paste failed: cannot open the X display"}}));
  EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{dictated("hello")});

  // A failing step does not stop the later ones: no modifier stays held.
  keyboard->open_error.reset();
  // Both edges of key 55 are refused, yet Control is still released. The refused edges are missing
  // from the list, and of the two errors the first is the one reported.
  keyboard->failing_keycode = 55;
  EXPECT_EQ(injector.inject("hello", PasteCombo::Standard),
            (InjectionOutcome{InjectionOutcome::ClipboardFallback{ClipboardFallbackCause::PasteKeystrokeFailed,
                                                                  "synthetic paste failed: key event refused"}}));
  EXPECT_EQ(keyboard->edges(), (std::vector<KeyEdge>{{37, true}, {37, false}}));
}

// Trust is asked for only after the clipboard write, so the text is already there when the user is
// told to paste it manually.
TEST_F(Delivery, WithoutTrustNoKeyIsSentAndTheConcealedTextStays) {
  keyboard->trusted = false;
  EXPECT_EQ(injector.inject("hello", PasteCombo::Standard),
            (InjectionOutcome{InjectionOutcome::ClipboardFallback{
                ClipboardFallbackCause::AccessibilityOff,
                "Accessibility permission not granted; the dictated text is on the clipboard, "
                "paste it manually"}}));
  EXPECT_TRUE(keyboard->edges().empty());
  EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{dictated("hello")});
}

TEST_F(Delivery, ANewerWriteDuringTheWaitIsKept) {
  log::ScopedCapture logs;
  clipboard->write_from_elsewhere({rich("OLD")});
  // The hook writes after the delivery has noted the change count of its own write and before it
  // compares the count again. The two counts then differ, which is what makes the injector leave
  // "NEW" alone.
  clipboard->before_next_count = [&] { clipboard->write_from_elsewhere({rich("NEW")}); };
  EXPECT_EQ(injector.inject("hello", PasteCombo::Standard),
            InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
  EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{rich("NEW")});
  // The content alone would not show a restore that was overwritten afterwards; the counter does.
  EXPECT_EQ(clipboard->restores(), 0);
  EXPECT_TRUE(
      logs->contains_message("the clipboard changed after the paste; leaving the newer content in place rather than "
                             "restoring what was there before this dictation"));
}

TEST_F(Delivery, WriteFailuresAndUnlistableContent) {
  log::ScopedCapture logs;
  clipboard->write_from_elsewhere({rich("OLD")});
  // A refused write still triggers a restore, since the attempt may have disturbed the earlier
  // content. `clipboard_written` stays false, so a caller that gives up does not take the text to
  // be on the clipboard.
  clipboard->accept_text = false;
  DeliveryProgress progress;
  EXPECT_EQ(injector.inject_with_progress("hello", PasteCombo::Standard, progress),
            InjectionOutcome{InjectionOutcome::Failed{"failed to write to the X11 clipboard"}});
  EXPECT_FALSE(progress.clipboard_written.load());
  EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{rich("OLD")});

  // Content that could not be listed is never "restored" to nothing.
  clipboard->accept_text = true;
  // With no list of items the snapshot is missing rather than empty. The paste itself still
  // succeeds; only the step that puts content back is skipped, and the counter stays at 1.
  clipboard->list_items = false;
  EXPECT_EQ(injector.inject("hello", PasteCombo::Standard),
            InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
  EXPECT_EQ(clipboard->restores(), 1);  // only the failed write's restore
  EXPECT_TRUE(logs->any_line_contains("skipping restore rather than risk erasing real content"));

  clipboard->list_items = true;
  // The marker is optional for a delivery: without it the injector logs a warning, pastes and
  // reports the same outcome as with it.
  clipboard->accept_marker = false;
  EXPECT_EQ(injector.inject("hello", PasteCombo::Standard),
            InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
  EXPECT_TRUE(logs->any_line_contains("failed to write the x-kde-passwordManagerHint marker"));
}

// The trust check lies between the write and the second look at `abandoned`, so its hook is the
// place to give up in mid-delivery. The outcome is a clipboard fallback, because the text has
// already been written and the user can paste it.
TEST_F(Delivery, AnAbandonedDeliverySendsNoKeysAndRestoresNothing) {
  clipboard->write_from_elsewhere({rich("OLD")});
  DeliveryProgress progress;
  // Given up on right after the clipboard write.
  keyboard->before_trust_check = [&] { progress.abandoned = true; };
  auto outcome = injector.inject_with_progress("hello", PasteCombo::Standard, progress);
  EXPECT_EQ(outcome.outcome(), DictationOutcome::ClipboardFallback);
  EXPECT_TRUE(keyboard->edges().empty());
  EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{dictated("hello")});
}

// Here the first look at `abandoned` ends the delivery, before the focus is read or a snapshot
// taken. The outcome is therefore Failed and not a fallback: the clipboard never received the
// text.
TEST_F(Delivery, ADeliveryAbandonedBeforeItStartsLeavesTheClipboardAlone) {
  clipboard->write_from_elsewhere({rich("OLD")});
  DeliveryProgress progress;
  progress.abandoned = true;
  auto outcome = injector.inject_with_progress("hello", PasteCombo::Standard, progress);
  EXPECT_EQ(outcome.outcome(), DictationOutcome::Failed);
  EXPECT_FALSE(progress.clipboard_written.load());
  EXPECT_TRUE(keyboard->edges().empty());
  EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{rich("OLD")});
}

TEST_F(Delivery, ARepasteDuringADeliveryIsRefused) {
  // `in_wait` tells the test that the first delivery has reached the hook, and `go_on` lets it
  // continue. A promise throws on a second set_value or get_future, so the hook body must run only
  // once.
  std::promise<void> in_wait, go_on;
  clipboard->write_from_elsewhere({rich("OLD")});
  clipboard->before_next_count = [&] {
    in_wait.set_value();
    go_on.get_future().wait();
  };
  // The first delivery needs its own thread: it blocks in the hook while holding the process-wide
  // lock, and trying to lock a std::mutex that the same thread already owns is undefined.
  auto running = std::async(std::launch::async, [&] {
    DeliveryProgress progress;
    return injector.inject_with_progress("first", PasteCombo::Standard, progress);
  });
  // The hook runs at the end of the first delivery's wait, lock still held.
  in_wait.get_future().wait();
  auto before = clipboard->items();
  // `inject` only tries the lock. If it waited instead, the test would hang, because `go_on` is
  // set further down. These checks must not return early either: the future from std::async waits
  // in its destructor for a delivery that nobody would release.
  EXPECT_EQ(injector.inject("again", PasteCombo::Standard),
            InjectionOutcome{InjectionOutcome::Failed{"another text delivery is already in progress"}});
  EXPECT_EQ(clipboard->items(), before);
  go_on.set_value();
  EXPECT_EQ(running.get(), InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
}

// Names are lowercased and compared whole, the instance before the class, so "XTerm" matches
// "xterm" but "xterm-notes" does not. Empty names are skipped and end at Ctrl+V. The terminal
// combo returns before the window is looked at, which is why xterm gets Ctrl+Shift+V there.
TEST(PasteMethod, TerminalsByTheirClassAndTheUsersComboFirst) {
  struct Case {
    PasteCombo combo;
    std::optional<FocusedWindow> target;
    PasteMethod method;
  } cases[] = {
      {PasteCombo::Standard, FocusedWindow{1, "gedit", "Gedit"}, PasteMethod::CtrlV},
      {PasteCombo::Standard, std::nullopt, PasteMethod::CtrlV},
      {PasteCombo::Standard, FocusedWindow{1, "", ""}, PasteMethod::CtrlV},
      {PasteCombo::Standard, FocusedWindow{1, "xterm", "XTerm"}, PasteMethod::ShiftInsert},
      {PasteCombo::Standard, FocusedWindow{1, "urxvt", "URxvt"}, PasteMethod::ShiftInsert},
      {PasteCombo::Standard, FocusedWindow{1, "kitty", "kitty"}, PasteMethod::CtrlShiftV},
      {PasteCombo::Standard, FocusedWindow{1, "gnome-terminal-server", "Gnome-terminal"}, PasteMethod::CtrlShiftV},
      {PasteCombo::Standard, FocusedWindow{1, "st", "st-256color"}, PasteMethod::CtrlShiftV},
      {PasteCombo::Standard, FocusedWindow{1, "Alacritty", "Alacritty"}, PasteMethod::CtrlShiftV},
      {PasteCombo::Standard, FocusedWindow{1, "org.wezfurlong.wezterm", "org.wezfurlong.wezterm"},
       PasteMethod::CtrlShiftV},
      {PasteCombo::Standard, FocusedWindow{1, "xfce4-terminal", "Xfce4-terminal"}, PasteMethod::CtrlShiftV},
      // A class that only contains a terminal's name is not one.
      {PasteCombo::Standard, FocusedWindow{1, "xterm-notes", "Notes"}, PasteMethod::CtrlV},
      // The user's terminal combo wins, xterm included.
      {PasteCombo::Terminal, FocusedWindow{1, "xterm", "XTerm"}, PasteMethod::CtrlShiftV},
      {PasteCombo::Terminal, FocusedWindow{1, "gedit", "Gedit"}, PasteMethod::CtrlShiftV},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paste_method_for(c.combo, c.target), c.method) << (c.target ? c.target->instance : "none");
}

TEST_F(Delivery, TerminalsGetTheirKeysAndPrimaryIsPutBack) {
  struct Case {
    FocusedWindow target;
    std::vector<KeyEdge> edges;
    // The selection whose requests the delivery waits on. For xterm the text is written to both
    // selections, but Shift+Insert reads PRIMARY, so waiting on the clipboard would miss the
    // paste.
    Selection awaited;
  } cases[] = {
      {{7, "xterm", "XTerm"}, {{50, true}, {118, true}, {118, false}, {50, false}}, Selection::Primary},
      {{7, "kitty", "kitty"},
       {{37, true}, {50, true}, {55, true}, {55, false}, {50, false}, {37, false}},
       Selection::Clipboard},
  };
  for (const auto& c : cases) {
    keyboard->sent.clear();
    keyboard->focused = c.target;
    clipboard->awaited.clear();
    clipboard->write_from_elsewhere({rich("OLD")});
    // Gives PRIMARY content of its own through the fake's restore. The xterm case overwrites it
    // and must put it back; the kitty case must not touch it.
    clipboard->restore(Selection::Primary, {rich("SELECTED")});
    EXPECT_EQ(injector.inject("hello", PasteCombo::Standard),
              InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
    EXPECT_EQ(keyboard->edges(), c.edges) << c.target.instance;
    EXPECT_EQ(clipboard->awaited, std::vector<Selection>{c.awaited});
    EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{rich("OLD")});
    EXPECT_EQ(clipboard->primary_items(), std::vector<PasteboardItem>{rich("SELECTED")});
  }
}

// Nothing was pasted: the dictation stays on the clipboard for the user to paste.
TEST_F(Delivery, ATargetThatNeverAsksIsAClipboardFallbackAndTheDictationStays) {
  clipboard->write_from_elsewhere({rich("OLD")});
  // The keystroke goes out but no request for the text follows. Restoring "OLD" now would take the
  // dictation away from a user who still has to paste it by hand.
  clipboard->target_asks = false;
  EXPECT_EQ(injector.inject("hello", PasteCombo::Standard),
            (InjectionOutcome{InjectionOutcome::ClipboardFallback{ClipboardFallbackCause::PasteKeystrokeFailed,
                                                                  std::string(kNeverAskedReason)}}));
  EXPECT_EQ(clipboard->restores(), 0);
  ASSERT_EQ(clipboard->items().size(), 1u);
  EXPECT_EQ(clipboard->items()[0][0].bytes, "hello");
}

// A delivery with a known window reads the focus twice: before it touches the clipboard and again
// just before the keystroke. A mismatch at the first read ends it with nothing written; at the
// second, the earlier content is put back. With `from_start` the first mismatch is let through, so
// that the text gets written and is left there by the second.
TEST_F(Delivery, TheKeystrokeGoesOnlyToTheWindowTheDictationEndedIn) {
  const FocusedWindow editor{7, "editor", "Editor"}, prompt{9, "gcr-prompter", "Gcr-prompter"};
  const InjectionOutcome moved{InjectionOutcome::Failed{std::string(kFocusMovedReason)}};
  const InjectionOutcome left_on_clipboard{InjectionOutcome::ClipboardFallback{
      ClipboardFallbackCause::PasteKeystrokeFailed, std::string(kFocusMovedSinceStartReason)}};
  const struct {
    const char* name;
    // One entry for each read the delivery gets to: a case refused at the first read lists one,
    // the others list two.
    std::vector<std::optional<FocusedWindow>> reads;  // the focus as the delivery reads it
    bool from_start;                                  // no key release ended the recording
    std::optional<InjectionOutcome> refused;          // none: pasted
    bool left_dictated;                               // the clipboard keeps the text
  } cases[] = {
      {"moved before the delivery", {prompt}, false, moved, false},
      {"moved while the clipboard was written", {editor, prompt}, false, moved, false},
      {"still the same window", {editor, editor}, false, std::nullopt, false},
      // A desktop whose keyboard knows no windows: not another window, pasted unchecked.
      {"the focus cannot be told", {std::nullopt, std::nullopt}, false, std::nullopt, false},
      // Followed to a window the desktop does not name: not the window dictated into.
      {"moved to a window nobody names", {FocusedWindow{kUntoldWindowBase, "", ""}}, false, moved, false},
      {"moved since the hold began", {prompt, prompt}, true, left_on_clipboard, true},
      {"where the hold began", {editor, editor}, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture logs;
    // A new keyboard starts with no edges and no unread focus entries from the case before. The
    // fixture's injector still holds the old one, hence `fresh`.
    keyboard = std::make_shared<FakePasteKeyboard>();
    SystemTextInjector fresh(clipboard, keyboard);
    keyboard->focus_reads = c.reads;
    clipboard->write_from_elsewhere({rich("OLD")});
    DeliveryProgress progress;
    // The number of `editor`, so reading `prompt`, window 9, counts as a move.
    progress.focus_at_release = 7;
    progress.focus_from_start = c.from_start;
    const InjectionOutcome got = fresh.inject_with_progress("hello", PasteCombo::Standard, progress);
    if (c.refused) {
      EXPECT_EQ(got, *c.refused);
      EXPECT_TRUE(keyboard->edges().empty());
    } else {
      EXPECT_EQ(got.outcome(), DictationOutcome::Pasted);
      EXPECT_FALSE(keyboard->edges().empty());
    }
    // "OLD" is expected after a paste as well as after a move, so it is the outcome and the key
    // edges above that separate the two.
    EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{c.left_dictated ? dictated("hello") : rich("OLD")});
    // The notice depends on the first read alone: a window is set for each case, so it appears
    // exactly where that read gives none.
    EXPECT_EQ(logs->contains_message("this desktop's paste keyboard cannot tell the focused window; pasting into "
                                     "the window focused now, unchecked"),
              !c.reads.front());
  }
}

// Where the window dictated into cannot be named, nothing can tell that the keystroke
// would land there: the text is left on the clipboard (how to get typing there said the
// first time only), unless the caller asked for an unchecked paste. A focus seen to move
// since is refused like any other; a window named at the release is checked instead.
TEST_F(Delivery, AWindowNobodyNamesIsNeverTypedInto) {
  const InjectionOutcome left_on_clipboard{InjectionOutcome::ClipboardFallback{
      ClipboardFallbackCause::PasteKeystrokeFailed, std::string(kFocusUntoldReason)}};
  // The longer reason is given once per process, tracked by a static flag. The order of the rows
  // matters: a row without a window at release does not use the flag up, so the first untold row
  // gets this reason and the next one the short one. Another test that reaches this reason earlier
  // in the same process would change the result.
  const InjectionOutcome told_how{InjectionOutcome::ClipboardFallback{ClipboardFallbackCause::PasteKeystrokeFailed,
                                                                      std::string(kFocusUntoldFirstReason)}};
  const InjectionOutcome moved{InjectionOutcome::Failed{std::string(kFocusMovedReason)}};
  // Any number from kUntoldWindowBase up is untold. The same number at release and at delivery
  // passes the focus comparison, so those rows are refused by the untold rule; going from it to
  // window 7 fails the comparison first.
  const FocusedWindow editor{7, "editor", "Editor"}, untold{kUntoldWindowBase + 3, "", ""};
  const struct {
    const char* name;
    std::optional<FocusedWindow> at_release, at_delivery;
    bool keep_on_clipboard;
    std::optional<InjectionOutcome> refused;  // none: typed
  } cases[] = {
      {"no focus read, an unchecked paste asked for", std::nullopt, std::nullopt, false, std::nullopt},
      {"no focus read", std::nullopt, std::nullopt, true, left_on_clipboard},
      {"an untold window still, the first time", untold, untold, true, told_how},
      {"an untold window still, again", untold, untold, true, left_on_clipboard},
      {"from an untold window to a named one", untold, editor, true, moved},
      {"the window at the release is checked instead", editor, editor, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keyboard = std::make_shared<FakePasteKeyboard>();
    keyboard->focused = c.at_delivery;
    SystemTextInjector fresh(clipboard, keyboard);
    clipboard->write_from_elsewhere({rich("OLD")});
    DeliveryProgress progress;
    // Left unset when no focus was read, which the injector treats as "cannot be compared" and not
    // as a move.
    if (c.at_release) progress.focus_at_release = c.at_release->window;
    progress.keep_untold_on_clipboard = c.keep_on_clipboard;
    const InjectionOutcome got = fresh.inject_with_progress("hello", PasteCombo::Standard, progress);
    if (!c.refused) {
      EXPECT_EQ(got.outcome(), DictationOutcome::Pasted);
      EXPECT_FALSE(keyboard->edges().empty());
      EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{rich("OLD")});
    } else {
      EXPECT_EQ(got, *c.refused);
      EXPECT_TRUE(keyboard->edges().empty());
      // A move is seen at the first focus read, before anything is written, so "OLD" is still
      // there. The untold refusals come after the write and leave the dictation.
      EXPECT_EQ(clipboard->items(), std::vector<PasteboardItem>{*c.refused == moved ? rich("OLD") : dictated("hello")});
    }
  }
}

TEST(PasteCombo, ParsesItsTwoNames) {
  EXPECT_EQ(paste_combo_from_str("standard"), PasteCombo::Standard);
  EXPECT_EQ(paste_combo_from_str("StAnDaRd"), PasteCombo::Standard);
  EXPECT_EQ(paste_combo_from_str("TERMINAL_CTRL_SHIFT_V"), PasteCombo::Terminal);
  // Spaces are not trimmed, so " standard" is unknown. The message quotes the lowercased text, not
  // the input: "Ctrl+V" comes back as "ctrl+v".
  for (auto [input, lowered] :
       {std::pair{"", ""}, {" standard", " standard"}, {"Standard ", "standard "}, {"Ctrl+V", "ctrl+v"}})
    EXPECT_EQ(paste_combo_from_str(input).error(), "unknown paste combo \"" + std::string(lowered) +
                                                       "\" (expected one of: standard, terminal_ctrl_shift_v)");
}

// The trace is passed by value, so each call starts from the local `trace` and not from the result
// of the call before. The injection time is added to an earlier total, 1000 + 320 = 1320.
TEST(StampInjection, RecordsOutcomeTimingsAndFailure) {
  DictationTrace trace;
  trace.timings_ms.e2e = 1000;
  trace.audio.duration_ms = 2500;
  trace.audio.input_device = "USB Mic";
  auto pasted = stamp_injection(trace, {InjectionOutcome::Pasted{PasteCheck::TargetAsked}}, 320);
  EXPECT_EQ(pasted.outcome, DictationOutcome::Pasted);
  EXPECT_EQ(pasted.timings_ms.inject, 320u);
  EXPECT_EQ(pasted.timings_ms.e2e, 1320u);
  EXPECT_EQ(pasted.paste_check, PasteCheck::TargetAsked);
  EXPECT_FALSE(pasted.failure);

  // Without an earlier total the injection time becomes the total: 5 for the fallback below.
  trace.timings_ms.e2e.reset();
  auto fb =
      stamp_injection(trace, {InjectionOutcome::ClipboardFallback{ClipboardFallbackCause::AccessibilityOff, "r"}}, 5);
  EXPECT_EQ(fb.outcome, DictationOutcome::ClipboardFallback);
  EXPECT_EQ(fb.clipboard_fallback_cause, ClipboardFallbackCause::AccessibilityOff);
  EXPECT_EQ(fb.timings_ms.e2e, 5u);
  EXPECT_FALSE(fb.paste_check);
  // A clipboard fallback is not a failed stage; only a Failed outcome fills the stage and the
  // failure report.
  EXPECT_FALSE(fb.failed_stage);

  auto failed = stamp_injection(trace, {InjectionOutcome::Failed{"failed to write to the X11 clipboard"}}, 7);
  EXPECT_EQ(failed.outcome, DictationOutcome::Failed);
  EXPECT_EQ(failed.failed_stage, "inject");
  // Stops the test here when there is no report, since the lines below dereference it.
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(failed.failure->stage, "inject");
  EXPECT_EQ(failed.failure->os, "linux");
  EXPECT_EQ(failed.failure->audio_duration_ms, 2500u);
  EXPECT_EQ(failed.failure->device, "USB Mic");
  // The injection stage copies the duration and the device from the trace's audio but sets no
  // sample rate.
  EXPECT_FALSE(failed.failure->sample_rate_hz);

  // An earlier stage's failure wins.
  trace.failed_stage = "cleanup";
  // The stage name and the report are each filled only when empty, so both are set here to show
  // that neither is replaced by "inject".
  trace.failure = StageFailureReport{};
  trace.failure->stage = "cleanup";
  auto kept = stamp_injection(trace, {InjectionOutcome::Failed{"x"}}, 7);
  EXPECT_EQ(kept.failed_stage, "cleanup");
  EXPECT_EQ(kept.failure, trace.failure);
}

}  // namespace
}  // namespace dravo::pipeline_runner
