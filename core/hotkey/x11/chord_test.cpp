/*
 * Tests chord parsing and validation, then the two users of global shortcuts: the source that
 * forwards a chord's edges, and the cancel shortcut. The shortcut tests follow one path: a
 * FakeGlobalShortcuts takes the platform's place, `press` and `release` run the registered handler
 * on the test's thread, and the handler sends into the channel held by Events. An event is
 * therefore queued before `press` returns, and `drain` needs no waiting.
 */
#include "core/hotkey/x11/chord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/hotkey/x11/fake_global_shortcuts.h"
#include "core/hotkey/x11/global_shortcut_source.h"

namespace dravo::hotkey {
namespace {

using ::testing::ElementsAre;

// One table serves both outcomes, as `expected` holds either the display form or the whole error
// sentence. The accepted texts show that modifier order, aliases, spaces around "+" and letter
// case are evened out.
TEST(Chord, ValidatorAcceptsTheBoundedKeySetAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    std::string expected;  // display form, or the error
  };
  const std::vector<Case> cases = {
      {"super+shift+Space", "shift+super+Space"},
      {"alt+shift+KeyM", "shift+alt+KeyM"},
      {"Shift + Ctrl + keyq", "shift+control+KeyQ"},
      {"cmd+option+F12", "alt+super+F12"},
      {"super+ctrl+alt+shift+KeyK", "shift+control+alt+super+KeyK"},
      {"ctrl+Digit7", "control+Digit7"},
      {"alt+Enter", "alt+Enter"},
      // A plain key would be taken from every application; function keys may stand alone.
      {"F5", "F5"},
      {"shift+F1", "shift+F1"},
      {"KeyA", "Add Ctrl, Alt or Super to this key."},
      {"shift+KeyA", "Add Ctrl, Alt or Super to this key."},
      {"Tab", "Add Ctrl, Alt or Super to this key."},
      {"shift+Space", "Add Ctrl, Alt or Super to this key."},
      {"F13",
       "F13 is not a supported dictate key (letters, digits, F1-F12, space/enter/tab only -- the same bounded "
       "set Windows hold mode's tier-1 hook supports, decision #12)"},
      {"Escape", "Escape is reserved for the Cancel gesture and cannot be used as the dictate key"},
      {"ctrl+Escape", "Escape is reserved for the Cancel gesture and cannot be used as the dictate key"},
      {"super+ArrowUp",
       "ArrowUp is not a supported dictate key (letters, digits, F1-F12, space/enter/tab only -- the same bounded set "
       "Windows hold mode's tier-1 hook supports, decision #12)"},
      {"", "could not parse shortcut \"\": the shortcut is empty"},
      {"super+shift", "could not parse shortcut \"super+shift\": no key in \"super+shift\""},
      {"hyper+KeyA", "could not parse shortcut \"hyper+KeyA\": unknown key \"hyper\""},
      {"KeyA+KeyB", "could not parse shortcut \"KeyA+KeyB\": more than one key (\"KeyA\" and \"KeyB\")"},
      {"super++KeyA", "could not parse shortcut \"super++KeyA\": empty part in \"super++KeyA\""},
  };
  for (const auto& c : cases) {
    auto chord = parse_and_validate_dictate_shortcut(c.text);
    EXPECT_EQ(chord ? chord->display() : chord.error(), c.expected) << c.text;
  }
}

// Order, alias and letter case leave no trace in a chord: the first two texts both give modifiers
// 0x2000 | 0x200 = 0x2200 and the row of Space, so their ids are equal too.
TEST(Chord, IdentityIsModifiersAndKey) {
  auto a = parse_shortcut("super+shift+Space");
  auto b = parse_shortcut("shift+meta+space");
  auto c = parse_shortcut("super+Space");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(*a == *c);
  EXPECT_EQ(a->id(), (a->modifiers << 16) | a->key);
  EXPECT_EQ(a->modifiers, kModSuper | kModShift);
}

// Holds both ends of an event channel: tests hand out `tx` and read what arrived through `drain`.
struct Events {
  Events() {
    auto [t, r] = rt::unbounded_channel<HotkeyEvent>();
    tx = t;
    rx = std::move(r);
  }
  // Empties the channel, so a second call reports only later events. The pairs leave out the time,
  // which differs from run to run.
  std::vector<std::pair<HotkeyRole, HotkeyEdge>> drain() {
    std::vector<std::pair<HotkeyRole, HotkeyEdge>> out;
    while (auto e = rx.try_recv()) {
      // Events from global shortcuts carry no epoch; send_now passes nullopt.
      EXPECT_FALSE(e->epoch.has_value());
      out.emplace_back(e->role, e->edge);
    }
    return out;
  }
  EventSender tx;
  EventReceiver rx;
};

TEST(GlobalShortcutSource, SendsEachPressAndReleaseUntilStopped) {
  auto shortcuts = std::make_shared<FakeGlobalShortcuts>();
  Events events;
  auto chord = *parse_shortcut("super+shift+KeyM");
  // The fake refuses a chord that already has a handler, so start() below succeeds only because it
  // unregisters first. This stale handler does nothing, so the events drained later can only come
  // from the source's own.
  ASSERT_TRUE(shortcuts->register_chord(chord, [](HotkeyEdge) {}));  // a stale registration is replaced
  GlobalShortcutSource source(shortcuts, chord, HotkeyRole::Markdown, events.tx);
  ASSERT_TRUE(source.start());
  shortcuts->press(chord);
  shortcuts->release(chord);
  source.stop();
  // False means no handler is left, so stop() did unregister the chord.
  EXPECT_FALSE(shortcuts->press(chord));
  EXPECT_THAT(events.drain(), ElementsAre(std::pair{HotkeyRole::Markdown, HotkeyEdge::Pressed},
                                          std::pair{HotkeyRole::Markdown, HotkeyEdge::Released}));

  // A source can be started again after stop(). The reason given by the shortcuts comes back
  // behind a fixed prefix.
  shortcuts->refuse(chord, "taken");
  auto refused = source.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "hotkey registration failed: taken");
}

