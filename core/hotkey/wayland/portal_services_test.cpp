// The GlobalShortcuts portal client against a stand-in portal on the private session bus
// (scripts/with-services), built from the portal's own interface description.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/hotkey/wayland/global_shortcuts_portal.h"
#include "core/hotkey/wayland/portal_hotkey_source.h"
#include "core/hotkey/wayland/portal_shortcuts.h"
#include "core/hotkey/wayland/standin_portal_test_support.h"
#include "core/hotkey/x11/fake_global_shortcuts.h"

namespace dravo::hotkey::wayland {
namespace {

using namespace std::chrono_literals;

using testing::StandInPortal;

// Collects edges with their shortcut ids for the test thread to wait on. The handler captures
// `this`, so an Edges is declared before the portal that calls it and is destroyed after it.
struct Edges {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, HotkeyEdge>> got;
  GlobalShortcutsPortal::Handler handler() {
    return [this](const std::string& id, HotkeyEdge e) {
      std::lock_guard lock(mu);
      got.emplace_back(id, e);
      cv.notify_all();
    };
  }
  // `n` is the total since the start, not the number of new edges. After 10 s without them it
  // returns false, so a lost signal fails the test and does not hang it.
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
  }
};

// The second shortcut has an empty trigger, so it asks for no particular key. The tests below also
// compare bound ids in this order.
const std::vector<PortalShortcut> kShortcuts = {{"dictate", "Hold to dictate", "CTRL+ALT+d"},
                                                {"repaste", "Paste the last dictation again", ""}};

struct Portal : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  }
};

// No StandInPortal is made here, so nothing owns the portal's bus name and reading the interface
// version fails. The expected text is the one PortalClient::connect builds from the last part of
// the interface name.
TEST_F(Portal, WithoutAPortalTheHoldKeyCannotBeBound) {
  Edges edges;
  auto p = GlobalShortcutsPortal::open(kShortcuts, edges.handler());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "the desktop has no GlobalShortcuts portal");
}

TEST_F(Portal, ListsBeforeBindingSoTheDesktopAsksOnce) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  Edges edges;
  {
    auto p = GlobalShortcutsPortal::open(kShortcuts, edges.handler());
    ASSERT_TRUE(p) << p.error();
    // The order matters as much as the names: listing first is what lets the second open below
    // leave out the bind.
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"CreateSession", "ListShortcuts", "BindShortcuts"}));
    EXPECT_EQ((*p)->bound(), (std::vector<std::string>{"dictate", "repaste"}));
  }
  // The next start finds them bound: no second bind, no second dialog.
  portal.clear_calls();
  auto again = GlobalShortcutsPortal::open(kShortcuts, edges.handler());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"CreateSession", "ListShortcuts"}));
}

TEST_F(Portal, ActivatedPressesDeactivatedReleasesAndARepeatKeepsOneHold) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  Edges edges;
  PortalOptions options;
  options.repeat_window = 300ms;  // wide enough that the back-to-back pair always falls inside it
  auto p = GlobalShortcutsPortal::open(kShortcuts, edges.handler(), options);
  ASSERT_TRUE(p) << p.error();
  portal.send({{"Activated", "dictate"}});
  ASSERT_TRUE(edges.wait_for(1));
  // Key repeat: a release and a press back to back, then the real release.
  portal.send({{"Deactivated", "dictate"}, {"Activated", "dictate"}});
  // Another shortcut's edges mark the place in the stream: had the repeat above leaked through, a
  // dictate edge would stand between the first press and these two in the list compared below.
  portal.send({{"Activated", "repaste"}, {"Deactivated", "repaste"}});
  ASSERT_TRUE(edges.wait_for(3));
  portal.send({{"Deactivated", "dictate"}});
  ASSERT_TRUE(edges.wait_for(4));
  // Held for the comparison, since the handler appends to `got` from another thread.
  std::lock_guard lock(edges.mu);
  EXPECT_EQ(edges.got, (std::vector<std::pair<std::string, HotkeyEdge>>{{"dictate", HotkeyEdge::Pressed},
                                                                        {"repaste", HotkeyEdge::Pressed},
                                                                        {"repaste", HotkeyEdge::Released},
                                                                        {"dictate", HotkeyEdge::Released}}));
}

