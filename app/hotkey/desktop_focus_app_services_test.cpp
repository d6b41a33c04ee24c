// dravo-app on the real desktops of scripts/with-services --kde and --gnome, where the
// compositor does not say which window has the focus: a dictation into a native Wayland
// window (a GTK text view) whose focus moves to another window just after the release
// types nothing anywhere, and the user is told. The focus is followed through KWin on
// KDE, else XWayland's focused window and the accessibility bus, as the desktop's own
// programs report it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/testing/app_process_test_support.h"
#include "app/testing/notice_watch_test_support.h"
#include "core/base/process_test_support.h"
// Last: it brings the X11 headers.
#include "app/testing/wayland_desktop_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::env_or;
using testing::file_text;
using testing::on_desktop;

constexpr const char* kSpoken = "the quick brown foxes";  // the fixture model's words

// The application as the Wayland desktop starts it, a GTK text view on the desktop's
// Wayland and an X window on its XWayland beside it.
struct FocusRun : testing::DictationRun {
  std::vector<pid_t> clients;
  Display* seat = XOpenDisplay(nullptr);  // the Xvfb the compositor reads its keys from
  Display* xwayland = nullptr;
  std::unique_ptr<pipeline_runner::testing::X11Client> other;  // the window the focus moves to

  explicit FocusRun(const std::string& name) : DictationRun(name, R"("cleanup_mode": "off",)") {
    extra_env = testing::wayland_desktop_env();
    const std::string display = env_or("DISPLAY"), xauthority = env_or("XAUTHORITY");
    ::setenv("DISPLAY", env_or("DRAVO_TEST_XWAYLAND_DISPLAY").c_str(), 1);
    ::setenv("XAUTHORITY", env_or("DRAVO_TEST_XWAYLAND_XAUTHORITY").c_str(), 1);
    other = std::make_unique<pipeline_runner::testing::X11Client>(true);
    xwayland = XOpenDisplay(nullptr);
    ::setenv("DISPLAY", display.c_str(), 1);
    xauthority.empty() ? ::unsetenv("XAUTHORITY") : ::setenv("XAUTHORITY", xauthority.c_str(), 1);
  }
  ~FocusRun() {
    stop();
    for (pid_t pid : clients) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    other.reset();
    if (xwayland) XCloseDisplay(xwayland);
    if (seat) XCloseDisplay(seat);
  }
  std::vector<std::string> app_env() const { return testing::desktop_app_env(root, extra_env); }
  pid_t spawn(const std::vector<std::string>& argv, const fs::path& out_log, bool wayland_gtk = false,
              bool on_accessibility_bus = true) {
    std::vector<std::string> env = app_env();
    std::erase_if(env, [](const std::string& e) { return e.rfind("GDK_BACKEND=", 0) == 0; });
    if (wayland_gtk) env.push_back("GDK_BACKEND=wayland");
    if (!on_accessibility_bus) env.push_back("NO_AT_BRIDGE=1");
    return testing::spawn_with_env(argv, std::move(env), out_log);
  }
  void tap(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(seat, sym);
    XTestFakeKeyEvent(seat, code, True, CurrentTime);
    XTestFakeKeyEvent(seat, code, False, CurrentTime);
    XFlush(seat);
  }
  // A text view, focused once it maps (a key typed on the seat arrives in it); what it
  // holds is written to the file returned. Off the accessibility bus, no one names it.
  fs::path start_text_view(bool on_accessibility_bus, const fs::path& view_log = {}) {
    const fs::path out = root / ("view-" + std::to_string(clients.size()) + ".txt");
    clients.push_back(
        spawn({std::string(DRAVO_BINARY_DIR) + "/core/pipeline_runner/delivery/wayland/dravo_wayland_paste_target",
               out.string()},
              view_log.empty() ? root / "view.log" : view_log, true, on_accessibility_bus));
    return out;
  }
  bool view_focused(const fs::path& view) {
    const bool typed = testing::wait_for(30s, [&] {
      tap(XK_x);
      return testing::wait_for(1s, [&] { return !file_text(view).empty(); });
    });
    tap(XK_BackSpace);
    return typed && testing::wait_for(10s, [&] { return file_text(view).empty(); });
  }
  // The X window asks the window manager for the focus, as a task bar does for a click.
  void activate_other() {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = other->window();
    ev.xclient.message_type = XInternAtom(xwayland, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: no focus-stealing prevention
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(xwayland, DefaultRootWindow(xwayland), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(xwayland);
  }
  bool other_focused() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(xwayland, &focus, &revert);
    return focus == other->window();
  }
  void ptt(const char* verb) {
    const pid_t pid = spawn({std::string(DRAVO_BINARY_DIR) + "/app/dravo-app", "--ptt", verb}, root / "ptt.log");
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file_text(root / "ptt.log");
  }
  // A dictation over the test's sentence: the press, the sentence played into the
  // microphone once it records, the release. False when no recording began.
  bool dictate() {
    const fs::path speech = root / "speech.wav";
    if (!fs::exists(speech))
      EXPECT_EQ(
          std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()),
          0);
    ptt("press");
    if (!testing::wait_for_recording()) return false;
    EXPECT_EQ(testing::play_into_microphone(speech), 0);
    std::this_thread::sleep_for(400ms);
    ptt("release");
    return true;
  }
  bool started() {
    pid = spawn({std::string(DRAVO_BINARY_DIR) + "/app/dravo-app", "--background"}, log);
    return testing::wait_for(30s, [&] { return file_text(log).find("hotkey driver running") != std::string::npos; });
  }
  bool keystroke_ready() { return testing::paste_keystroke_ready(log); }
};