TEST(CancelShortcut, PressCancelsReleaseDoesNothingRefusalIsNoticed) {
  auto shortcuts = std::make_shared<FakeGlobalShortcuts>();
  Events events;
  std::vector<Notice> notices;
  AppHooks app;
  app.notify = [&](const Notice& n) { notices.push_back(n); };
  register_cancel_shortcut(*shortcuts, events.tx, "01TRACE", app);
  shortcuts->press(escape_chord());
  shortcuts->release(escape_chord());
  unregister_cancel_shortcut(*shortcuts);
  EXPECT_FALSE(shortcuts->registered(escape_chord()));
  // The release ran the handler too, yet only the press became an event.
  EXPECT_THAT(events.drain(), ElementsAre(std::pair{HotkeyRole::Cancel, HotkeyEdge::Pressed}));
  EXPECT_TRUE(notices.empty());

  // Capture starts before the refused registration, so its warning is caught.
  log::ScopedCapture logs;
  shortcuts->refuse(escape_chord(), "Escape is already taken by another application");
  register_cancel_shortcut(*shortcuts, events.tx, "01TRACE", app);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].trace_id, "01TRACE");
  EXPECT_EQ(notices[0].title, "Dravo: cancel unavailable");
  EXPECT_EQ(notices[0].body, "Escape won't cancel this recording. Another app may be using it.");
  EXPECT_EQ(notices[0].code, "cancel-unavailable");
  EXPECT_EQ(notices[0].click_action, click::kNone);
  ASSERT_TRUE(logs->contains_message("failed to register cancel (Escape) shortcut"));
  // The log field shows the reason in quotes; the notice body stays a general sentence without it.
  EXPECT_EQ(logs->events().back().field("err"), "\"Escape is already taken by another application\"");
}

// Escape pressed while a modifier hold key is down arrives with that modifier.
TEST(CancelShortcut, AModifierHoldKeyAlsoGrabsEscapeWithItsModifier) {
  const Chord ctrl_escape{kModControl, escape_chord().key};
  const Chord alt_escape{kModAlt, escape_chord().key};
  struct Case {
    std::optional<config::HoldToTalkKey> hold;
    std::vector<Chord> chords;
  };
  // Only the two hold keys that are themselves modifiers add a second chord; with no hold key, Fn
  // or NumpadEnter, bare Escape is enough.
  const std::vector<Case> cases = {
      {std::nullopt, {escape_chord()}},
      {config::HoldToTalkKey::Fn, {escape_chord()}},
      {config::HoldToTalkKey::NumpadEnter, {escape_chord()}},
      {config::HoldToTalkKey::RightCtrl, {escape_chord(), ctrl_escape}},
      {config::HoldToTalkKey::RightAlt, {escape_chord(), alt_escape}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold ? static_cast<int>(*c.hold) : -1);
    EXPECT_EQ(cancel_chords(c.hold), c.chords);
    auto shortcuts = std::make_shared<FakeGlobalShortcuts>();
    Events events;
    // Empty hooks are allowed, as `notify` is tested before it is called.
    register_cancel_shortcut(*shortcuts, events.tx, "01TRACE", {}, c.hold);
    for (const Chord& chord : c.chords) {
      EXPECT_TRUE(shortcuts->press(chord)) << chord.display();
      shortcuts->release(chord);
    }
    // One event for each chord, since releases send none: RightCtrl gives 2.
    EXPECT_EQ(events.drain().size(), c.chords.size());
    // The same hold key must be passed again, as the chords to remove are worked out from it.
    unregister_cancel_shortcut(*shortcuts, c.hold);
    for (const Chord& chord : c.chords) EXPECT_FALSE(shortcuts->registered(chord)) << chord.display();
  }

  // A refused modifier form is noticed once; bare Escape still cancels.
  auto shortcuts = std::make_shared<FakeGlobalShortcuts>();
  Events events;
  std::vector<Notice> notices;
  AppHooks app;
  app.notify = [&](const Notice& n) { notices.push_back(n); };
  shortcuts->refuse(ctrl_escape, "control+Escape is already taken by another application");
  // Registration goes on past a refusal, so bare Escape has its handler although the control form
  // has none.
  register_cancel_shortcut(*shortcuts, events.tx, "01TRACE", app, config::HoldToTalkKey::RightCtrl);
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_TRUE(shortcuts->press(escape_chord()));
  EXPECT_THAT(events.drain(), ElementsAre(std::pair{HotkeyRole::Cancel, HotkeyEdge::Pressed}));
}

}  // namespace
}  // namespace dravo::hotkey