TEST_F(Portal, ARefusedBindIsAnError) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  portal.refuse_bind = true;
  Edges edges;
  auto p = GlobalShortcutsPortal::open(kShortcuts, edges.handler());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "the desktop refused the shortcuts");
}

// A shortcut the desktop lists without a trigger has no key: the others are bound, that
// one is told as unbound; with none keyed the open fails.
TEST_F(Portal, AShortcutListedWithoutATriggerIsNotBound) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  portal.keyless = "repaste";
  Edges edges;
  auto p = GlobalShortcutsPortal::open(kShortcuts, edges.handler());
  ASSERT_TRUE(p) << p.error();
  // The trigger is reported as "Ctrl+Alt+D" although "CTRL+ALT+d" was asked for, so the reported
  // text cannot be compared with the preferred trigger.
  EXPECT_EQ((*p)->triggers(), (std::vector<BoundShortcut>{{"dictate", "Ctrl+Alt+D"}}));
  EXPECT_EQ((*p)->unbound(), (std::vector<std::string>{"repaste"}));

  portal.keyless = "dictate";
  // Asks for the keyless shortcut alone, which leaves nothing with a key.
  auto alone = GlobalShortcutsPortal::open({kShortcuts.front()}, edges.handler());
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), "the desktop did not bind the shortcut \"dictate\"");
}

// The result is dereferenced unchecked, so `text` must be a shortcut that parses.
Chord chord(std::string_view text) { return *parse_shortcut(text); }

// Like Edges but without ids: a chord's handler is told only the edge, so each chord gets a
// collector of its own.
struct ChordEdges {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<HotkeyEdge> got;
  ChordHandler handler() {
    return [this](HotkeyEdge e) {
      std::lock_guard lock(mu);
      got.push_back(e);
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
  }
  // For checks that expect no edge, or an exact count, where there is nothing to wait for.
  size_t size() {
    std::lock_guard lock(mu);
    return got.size();
  }
};

// The application's chords over one portal session: what the settings name is bound at
// open, in one bind; registering one of those asks nothing more; a changed chord binds
// beside the others; Escape, alone or with a modifier, never reaches the portal; an
// unregistered chord's Activated is ignored.
TEST_F(Portal, ChordsShareOneSessionAndEscapeStaysOffThePortal) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  auto inner = std::make_shared<FakeGlobalShortcuts>();
  const Chord dictate = chord("control+alt+KeyD");
  // Written with control first, but its id below is "chord:shift+control+KeyV": the id comes from
  // the chord's display form, not from the text parsed here.
  const Chord repaste = chord("control+shift+KeyV");
  // The id must come from portal_shortcut_id, as that is how register_chord later finds the chord
  // already known.
  auto layer = PortalShortcuts::open({{portal_shortcut_id(dictate), "Dictate", portal_trigger(dictate)},
                                      hold_key_shortcut(config::HoldToTalkKey::RightCtrl)},
                                     inner, [](const Chord&) { return std::string("Dravo"); });
  ASSERT_TRUE(layer) << layer.error();
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"CreateSession", "ListShortcuts", "BindShortcuts"}));
  EXPECT_EQ(portal.last_bind(), (std::vector<std::pair<std::string, std::string>>{
                                    {"chord:control+alt+KeyD", "CTRL+ALT+d"}, {"hold:right_ctrl", "Control_R"}}));
  portal.clear_calls();

  ChordEdges dictate_edges, repaste_edges, escape_edges;
  ASSERT_TRUE((*layer)->register_chord(dictate, dictate_edges.handler()));
  EXPECT_TRUE(portal.calls().empty());
  // With control held too, Escape still goes to the inner layer, because portal_bindable tests for
  // Escape before it looks at modifiers.
  for (const char* cancel : {"Escape", "control+Escape"}) {
    ASSERT_TRUE((*layer)->register_chord(chord(cancel), escape_edges.handler())) << cancel;
    EXPECT_TRUE(inner->registered(chord(cancel))) << cancel;
  }
  EXPECT_TRUE(portal.calls().empty());
  EXPECT_TRUE(inner->press(chord("Escape")));
  EXPECT_EQ(escape_edges.size(), 1u);
  for (const char* cancel : {"Escape", "control+Escape"}) {
    ASSERT_TRUE((*layer)->unregister_chord(chord(cancel)));
    EXPECT_FALSE(inner->registered(chord(cancel)));
  }

  ASSERT_TRUE((*layer)->register_chord(repaste, repaste_edges.handler()));
  // A chord not named at open causes a new bind, but in the same session: there is no second
  // CreateSession.
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"ListShortcuts", "BindShortcuts"}));
  // The bind carries the shortcuts already known as well as the new one, which comes last.
  EXPECT_EQ(portal.last_bind(),
            (std::vector<std::pair<std::string, std::string>>{{"chord:control+alt+KeyD", "CTRL+ALT+d"},
                                                              {"hold:right_ctrl", "Control_R"},
                                                              {"chord:shift+control+KeyV", "SHIFT+CTRL+v"}}));

  portal.send({{"Activated", "chord:shift+control+KeyV"}, {"Deactivated", "chord:shift+control+KeyV"}});
  ASSERT_TRUE(repaste_edges.wait_for(2));
  ASSERT_TRUE((*layer)->unregister_chord(dictate));
  // Dictate goes first, so once the third repaste edge is in, an edge wrongly passed on for
  // dictate would have arrived already and the count of zero below means something.
  portal.send({{"Activated", "chord:control+alt+KeyD"}, {"Activated", "chord:shift+control+KeyV"}});
  ASSERT_TRUE(repaste_edges.wait_for(3));
  EXPECT_EQ(dictate_edges.size(), 0u);
}