// The instant of the application's log line that starts with `text`, after `from`: its
// stamp ("2026-12-31T21:09:57.083378Z") on the wall clock.
std::optional<std::chrono::system_clock::time_point> logged_at(const std::string& log, size_t from,
                                                               std::string_view text) {
  const size_t at = log.find(text, from);
  if (at == std::string::npos) return std::nullopt;
  const size_t line = log.rfind('\n', at) + 1;
  const size_t stamp = log.find("20", line);
  std::tm tm{};
  int micros = 0;
  if (stamp >= at || std::sscanf(log.c_str() + stamp, "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ", &tm.tm_year, &tm.tm_mon,
                                 &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &micros) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::microseconds(micros);
}

// The notices of a dictation that was not typed: a focus moved after the release, or a
// window the desktop cannot name.
constexpr const char* kMoved = "the focus moved to another window after the dictation ended; nothing was typed";
constexpr const char* kUntold = "this desktop cannot tell which window has the focus";

// Waits for the dictation logged after `before` to end, then for its text in `typed_into`
// or one of the notices above; the failure's sentence, or empty.
std::string await_the_outcome(FocusRun& run, size_t before, const fs::path& typed_into, testing::NoticeWatch& notices) {
  if (!testing::wait_for(60s,
                         [&] { return file_text(run.log).find("dictation_complete", before) != std::string::npos; }))
    return "no dictation: " + file_text(run.log);
  testing::wait_for(10s, [&] {
    return !file_text(typed_into).empty() || notices.text().find(kMoved) != std::string::npos ||
           notices.text().find(kUntold) != std::string::npos;
  });
  return {};
}

// A dictation into a text view; `after` after the release the focus moves to the X
// window. A paste that went out before the move is in the text view, as it should be;
// after the move nothing is typed, the user is told why and the clipboard keeps what it
// held, as on X11. The X window gets no keystroke the application sent once the move was
// done: the portal carries the keystroke on the compositor's time, so one sent before the
// move can still land after it, where it went is then the compositor's ("raced"). Which
// happened is returned ("typed", "refused", "raced", or "clipboard" for a window nobody names).
std::string focus_moves_after_the_release(FocusRun& run, std::chrono::milliseconds after,
                                          bool view_on_accessibility_bus = true) {
  const fs::path view = run.start_text_view(view_on_accessibility_bus);
  if (!run.view_focused(view)) return "the text view never had the focus: " + file_text(run.root / "view.log");
  if (!testing::wait_for(10s, [&] { return !run.other_focused(); })) return "the X window kept the focus";
  run.other->clear_pasted();
  const size_t keys_before = run.other->keys().size();  // the test's own, while the view mapped
  testing::NoticeWatch notices(run.root / ("notices-" + std::to_string(run.clients.size()) + ".txt"));
  const size_t before = file_text(run.log).size();
  if (!run.dictate()) return "no recording: " + file_text(run.log);
  std::this_thread::sleep_for(after);
  run.activate_other();
  if (!testing::wait_for(10s, [&] { return run.other_focused(); })) return "the X window never took the focus";
  const auto moved = std::chrono::system_clock::now();
  if (auto ended = await_the_outcome(run, before, view, notices); !ended.empty()) return ended;
  const bool typed = !file_text(view).empty();
  if (run.other->keys().size() != keys_before) {
    const auto sent = logged_at(file_text(run.log), before, "the focus is where the dictation ended");
    EXPECT_TRUE(sent && *sent < moved) << "a keystroke sent after the move reached the other window";
    return "raced";
  }
  EXPECT_EQ(run.other->pasted().count("UTF8_STRING"), 0u);
  // A window nobody names is never typed into: the text stays on the clipboard.
  if (!typed && notices.text().find(kUntold) != std::string::npos) {
    EXPECT_FALSE(view_on_accessibility_bus);
    EXPECT_EQ(notices.count("Dravo: copied to clipboard"), 1u);
    return "clipboard";
  }
  if (typed) {
    EXPECT_EQ(file_text(view), kSpoken);
    EXPECT_EQ(notices.count("Dravo: delivery failed"), 0u);
  } else {
    EXPECT_NE(notices.text().find(kMoved), std::string::npos)
        << "notices: " << notices.text() << "\nthe dictation's log:\n"
        << file_text(run.log).substr(before) << "\nthe text views saw:\n"
        << file_text(run.root / "view.log") << "\nthe focus moved at "
        << std::chrono::duration_cast<std::chrono::microseconds>(moved.time_since_epoch()).count() << " us";
    EXPECT_EQ(notices.count("Dravo: delivery failed"), 1u);
  }
  return typed ? "typed" : "refused";
}

// Once the paste keystroke is ready: the focus followed through the accessibility bus,
// and moved 50 ms and 300 ms after a release, then from a window the desktop does not name.
void focus_moves_are_seen(FocusRun& run) {
  // The watch starts on a thread of its own, which may still be opening the bus.
  const auto watch_ready = [&] {
    const std::string log = file_text(run.log);
    for (const char* verdict : {"the focused window is followed through the accessibility bus",
                                "the focused window is not followed", "did not take the window events"})
      if (log.find(verdict) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(testing::wait_for(30s, watch_ready)) << file_text(run.log);
  ASSERT_NE(file_text(run.log).find("the focused window is followed through the accessibility bus"), std::string::npos)
      << file_text(run.log);
  // 50 ms after the release the dictation is rarely delivered yet, but on a loaded machine
  // the move itself may take longer than the transcription.
  const std::string soon = focus_moves_after_the_release(run, 50ms);
  const std::string later = focus_moves_after_the_release(run, 300ms);
  // A window the accessibility bus does not name: KWin names it, and the move to a named
  // one is seen; on GNOME the text stays on the clipboard.
  const std::string unnamed = focus_moves_after_the_release(run, 50ms, false);
  for (const auto& [name, outcome] : {std::pair{"50ms", soon}, {"300ms", later}, {"50ms_unnamed", unnamed}}) {
    EXPECT_TRUE(outcome == "typed" || outcome == "refused" || outcome == "raced" || outcome == "clipboard")
        << name << ": " << outcome;
    ::testing::Test::RecordProperty(std::string("focus_moved_") + name + "_after_the_release", outcome);
  }
  // A move the application saw before its keystroke is refused: at least one of the three
  // moves comes before the transcription ends, even on a loaded machine.
  EXPECT_TRUE(soon == "refused" || later == "refused" || unnamed == "refused")
      << soon << ", " << later << ", " << unnamed;
}

// KWin activates the window of `pid` when the script loaded as `name` runs (as a click on
// it would); its id for `run_activation`, empty when KWin refused it.
std::string load_activation(FocusRun& run, pid_t pid, const std::string& name) {
  const fs::path js = run.root / (name + ".js");
  {
    std::ofstream out(js);
    out << "var cs = workspace.clientList();\nfor (var i = 0; i < cs.length; ++i)\n  if (cs[i].pid == " << pid
        << ") workspace.activeClient = cs[i];\n";
  }
  const std::string loaded = testing::command_output(
      "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.loadScript '" +
      js.string() + "' " + name);
  const size_t open = loaded.find('(');
  if (open == std::string::npos || std::atoi(loaded.c_str() + open + 1) < 0) return "";
  return std::to_string(std::atoi(loaded.c_str() + open + 1));
}
void run_activation(const std::string& id) {
  EXPECT_EQ(std::system(("gdbus call --session --dest org.kde.KWin --object-path /" + id +
                         " --method org.kde.kwin.Script.run >/dev/null")
                            .c_str()),
            0);
}
void unload_activation(const std::string& name) {
  testing::command_output(
      "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.unloadScript " +
      name);
}

// Two text views off the accessibility bus, as most Qt, Chromium and Electron windows
// are: nothing but the compositor can tell them apart. A dictation into the first whose
// focus goes to the second `after` after the release types nothing into the second. On
// KDE, KWin names both: the move is refused as any other (or the text reached the first
// view before the move). On GNOME nothing names them: the text is left on the clipboard
// and the user is told, moved or not. The focus moves as the desktop lets a test move
// it: KWin activates the second view (as a click does); on GNOME the first closes and
// mutter gives the focus to the one below. Returns "typed", "refused", "clipboard" or "raced".
std::string focus_moves_between_unnamed_windows(FocusRun& run, std::chrono::milliseconds after) {
  const size_t n = run.clients.size();
  const fs::path second_log = run.root / ("second-view-" + std::to_string(n) + ".log");
  const fs::path second = run.start_text_view(false, second_log);
  if (!run.view_focused(second)) return "the second view never had the focus: " + file_text(second_log);
  const fs::path first = run.start_text_view(false);
  if (!run.view_focused(first)) return "the first view never had the focus: " + file_text(run.root / "view.log");
  // Keys typed while the first view mapped may have gone to the second.
  const std::string second_before = file_text(second);
  const bool kde = on_desktop("KDE");
  // KWin's script that activates the second view, loaded now and run at the move.
  std::string script_id;
  if (kde && (script_id = load_activation(run, run.clients[n], "dravo-test-activate-" + std::to_string(n))).empty())
    return "KWin did not load the test's script";
  testing::NoticeWatch notices(run.root / ("notices-" + std::to_string(n) + ".txt"));
  const size_t before = file_text(run.log).size(), view_log_before = file_text(second_log).size();
  if (!run.dictate()) return "no recording: " + file_text(run.log);
  std::this_thread::sleep_for(after);
  if (kde) {
    run_activation(script_id);
  } else {
    ::kill(run.clients[n + 1], SIGTERM);
  }
  // The second view (the first started) logs its focus as it comes.
  if (!testing::wait_for(10s,
                         [&] { return file_text(second_log).find("focus-in", view_log_before) != std::string::npos; }))
    return "the second view never took the focus: " + file_text(second_log);
  const auto moved = std::chrono::system_clock::now();
  if (auto ended = await_the_outcome(run, before, first, notices); !ended.empty()) return ended;
  if (kde) unload_activation("dravo-test-activate-" + std::to_string(n));
  if (file_text(second) != second_before) {
    const auto sent = logged_at(file_text(run.log), before, "the focus is where the dictation ended");
    EXPECT_TRUE(sent && *sent < moved) << "a keystroke sent after the move reached the other window";
    return "raced";
  }
  if (!file_text(first).empty()) {
    EXPECT_EQ(file_text(first), kSpoken);
    return "typed";
  }
  const std::string seen = notices.text();
  if (seen.find(kUntold) != std::string::npos) {
    EXPECT_EQ(notices.count("Dravo: copied to clipboard"), 1u) << seen;
    return "clipboard";
  }
  EXPECT_NE(seen.find(kMoved), std::string::npos) << "notices: " << seen << "\nthe dictation's log:\n"
                                                  << file_text(run.log).substr(before);
  EXPECT_EQ(notices.count("Dravo: delivery failed"), 1u);
  return "refused";
}

// KDE Plasma: the remote-control portal sends keys without a dialog.
TEST(KdePlasmaDesktopFocus, AFocusMovedJustAfterTheReleaseTypesNothing) {
  if (!on_desktop("KDE")) GTEST_SKIP() << "needs scripts/with-services --kde and the Silero model";
  FocusRun run("dravo-kde-focus");
  ASSERT_TRUE(run.other->ok() && run.xwayland);
  ASSERT_TRUE(run.started()) << file_text(run.log);
  ASSERT_TRUE(run.keystroke_ready()) << file_text(run.log);
  focus_moves_are_seen(run);
  run.stop();
}

// GNOME: the user first allows remote control in the desktop's dialog, from the keyboard
// (the switch "Allow remote interaction" on, then Share).
TEST(GnomeDesktopFocus, AFocusMovedJustAfterTheReleaseTypesNothing) {
  if (!on_desktop("GNOME")) GTEST_SKIP() << "needs scripts/with-services --gnome and the Silero model";
  FocusRun run("dravo-gnome-focus");
  ASSERT_TRUE(run.other->ok() && run.xwayland);
  ASSERT_TRUE(run.started()) << file_text(run.log);
  ASSERT_NO_FATAL_FAILURE(testing::allow_remote_control([&](KeySym key) { run.tap(key); }, run.log));
  ASSERT_TRUE(run.keystroke_ready()) << file_text(run.log);
  focus_moves_are_seen(run);
  run.stop();
}

// The application started on KDE, its keystroke ready and KWin's script reporting.
void start_following_kwin(FocusRun& run) {
  ASSERT_TRUE(run.started()) << file_text(run.log);
  ASSERT_TRUE(run.keystroke_ready()) << file_text(run.log);
  ASSERT_TRUE(testing::wait_for(30s, [&] {
    return file_text(run.log).find("KWin reports the focused window") != std::string::npos;
  })) << file_text(run.log);
}

// Two dictations into one text view on the accessibility bus: the second goes after a
// space, as the field itself tells what is before its cursor (KWin numbers the window).
TEST(KdePlasmaDesktopFocus, ASecondDictationIntoAFieldGoesAfterASpace) {
  if (!on_desktop("KDE")) GTEST_SKIP() << "needs scripts/with-services --kde and the Silero model";
  FocusRun run("dravo-kde-seam");
  ASSERT_NO_FATAL_FAILURE(start_following_kwin(run));
  const fs::path view = run.start_text_view(true);
  ASSERT_TRUE(run.view_focused(view)) << file_text(run.root / "view.log");
  testing::NoticeWatch notices(run.root / "notices.txt");
  for (const std::string expected : {std::string(kSpoken), std::string(kSpoken) + " " + kSpoken}) {
    const size_t before = file_text(run.log).size();
    ASSERT_TRUE(run.dictate()) << file_text(run.log);
    ASSERT_EQ(await_the_outcome(run, before, view, notices), "");
    EXPECT_TRUE(testing::wait_for(10s, [&] { return file_text(view) == expected; }))
        << file_text(view) << "\nnotices: " << notices.text() << "\n"
        << file_text(run.log).substr(before);
  }
  run.stop();
}

// Two windows nobody but the compositor names, the focus moved 50 and 300 ms after the
// release: the second window never gets the text.
void moves_between_unnamed_windows_type_nothing(FocusRun& run, const std::vector<std::string>& allowed) {
  for (const auto& [name, after] : {std::pair{"50ms", 50ms}, {"300ms", 300ms}}) {
    const std::string outcome = focus_moves_between_unnamed_windows(run, after);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), outcome), allowed.end()) << name << ": " << outcome;
    ::testing::Test::RecordProperty(std::string("unnamed_focus_moved_") + name + "_after_the_release", outcome);
  }
}

