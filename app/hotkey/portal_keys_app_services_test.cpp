// dravo-app on a Wayland desktop whose portals serve the dictation keys and the paste:
// the stand-in portal on the private session bus binds the keys the settings name at
// start, its Activated and Deactivated hold a dictation whose text reaches the focused
// window (an X window, as XWayland shows one), a changed shortcut is bound on the same
// session, and a refused bind is the attention item that says what to do. With the
// RemoteDesktop interface the paste keystroke goes through it (the stand-in types it
// into the X display, as the compositor would); a declined request leaves the text on
// the clipboard with a notice that says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "app/testing/notice_watch_test_support.h"
#include "app/testing/page_driver_test_support.h"
#include "core/hotkey/wayland/portal_hotkey_source.h"
#include "core/hotkey/wayland/standin_portal_test_support.h"
// Last: it brings the X11 headers.
#include "app/testing/dictation_run_test_support.h"

namespace dravo::app {
namespace {

using namespace std::chrono_literals;
using dravo::hotkey::wayland::testing::StandInPortal;
using testing::file_text;
using testing::PageDriver;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What the compositor does with the portal's key edges: the same keys on the X display.
void type_on_display(int32_t keysym, bool down) {
  static Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, static_cast<KeySym>(keysym)), down ? True : False, CurrentTime);
  XFlush(display);
}

struct PortalRun {
  StandInPortal portal;
  testing::DictationRun run{"dravo-portal-keys", R"("cleanup_mode": "off",)"};
  std::filesystem::path socket = run.root / "page.sock";
  PageDriver page{socket};
  // The default hold key, Right Ctrl, is bound as Numpad Enter on KDE.
  std::string hold;

  explicit PortalRun(std::optional<dravo::hotkey::wayland::testing::RemoteDesktopStandIn> remote = std::nullopt,
                     const char* desktop = "KDE")
      : portal(std::move(remote)), hold(std::string_view(desktop) == "KDE" ? "hold:numpad_enter" : "hold:right_ctrl") {
    run.extra_env = {"XDG_SESSION_TYPE=wayland", std::string("XDG_CURRENT_DESKTOP=") + desktop};
    for (auto& e : testing::page_driver_env(socket)) run.extra_env.push_back(e);
    // The main page is made when its window first shows: the run opens it, then gives the
    // focus back to the test's window, where dictations go.
    run.background = false;
  }
  bool launch() {
    if (!(portal.ready() && run.launch() && page.connect())) return false;
    run.window->focus();
    return true;
  }

  // Holds the hold key through the portal over speech; a key repeat (a Deactivated
  // followed at once by an Activated) comes in the middle. The pasted text.
  std::string dictate() {
    const auto speech = run.root / "speech.wav";
    EXPECT_EQ(
        std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()),
        0);
    run.window->clear_pasted();
    const size_t before = file_text(run.log).size();
    portal.send({{"Activated", hold}});
    EXPECT_TRUE(testing::wait_for_recording()) << file_text(run.log);
    EXPECT_EQ(testing::play_into_microphone(speech), 0);
    portal.send({{"Deactivated", hold}, {"Activated", hold}});
    std::this_thread::sleep_for(400ms);
    portal.send({{"Deactivated", hold}});
    // The record is written once the delivery has ended, pasted or not.
    EXPECT_TRUE(testing::wait_for(60s, [&] {
      return file_text(run.log).find("dictation_complete", before) != std::string::npos;
    })) << file_text(run.log);
    const auto pasted = run.window->pasted();
    return pasted.count("UTF8_STRING") ? pasted.at("UTF8_STRING") : std::string();
  }
};

