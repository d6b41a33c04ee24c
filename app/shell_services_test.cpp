// The real shell on a private X display (Xvfb with openbox): the overlay's window facts
// and click-through, and the web-view bridge through real pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/base/app_info.h"
#include "app/setup.h"
#include "app/shell/linux_shell.h"
#include "app/shell/windows.h"
#include "app/testing/shell_test_support.h"
#include "core/base/json.h"

// X11 last: its macros clash with ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace dravo::app {
namespace {

using namespace std::chrono_literals;
using shell::LinuxShell;

using dravo::app::testing::the_shell;

// Gives each test the shell with both pages loaded, plus an X connection of its own for looking at
// the windows from outside and for faking input.
class ShellServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body, but `TearDown` still runs, which is why it checks
    // `dpy_` for null.
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    shell_ = the_shell();
    ASSERT_NE(shell_, nullptr);
    // The tests run scripts in both pages, so neither may start before both have loaded.
    ASSERT_TRUE(LinuxShell::pump_until(
        [&] { return shell_->page_loaded(shell::kMainLabel) && shell_->page_loaded(shell::kOverlayLabel); }, 30s));
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
  }

  // The awaited result of `body` in the page of `label`, as JSON (or the error text).
  std::pair<bool, std::string> script(std::string_view label, const std::string& body) {
    // Stays empty until the callback delivers an answer. On a timeout the expectation fails and
    // the caller gets false with "no answer", so the test carries on to its own checks.
    std::optional<std::pair<bool, std::string>> out;
    shell_->call_script(label, body, [&](bool ok, std::string json) { out.emplace(ok, std::move(json)); });
    EXPECT_TRUE(LinuxShell::pump_until([&] { return out.has_value(); }, 20s)) << body;
    return out.value_or(std::pair{false, std::string("no answer")});
  }
  // Sends `cmd` over the page's bridge. The script catches a rejection and returns it as an `err`
  // object, so a refused command still counts as a script that ran, and the caller compares the
  // JSON. `cmd` is pasted between single quotes as it is, so it must contain none.
  std::string call_from(std::string_view label, const std::string& cmd) {
    auto [ok, json] =
        script(label, "try { return {ok: await window.webkit.messageHandlers.dravo.postMessage({cmd: '" + cmd +
                          "', args: {}})}; } catch (e) { return {err: String(e && e.message || e)}; }");
    EXPECT_TRUE(ok) << json;
    return json;
  }

  // Names of the state atoms the window carries, at most 64 of them; the list is empty when the
  // property is absent.
  std::vector<std::string> net_wm_state(Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<std::string> out;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      // Xlib hands over 32-bit property items as an array of longs, which is the width of `Atom`,
      // so the cast holds on 64-bit systems too.
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(dpy_, atoms[i]);
        out.emplace_back(name);
        // Both the atom names and the property data are allocated by Xlib and must go back through
        // `XFree`.
        XFree(name);
      }
      XFree(data);
    }
    return out;
  }

  // Returns 0 when the property is absent, which is also the number of the first desktop, so 0
  // does not prove that a desktop was set.
  unsigned long desktop_of(Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    unsigned long desktop = 0;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
      if (count == 1) desktop = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
    }
    return desktop;
  }

  // Moves the pointer to root-window coordinates and presses and releases button 1 there. The
  // flush sends the requests without waiting for the server, so callers poll for the effect.
  void click(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XFlush(dpy_);
  }

  // Borrowed from `the_shell()`; the fixture does not release it.
  LinuxShell* shell_ = nullptr;
  Display* dpy_ = nullptr;
};