TEST(KdePlasmaDesktopFocus, AFocusMovedBetweenWindowsOffTheAccessibilityBusTypesNothing) {
  if (!on_desktop("KDE")) GTEST_SKIP() << "needs scripts/with-services --kde and the Silero model";
  FocusRun run("dravo-kde-unnamed-focus");
  ASSERT_NO_FATAL_FAILURE(start_following_kwin(run));
  moves_between_unnamed_windows_type_nothing(run, {"typed", "refused", "raced"});
  run.stop();
  // The application's script left KWin with it.
  EXPECT_NE(testing::command_output("gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
                                    "org.kde.kwin.Scripting.isScriptLoaded dravo-focus"),
            "")
      << "KWin did not answer";
  EXPECT_EQ(testing::command_output("gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
                                    "org.kde.kwin.Scripting.isScriptLoaded dravo-focus"),
            "(false,)\n");
}

TEST(GnomeDesktopFocus, ADictationIntoAWindowOffTheAccessibilityBusStaysOnTheClipboard) {
  if (!on_desktop("GNOME")) GTEST_SKIP() << "needs scripts/with-services --gnome and the Silero model";
  FocusRun run("dravo-gnome-unnamed-focus");
  ASSERT_TRUE(run.started()) << file_text(run.log);
  ASSERT_NO_FATAL_FAILURE(testing::allow_remote_control([&](KeySym key) { run.tap(key); }, run.log));
  ASSERT_TRUE(run.keystroke_ready()) << file_text(run.log);
  moves_between_unnamed_windows_type_nothing(run, {"clipboard"});
  run.stop();
}