TEST(PortalKeysApp, TheShortcutPortalHoldsADictationAndRebindsAChangedShortcut) {
  if (!testing::services_available()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  PortalRun r;
  ASSERT_TRUE(r.launch()) << file_text(r.run.log);
  // One bind at start with what the settings name: the dictation chord and the hold key.
  EXPECT_EQ(r.portal.calls(), (std::vector<std::string>{"CreateSession", "ListShortcuts", "BindShortcuts"}));
  const auto bound = r.portal.bound();
  EXPECT_NE(std::find(bound.begin(), bound.end(), "chord:shift+super+Space"), bound.end());
  EXPECT_NE(std::find(bound.begin(), bound.end(), r.hold), bound.end());

  EXPECT_EQ(r.dictate(), "the quick brown foxes") << file_text(r.run.log);
  const std::string log = file_text(r.run.log);
  EXPECT_EQ(count_of(log, "hold-to-talk trigger edge"), 2u) << log;  // one press, one release
  EXPECT_EQ(count_of(log, "dictation_complete\",\"trace_id"), 1u) << log;

  // A new re-paste shortcut is bound on the same session, beside the others.
  r.portal.clear_calls();
  const auto set = r.page.call("set_repaste_shortcut", R"({"shortcut": "control+alt+KeyP"})");
  ASSERT_TRUE(set.ok) << set.value;
  EXPECT_EQ(r.portal.calls(), (std::vector<std::string>{"ListShortcuts", "BindShortcuts"}));
  const auto last = r.portal.last_bind();
  EXPECT_NE(
      std::find(last.begin(), last.end(), std::pair<std::string, std::string>{"chord:control+alt+KeyP", "CTRL+ALT+p"}),
      last.end());
  r.run.stop();
}

TEST(PortalKeysApp, ARefusedOrEmptyBindIsTheHoldKeyAttentionItem) {
  if (!testing::services_available()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  const struct {
    const char* name;
    bool refuse, nothing;
    std::string reason;  // how the warning names the desktop's answer
  } cases[] = {
      {"refused", true, false, "the desktop refused the shortcuts"},
      // KDE's answer to an application started from a shell: at once, no dialog, nothing bound.
      {"answered empty", false, true, "the desktop did not bind the shortcut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortalRun r;
    r.portal.refuse_bind = c.refuse;
    r.portal.bind_nothing = c.nothing;
    ASSERT_TRUE(r.launch()) << file_text(r.run.log);
    const auto items = r.page.call("get_attention_items");
    ASSERT_TRUE(items.ok) << items.value;
    const json::Value list = items.json();
    std::optional<std::string> sentence;
    ASSERT_TRUE(list.as_array()) << items.value;
    for (const auto& item : *list.as_array()) {
      const json::Value* kind = item.find("kind");
      if (kind && kind->as_string() && *kind->as_string() == "hold_key_inactive" && item.find("sentence"))
        sentence = *item.find("sentence")->as_string();
    }
    ASSERT_TRUE(sentence) << items.value;
    const std::string warning = dravo::hotkey::wayland::portal_refusal_warning(c.reason);
    EXPECT_EQ(sentence->substr(0, sentence->find('(') + 1 + c.reason.size()),
              warning.substr(0, warning.find('(') + 1 + c.reason.size()));
    EXPECT_NE(sentence->find("dravo-app --ptt toggle"), std::string::npos) << *sentence;
    const std::string log = file_text(r.run.log);
    EXPECT_NE(log.find("did not bind the dictation keys; a key the desktop binds to the command dravo-app --ptt"),
              std::string::npos)
        << log;
    // The X display's grabs stay: the hold key still works in XWayland windows.
    EXPECT_EQ(r.run.dictate_once(), "the quick brown foxes") << file_text(r.run.log);
    r.run.stop();
  }
}

// GNOME or KDE with the RemoteDesktop portal: one keyboard session for the run, the
// paste keystroke as keysyms through it, the Accessibility row in this desktop's words.
TEST(PortalKeysApp, ThePasteKeystrokeGoesThroughTheRemoteDesktopPortal) {
  if (!testing::services_available()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  dravo::hotkey::wayland::testing::RemoteDesktopStandIn remote;
  remote.on_key = type_on_display;
  PortalRun r(remote, "GNOME");
  ASSERT_TRUE(r.launch()) << file_text(r.run.log);
  ASSERT_TRUE(testing::wait_for(10s, [&] { return r.portal.remote_calls().size() >= 3; }));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(r.dictate(), "the quick brown foxes") << file_text(r.run.log);
  const auto calls = r.portal.remote_calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"CreateSession", "SelectDevices", "Start"}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Start"), 1);  // one session for both dictations
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "NotifyKeyboardKeysym"), 8);
  const auto snapshot = r.page.call("get_permission_guidance_snapshot");
  ASSERT_TRUE(snapshot.ok) << snapshot.value;
  EXPECT_NE(snapshot.value.find("the desktop lets Dravo send the paste keystroke"), std::string::npos)
      << snapshot.value;
  r.run.stop();
}

TEST(PortalKeysApp, ADeclinedRemoteControlRequestLeavesTheTextOnTheClipboard) {
  if (!testing::services_available()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  dravo::hotkey::wayland::testing::RemoteDesktopStandIn remote;
  remote.refuse_start = true;
  PortalRun r(remote, "GNOME");
  ASSERT_TRUE(r.launch()) << file_text(r.run.log);
  ASSERT_TRUE(testing::wait_for(10s, [&] { return r.portal.remote_calls().size() >= 3; }));
  testing::NoticeWatch notices(r.run.root / "notices.txt");
  EXPECT_EQ(r.dictate(), "");
  EXPECT_TRUE(r.portal.keys().empty());
  // The notice names what this desktop did not allow.
  EXPECT_TRUE(testing::wait_for(10s, [&] {
    return notices.text().find("the desktop's remote-control request was declined") != std::string::npos;
  })) << notices.text();
  EXPECT_EQ(notices.count("Dravo: copied to clipboard"), 1u);
  const auto snapshot = r.page.call("get_permission_guidance_snapshot");
  ASSERT_TRUE(snapshot.ok) << snapshot.value;
  EXPECT_NE(snapshot.value.find("The desktop has not let Dravo send the paste keystroke"), std::string::npos)
      << snapshot.value;
  r.run.stop();  // the history is read once the application has closed it
  const auto trace = r.run.last_trace();
  EXPECT_EQ(trace.outcome, pipeline_runner::DictationOutcome::ClipboardFallback);
  EXPECT_EQ(trace.clipboard_fallback_cause, pipeline_runner::ClipboardFallbackCause::PasteKeystrokeFailed);
}

}  // namespace
}  // namespace dravo::app