TEST_F(ShellServices, TheOverlayFloatsBottomCentreWithoutTakingTheFocusOrTheClicks) {
  // A focused window of another application, and a full-screen catcher below everything.
  Window typing = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 300, 200, 0, 0, 0);
  XMapWindow(dpy_, typing);
  XSync(dpy_, False);
  // `XSetInputFocus` raises an X error for a window that is not viewable, so the focus waits until
  // the map has taken effect.
  ASSERT_TRUE(LinuxShell::pump_until(
      [&] {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy_, typing, &a) && a.map_state == IsViewable;
      },
      5s));
  XSetInputFocus(dpy_, typing, RevertToParent, CurrentTime);
  XSetWindowAttributes attrs{};
  // Keeps the window manager from placing, decorating or restacking the catcher, so it covers the
  // screen from (0, 0) and stays where it is lowered.
  attrs.override_redirect = True;
  Window below = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1280, 800, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &attrs);
  // Without this selection the server would not report presses on the catcher to this connection,
  // and `presses_below` would stay at 0.
  XSelectInput(dpy_, below, ButtonPressMask);
  XMapWindow(dpy_, below);
  XLowerWindow(dpy_, below);
  XSync(dpy_, False);

  shell::WindowStates states;
  // Runs before the first show, as at start-up, so the overlay is click-through from the moment it
  // appears.
  shell::prepare_overlay(*shell_, states);
  EXPECT_EQ(states.overlay_non_activating(), true);
  // `show_overlay` chooses the monitor under the pointer, so the pointer is put at a known place
  // first.
  XTestFakeMotionEvent(dpy_, -1, 100, 100, CurrentTime);
  XSync(dpy_, False);
  ASSERT_TRUE(shell::show_overlay(*shell_));
  const Window overlay = shell_->x11_window(shell::kOverlayLabel);
  ASSERT_NE(overlay, 0u);
  // The page's 400 x 140 canvas rests bottom centre, at (440, 660); the window is the
  // part of it the page draws, so that a compositor's shadow goes round that alone: a
  // pixel at the canvas's bottom centre while nothing is drawn.
  auto placed = [&](int want_x, int want_y, int want_w, int want_h) {
    // Copies the wanted numbers: they are parameters of the outer lambda and are gone by the time
    // `pump_until` calls this one.
    return [=, this] {
      XWindowAttributes a;
      int x = 0, y = 0;
      Window child;
      if (!XGetWindowAttributes(dpy_, overlay, &a) || a.map_state != IsViewable) return false;
      // A window manager may reparent a window, which makes the attributes' x and y relative to a
      // frame; translating the origin gives root coordinates in either case.
      XTranslateCoordinates(dpy_, overlay, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
      return x == want_x && y == want_y && a.width == want_w && a.height == want_h;
    };
  };
  // Describes the actual geometry for the failure messages of the placement checks.
  const auto where = [&] {
    XWindowAttributes a;
    int x = 0, y = 0;
    Window child;
    XGetWindowAttributes(dpy_, overlay, &a);
    XTranslateCoordinates(dpy_, overlay, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return fmt::format("at ({}, {}) {}x{} map state {}", x, y, a.width, a.height, a.map_state);
  };
  // The single pixel sits at the middle of the canvas's bottom row: 440 + 400 / 2 = 640 and 660 +
  // 140 - 1 = 799.
  EXPECT_TRUE(LinuxShell::pump_until(placed(640, 799, 1, 1), 10s)) << where();
  const auto state = net_wm_state(overlay);
  for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(std::find(state.begin(), state.end(), s), state.end()) << s;
  // Sticky: openbox records it as the desktop "all" (0xFFFFFFFF) rather than a state atom.
  const bool sticky_state = std::find(state.begin(), state.end(), "_NET_WM_STATE_STICKY") != state.end();
  // The mask leaves the low 32 bits, since the property is read into an `unsigned long` that may
  // be wider.
  EXPECT_TRUE(sticky_state || (desktop_of(overlay) & 0xFFFFFFFFul) == 0xFFFFFFFFul)
      << "the overlay is not on every workspace: desktop " << desktop_of(overlay) << " states "
      << ::testing::PrintToString(state);
  // A condition that is never true makes this a plain 300 ms wait with the shell still being
  // served, so a late focus change has time to show up before the check.
  LinuxShell::pump_until([] { return false; }, 300ms);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &focus, &revert);
  EXPECT_EQ(focus, typing) << "showing the overlay moved the keyboard focus";

  // Click-through: the press reaches the window below the overlay.
  auto presses_below = [&] {
    // `XCheckWindowEvent` removes the events it returns, so each call counts the presses since the
    // last one.
    int n = 0;
    XSync(dpy_, False);
    for (XEvent ev; XCheckWindowEvent(dpy_, below, ButtonPressMask, &ev);) ++n;
    return n;
  };
  // Counts presses inside the page as well, so the test can tell which side received a click and
  // that the other did not.
  ASSERT_TRUE(script(shell::kOverlayLabel,
                     "window.__presses = 0; document.addEventListener('mousedown', () => window.__presses++); "
                     "return true;")
                  .first);
  // Inside the 400x140 canvas but away from the one pixel the window covers at (640, 799).
  click(640, 730);
  int below_count = 0;
  // The press may arrive during any poll and is removed once counted, so the count is summed
  // across polls.
  EXPECT_TRUE(LinuxShell::pump_until([&] { return (below_count += presses_below()) > 0; }, 5s)) << [&] {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return fmt::format("pointer at ({}, {}) over {:#x}; below {:#x}; overlay {:#x}", rx, ry, child, below, overlay);
  }();
  EXPECT_EQ(script(shell::kOverlayLabel, "return window.__presses;").second, "0");

  // Taking clicks: the page names what it draws (a pill) and the part that takes the
  // pointer (its button); a press on the button reaches the page, one beside it the
  // window below.
  ASSERT_TRUE(script(shell::kOverlayLabel,
                     "window.webkit.messageHandlers.dravoShape.postMessage("
                     "{drawn: [40, 40, 320, 60, 30], hits: [[150, 55, 100, 30]]}); return true;")
                  .first);
  // The drawn rectangle is relative to the canvas: 440 + 40 = 480 and 660 + 40 = 700, at 320x60.
  EXPECT_TRUE(LinuxShell::pump_until(placed(480, 700, 320, 60), 10s)) << where();
  shell::set_overlay_takes_clicks(*shell_, true);
  LinuxShell::pump_until([] { return false; }, 200ms);
  // The hit rectangle covers x 590 to 690 and y 715 to 745 on the screen, so this point is the
  // middle of the button.
  click(640, 730);
  EXPECT_TRUE(LinuxShell::pump_until(
      [&] { return script(shell::kOverlayLabel, "return window.__presses;").second == "1"; }, 5s));
  EXPECT_EQ(presses_below(), 0);
  // x 500 lies in the pill, which spans 480 to 800, but left of the button's edge at 590.
  click(500, 730);  // on the pill, beside the button
  below_count = 0;
  EXPECT_TRUE(LinuxShell::pump_until([&] { return (below_count += presses_below()) > 0; }, 5s));
  // Still the one press from the button, so the click beside it did not reach the page too.
  EXPECT_EQ(script(shell::kOverlayLabel, "return window.__presses;").second, "1");

  // Puts the overlay back to click-through and hides it, undoing what this test switched on.
  shell::set_overlay_takes_clicks(*shell_, false);
  ASSERT_TRUE(shell::hide_overlay(*shell_));
  XDestroyWindow(dpy_, below);
  XDestroyWindow(dpy_, typing);
  XSync(dpy_, False);
}