// A native terminal nobody names (foot: off the accessibility bus, and GNOME's compositor
// tells no window class) with the focus: the dictation stays on the clipboard, and the
// terminal never gets a Ctrl+V, which it takes as the character ^V. Its shell reads raw
// bytes, so a ^V would show. What it read is returned.
std::string dictation_into_a_terminal(FocusRun& run) {
  const fs::path got = run.root / "terminal.txt";
  run.clients.push_back(run.spawn({"foot", "-e", "sh", "-c", "stty raw -echo; exec cat >'" + got.string() + "'"},
                                  run.root / "foot.log", true));
  // The terminal has the focus once a key typed on the seat arrives in it.
  EXPECT_TRUE(testing::wait_for(30s, [&] {
    run.tap(XK_x);
    return testing::wait_for(1s, [&] { return !file_text(got).empty(); });
  })) << file_text(run.root / "foot.log");
  const std::string typed_before = file_text(got);
  testing::NoticeWatch notices(run.root / "terminal-notices.txt");
  const size_t before = file_text(run.log).size();
  EXPECT_TRUE(run.dictate()) << file_text(run.log);
  EXPECT_TRUE(testing::wait_for(60s, [&] {
    return file_text(run.log).find("dictation_complete", before) != std::string::npos;
  })) << file_text(run.log);
  testing::wait_for(10s, [&] {
    return file_text(got).find(kSpoken) != std::string::npos ||
           notices.text().find("this desktop cannot tell which window has the focus") != std::string::npos;
  });
  const std::string read = file_text(got).substr(typed_before.size());
  EXPECT_EQ(read.find('\x16'), std::string::npos) << "the terminal got ^V";
  return read;
}

TEST(GnomeDesktopFocus, ATerminalNobodyNamesGetsNoCtrlV) {
  if (!on_desktop("GNOME")) GTEST_SKIP() << "needs scripts/with-services --gnome and the Silero model";
  FocusRun run("dravo-gnome-terminal");
  ASSERT_TRUE(run.started()) << file_text(run.log);
  ASSERT_NO_FATAL_FAILURE(testing::allow_remote_control([&](KeySym key) { run.tap(key); }, run.log));
  ASSERT_TRUE(run.keystroke_ready()) << file_text(run.log);
  EXPECT_EQ(dictation_into_a_terminal(run), "");
  run.stop();
}

}  // namespace
}  // namespace dravo::app