TEST_F(Portal, WithoutAnInnerLayerAChordWithoutModifierIsRefused) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  // No shortcuts, no inner layer and an empty describe function are all accepted; the session
  // starts out with nothing bound.
  auto layer = PortalShortcuts::open({}, nullptr, {});
  ASSERT_TRUE(layer) << layer.error();
  ChordEdges edges;
  auto refused = (*layer)->register_chord(chord("Escape"), edges.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the desktop's shortcut portal does not take Escape without a modifier");
  // A function key is taken without a modifier. With no describe function the chord's display text
  // serves as the description.
  EXPECT_TRUE((*layer)->register_chord(chord("F9"), edges.handler()));
}

// The hold key's source: a Dictate press, then the hold's end; a repeat inside the hold
// is no new press.
TEST_F(Portal, HoldKeySourceSendsDictateEdges) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  PortalOptions options;
  // Longer than kModifierChordWindow (250 ms) as well. The release waits out this window before it
  // counts, so Right Alt is seen as held for over 250 ms and the source sends Ended, not
  // Cancelled.
  options.repeat_window = 300ms;
  auto layer = PortalShortcuts::open({}, nullptr, {}, options);
  ASSERT_TRUE(layer) << layer.error();
  auto [tx, rx] = rt::channel<HotkeyEvent>(16);
  // The portal knows no windows: each edge carries the focus the injector tells.
  PortalHotkeySource source(*layer, hold_key_shortcut(config::HoldToTalkKey::RightAlt), HotkeyRole::Dictate, tx,
                            [] { return std::optional<uint64_t>(5); });
  ASSERT_TRUE(source.start());
  // The hold key was not in the list at open, so start() had it bound. The cancel shortcut is not
  // bound, so the source leaves it out.
  EXPECT_EQ(portal.bound(), (std::vector<std::string>{"hold:right_alt"}));
  portal.send({{"Activated", "hold:right_alt"}});
  portal.send({{"Deactivated", "hold:right_alt"}, {"Activated", "hold:right_alt"}});
  portal.send({{"Deactivated", "hold:right_alt"}});
  // Four signals make two events: the release and press in the middle cancel out.
  for (HotkeyEdge want : {HotkeyEdge::Pressed, HotkeyEdge::Ended}) {
    auto e = rx.recv_blocking();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->role, HotkeyRole::Dictate);
    EXPECT_EQ(e->edge, want);
    EXPECT_EQ(e->focus, 5u);
  }
  source.stop();
  portal.send({{"Activated", "hold:right_alt"}});
  // An event that must not come cannot be waited for, so the signal is given time to arrive before
  // the channel is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(rx.try_recv());
}

}  // namespace
}  // namespace dravo::hotkey::wayland