TEST_F(ShellServices, PagesCallCommandsThroughTheBridge) {
  const AppInfo info = AppInfo::current();
  // The keys are sorted in the script, so the comparison does not depend on the order in which the
  // bridge wrote them.
  EXPECT_EQ(script(shell::kMainLabel,
                   "const i = await window.webkit.messageHandlers.dravo.postMessage({cmd: 'get_app_info', args: {}}); "
                   "return [Object.keys(i).sort(), i.version, i.gitSha, i.buildTimestamp];")
                .second,
            fmt::format(R"([["buildTimestamp","gitSha","version"],"{}","{}","{}"])", info.version, info.git_sha,
                        info.build_timestamp));
  EXPECT_EQ(call_from(shell::kMainLabel, "nope"), R"({"err":"Command nope not found"})");
  // A different refusal from the unknown command above: the overlay's page is turned away by a
  // permission check, not because the name was not found.
  EXPECT_EQ(call_from(shell::kOverlayLabel, "get_settings"), R"({"err":"Command get_settings not allowed by ACL"})");
  EXPECT_EQ(script(shell::kMainLabel, "return window.__DRAVO_WINDOW__;").second, R"("main")");
  EXPECT_EQ(script(shell::kOverlayLabel, "return window.__DRAVO_WINDOW__;").second, R"("overlay")");
}

TEST_F(ShellServices, EventsFromPoolThreadsReachBothPagesInOrder) {
  // Wraps the page's own sink, so the test sees exactly what the shell delivers. The page
  // puts its sink in place of the shell's document-start queue after the load is reported
  // (and then drops the queue): a wrapper put in before that would be replaced.
  const std::string own_sink =
      "return window.__dravo_early === undefined && typeof window.__dravo_event === 'function';";
  // Both pages must have their own sink in place before either wrapper is installed and the first
  // event is sent.
  for (auto label : {shell::kMainLabel, shell::kOverlayLabel}) {
    ASSERT_TRUE(LinuxShell::pump_until([&] { return script(label, own_sink).second == "true"; }, 20s)) << label;
  }
  const std::string listen =
      "window.__got = []; const sink = window.__dravo_event; window.__dravo_event = (name, payload) => { "
      "if (name === 'tick') window.__got.push(payload.n); if (sink) sink(name, payload); }; return true;";
  ASSERT_TRUE(script(shell::kMainLabel, listen).first);
  ASSERT_TRUE(script(shell::kOverlayLabel, listen).first);
  constexpr int kEvents = 40;
  // Emits from a thread other than the one pumping the shell. The join blocks this thread without
  // pumping, so `emit` must be able to return without waiting for it.
  std::thread emitter([&] {
    for (int i = 0; i < kEvents; ++i) (void)shell_->emit("tick", fmt::format(R"({{"n":{}}})", i));
  });
  emitter.join();
  // Builds "[0,1,2,...,39]", the text the page's array is returned as.
  std::string expected = "[";
  for (int i = 0; i < kEvents; ++i) expected += (i ? "," : "") + std::to_string(i);
  expected += "]";
  for (auto label : {shell::kMainLabel, shell::kOverlayLabel}) {
    // Comparing the whole list catches a lost, doubled or reordered event, not just a wrong count.
    EXPECT_TRUE(LinuxShell::pump_until([&] { return script(label, "return window.__got;").second == expected; }, 10s))
        << label << ": " << script(label, "return window.__got;").second;
  }
}

TEST_F(ShellServices, APageThatLoadsLateIsGivenTheCurrentDictationState) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Sent while the first document is still loaded; the label check further down can pass only if
  // the reloaded page is given this state again.
  ASSERT_TRUE(shell_->emit("dictation-state", fmt::format(R"({{"stage":"recording","startedAtMs":{}}})", now)));
  // The overlay's page loads again after the dictation began: its new document never saw the event.
  ASSERT_TRUE(
      script(shell::kOverlayLabel, "window.__before = true; setTimeout(() => location.reload(), 0); return true;")
          .first);
  // `page_loaded` alone could still be answering for the old document. The marker set before the
  // reload lives in that document's `window`, so its absence proves that the script runs in the
  // new one.
  const std::string fresh = "return window.__before === undefined && document.readyState === 'complete';";
  ASSERT_TRUE(LinuxShell::pump_until(
      [&] { return shell_->page_loaded(shell::kOverlayLabel) && script(shell::kOverlayLabel, fresh).second == "true"; },
      20s));
  // Gives null when the page has no label element, which is what the idle check at the end waits
  // for.
  const std::string label = "return document.querySelector('.bar-label')?.textContent ?? null;";
  EXPECT_TRUE(
      LinuxShell::pump_until([&] { return script(shell::kOverlayLabel, label).second == R"("Recording")"; }, 10s))
      << script(shell::kOverlayLabel, label).second;
  // Ends the recording state, and shows that the reloaded page also follows live events, not just
  // the state it was given at load.
  ASSERT_TRUE(shell_->emit("dictation-state", R"({"stage":"idle"})"));
  EXPECT_TRUE(LinuxShell::pump_until([&] { return script(shell::kOverlayLabel, label).second == "null"; }, 10s));
}

// Pictures of both windows as the desktop shows them, for review (build/screenshots).
TEST_F(ShellServices, ScreenshotsOfBothWindows) {
  const std::string dir = std::string(DRAVO_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(dir);
  // A new state object has no pending maximise, so the main window is pictured at its ordinary
  // size.
  shell::WindowStates states;
  // The defaults report no live meeting, so with no target given the main window stays on its
  // current page.
  shell::WindowNeighbours neighbours;
  ASSERT_TRUE(shell::show_app_window(*shell_, states, neighbours, std::nullopt));
  ASSERT_TRUE(shell::show_overlay(*shell_));
  // Let both pages paint once shown.
  for (auto label : {shell::kMainLabel, shell::kOverlayLabel})
    script(label, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  // Waits a further second with the shell being served, since a page having painted does not mean
  // the desktop already shows it.
  LinuxShell::pump_until([] { return false; }, 1000ms);
  for (auto [label, file] :
       {std::pair{shell::kMainLabel, "main-window-inprocess.png"}, std::pair{shell::kOverlayLabel, "overlay.png"}}) {
    const std::string path = dir + "/" + file;
    // Runs ImageMagick's `import` on the X window id, so that tool must be on the path. The file
    // path is wrapped in single quotes so that a space in the build directory does not split it.
    const std::string cmd = fmt::format("import -window {} '{}'", shell_->x11_window(label), path);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Checks the file as well as the exit status, so success means that a picture was written.
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  ASSERT_TRUE(shell::hide_overlay(*shell_));
  ASSERT_TRUE(shell_->window(shell::kMainLabel)->hide());
}

TEST_F(ShellServices, PagesCannotLeaveTheEmbeddedInterface) {
  // Navigation elsewhere and new windows are refused; the page stays where it was.
  ASSERT_TRUE(script(shell::kMainLabel,
                     "window.open('https://example.com/'); location.href = 'https://example.com/'; return true;")
                  .first);
  // A refusal gives no event to wait for, so a fixed time is allowed in which a wrongly permitted
  // navigation would show.
  LinuxShell::pump_until([] { return false; }, 500ms);
  EXPECT_EQ(script(shell::kMainLabel, "return location.href;").second, R"("dravo://localhost/index.html")");
  // The second callback turns a failed fetch into 'refused'. Any response, even an error status,
  // would yield a number and fail the comparison.
  EXPECT_EQ(
      script(shell::kMainLabel, "return await fetch('/../../etc/passwd').then(r => r.status, e => 'refused');").second,
      R"("refused")");
}

}  // namespace
}  // namespace dravo::app
