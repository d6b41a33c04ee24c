// dravo-app on the real desktops of scripts/with-services --kde and --gnome: the
// compositor nested in the Xvfb (keys pressed there through XTest are the seat's own
// keyboard), the real portal frontend and the desktop's backend on the private bus, and
// a native Wayland window (a GTK text view) holding the focus. Each test shows what the
// desktop answered Dravo's portal requests and what Dravo tells the user, and where the
// desktop lets it, the dictation typed into the window.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/testing/notice_watch_test_support.h"
#include "app/testing/page_driver_test_support.h"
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

constexpr const char* kSpoken = "the quick brown foxes";

// The application as a Wayland desktop starts it: XWayland for DISPLAY, the compositor's
// socket, the desktop's name. The window dictated into is a native Wayland one (a GTK
// text view) or an X window on the desktop's XWayland.
struct DesktopRun : testing::DictationRun {
  std::vector<pid_t> clients;
  Display* keyboard = XOpenDisplay(nullptr);                      // the Xvfb the compositor reads its keys from
  std::unique_ptr<pipeline_runner::testing::X11Client> x_window;  // an XWayland window
  Display* xwayland = nullptr;                                    // where the test asks which window has the focus

  explicit DesktopRun(const std::string& name) : DictationRun(name, R"("cleanup_mode": "off",)") {
    extra_env = testing::wayland_desktop_env();
  }
  ~DesktopRun() {
    stop();
    for (pid_t& pid : clients) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    x_window.reset();
    if (xwayland) XCloseDisplay(xwayland);
    if (keyboard) XCloseDisplay(keyboard);
  }
  // An X window on the desktop's XWayland, mapped and focused; what it is pasted is read
  // back as from the test's own X windows.
  void start_x_window() {
    const std::string display = env_or("DISPLAY"), xauthority = env_or("XAUTHORITY");
    ::setenv("DISPLAY", env_or("DRAVO_TEST_XWAYLAND_DISPLAY").c_str(), 1);
    ::setenv("XAUTHORITY", env_or("DRAVO_TEST_XWAYLAND_XAUTHORITY").c_str(), 1);
    x_window = std::make_unique<pipeline_runner::testing::X11Client>(true);
    xwayland = XOpenDisplay(nullptr);
    ::setenv("DISPLAY", display.c_str(), 1);
    xauthority.empty() ? ::unsetenv("XAUTHORITY") : ::setenv("XAUTHORITY", xauthority.c_str(), 1);
  }
  // Whether the X window has the keyboard focus (the compositor gives XWayland's focus to
  // it only while XWayland has the seat's).
  bool x_window_focused() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(xwayland, &focus, &revert);
    return focus == x_window->window();
  }
  // A key held or let go on the seat's keyboard.
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, sym), down ? True : False, CurrentTime);
    XFlush(keyboard);
  }
  bool x_display = true;  // whether the desktop's XWayland is there for the application
  std::vector<std::string> app_env() const {
    std::vector<std::string> env = testing::desktop_app_env(root, extra_env);
    if (!x_display)
      std::erase_if(env,
                    [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0 || e.rfind("XAUTHORITY=", 0) == 0; });
    return env;
  }
  // Runs `argv` with the application's environment (GTK on Wayland if `wayland_gtk`); its pid.
  pid_t spawn(const std::vector<std::string>& argv, const fs::path& out_log, bool wayland_gtk = false) {
    std::vector<std::string> env = app_env();
    std::erase_if(env, [](const std::string& e) { return e.rfind("GDK_BACKEND=", 0) == 0; });
    if (wayland_gtk) env.push_back("GDK_BACKEND=wayland");
    return testing::spawn_with_env(argv, std::move(env), out_log);
  }
  // The GTK text view; it writes what it is typed to the file returned.
  fs::path start_text_view() {
    const fs::path out = root / "view.txt";
    clients.push_back(
        spawn({std::string(DRAVO_BINARY_DIR) + "/core/pipeline_runner/delivery/wayland/dravo_wayland_paste_target",
               out.string()},
              root / "view.log", true));
    return out;
  }
  // A key pressed and released on the seat's keyboard.
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  // A client of the compositor run through the shell; its output.
  std::string client(const std::string& command) {
    std::string env;
    for (const std::string& e : app_env()) env += "'" + e + "' ";
    return testing::command_output("env " + env + command + " 2>/dev/null");
  }
  // `dravo-app --ptt VERB`, as a key the desktop binds to the command runs it.
  void ptt(const char* verb) {
    const pid_t pid = spawn({std::string(DRAVO_BINARY_DIR) + "/app/dravo-app", "--ptt", verb}, root / "ptt.log");
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file_text(root / "ptt.log");
  }
  bool started() {
    std::vector<std::string> argv{std::string(DRAVO_BINARY_DIR) + "/app/dravo-app"};
    if (background) argv.push_back("--background");
    pid = spawn(argv, log);
    return testing::wait_for(30s, [&] { return file_text(log).find("hotkey driver running") != std::string::npos; });
  }
  // `--ptt press` and `--ptt release` around speech, or `start` and `stop` when given;
  // waits for the dictation's record.
  void dictate(const std::function<void()>& start = {}, const std::function<void()>& stop = {}) {
    const fs::path speech = root / "speech.wav";
    ASSERT_EQ(
        std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()),
        0);
    const size_t before = file_text(log).size();
    start ? start() : ptt("press");
    ASSERT_TRUE(testing::wait_for_recording()) << file_text(log);
    ASSERT_EQ(testing::play_into_microphone(speech), 0);
    std::this_thread::sleep_for(400ms);
    stop ? stop() : ptt("release");
    ASSERT_TRUE(testing::wait_for(60s, [&] {
      return file_text(log).find("dictation_complete", before) != std::string::npos;
    })) << file_text(log);
  }
};

// What System Settings' "Add Command" leaves: a desktop file running `command` and
// KWin's shortcut service holding `key` (Qt's code; Ctrl+Alt+D unless given) for it (its
// "service action" component).
bool bind_kde_command(const std::string& command, int32_t key = 0x04000000 | 0x08000000 | 0x44) {
  const fs::path apps = fs::path(env_or("XDG_DATA_HOME")) / "applications";
  fs::create_directories(apps);
  std::ofstream(apps / "dravo-ptt-toggle.desktop") << "[Desktop Entry]\nType=Application\n"
                                                   << "Name=Dravo: toggle dictation\n"
                                                   << "Exec=" << command << "\nNoDisplay=true\n";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const char* action[] = {"dravo-ptt-toggle.desktop", "_launch", "Dravo: toggle dictation", "Dravo: toggle dictation",
                          nullptr};
  auto call = [&](const char* method, GVariant* args) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
                                              method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  };
  const int32_t keys[] = {key};
  const bool ok = call("doRegister", g_variant_new("(^as)", action)) &&
                  call("setShortcut", g_variant_new("(^as@aiu)", action,
                                                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys, 1, 4), 2u));
  g_object_unref(bus);
  return ok;
}

// Sets the hold key in the run's settings file before it starts.
void use_hold_key(testing::DictationRun& run, config::HoldToTalkKey key) {
  auto loaded = config::load_or_default(run.data / "config.json");
  loaded.config.hold_to_talk_key = key;
  ASSERT_TRUE(config::save(run.data / "config.json", loaded.config, loaded.newer_config));
}

// The keys KDE's shortcut service holds for an action of Dravo's component ("dravo"), read
// here on the test's own: it checks the application's reading of the same list.
std::vector<int32_t> kde_keys_of(const std::string& action) {
  std::vector<int32_t> out;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return out;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.kde.kglobalaccel", "/component/dravo", "org.kde.kglobalaccel.Component", "allShortcutInfos", nullptr,
      G_VARIANT_TYPE("(a(ssssssaiai))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) {
    GVariantIter* it = nullptr;
    g_variant_get(r, "(a(ssssssaiai))", &it);
    const char* name = nullptr;
    GVariantIter* keys = nullptr;
    while (g_variant_iter_next(it, "(&s&s&s&s&s&saiai)", &name, nullptr, nullptr, nullptr, nullptr, nullptr, &keys,
                               nullptr)) {
      int32_t key = 0;
      while (g_variant_iter_next(keys, "i", &key))
        if (name == action && key != 0) out.push_back(key);
      g_variant_iter_free(keys);
    }
    g_variant_iter_free(it);
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return out;
}

// A native Wayland text view with the keyboard focus (a key typed on the seat arrives in it).
fs::path focused_text_view(DesktopRun& run) {
  const fs::path view = run.start_text_view();
  EXPECT_TRUE(testing::wait_for(30s, [&] {
    run.tap(XK_x);
    return testing::wait_for(1s, [&] { return !file_text(view).empty(); });
  })) << file_text(run.root / "view.log");
  run.tap(XK_BackSpace);
  EXPECT_TRUE(testing::wait_for(10s, [&] { return file_text(view).empty(); }));
  return view;
}

// The first line of `text` holding `what`.
std::string line_with(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return {};
  const size_t start = text.rfind('\n', at);
  const size_t end = text.find('\n', at);
  return text.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start - 1);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// KDE Plasma 5.27: the portal binds the shortcuts passed in CreateSession's options, and
// the hold key asks for its own key. Numpad Enter, as the nested KWin takes Right Ctrl
// as its grab key. The desktop's answer names the key, kglobalaccel holds it, and a hold
// longer than the key repeat's delay (whose Deactivated+Activated pairs come 0 ms apart)
// is one dictation, typed into the native Wayland window through remote control.
TEST(KdePlasmaDesktop, TheHoldKeyIsBoundWithARealKeyAndALongHoldIsOneDictation) {
  if (!on_desktop("KDE")) GTEST_SKIP() << "needs scripts/with-services --kde and the Silero model";
  DesktopRun run("dravo-kde-hold");
  use_hold_key(run, config::HoldToTalkKey::NumpadEnter);
  const fs::path view = focused_text_view(run);
  ASSERT_TRUE(run.started()) << file_text(run.log);
  const std::string log = file_text(run.log);
  // The desktop's words for the key it gave.
  const std::string bound = line_with(log, "\"hold:numpad_enter\"");
  EXPECT_NE(bound.find("the desktop bound a shortcut"), std::string::npos) << log;
  EXPECT_NE(bound.find("\"Numpad Enter\""), std::string::npos) << bound;
  EXPECT_EQ(log.find("the desktop gave a shortcut no key"), std::string::npos) << log;
  EXPECT_EQ(kde_keys_of("hold:numpad_enter"), (std::vector<int32_t>{0x01000005}));  // Qt's Key_Enter
  EXPECT_FALSE(kde_keys_of("cancel").empty());
  EXPECT_EQ(log.find("did not bind the dictation keys"), std::string::npos) << log;
  ASSERT_TRUE(testing::paste_keystroke_ready(run.log)) << file_text(run.log);

  const size_t before = file_text(run.log).size();
  run.dictate([&] { run.key(XK_KP_Enter, true); },
              [&] {
                // Past the key repeat's delay (0.66 s) already: speech plus 0.4 s.
                std::this_thread::sleep_for(700ms);
                run.key(XK_KP_Enter, false);
              });
  EXPECT_TRUE(testing::wait_for(10s, [&] { return file_text(view) == kSpoken; })) << file_text(view) << "\n"
                                                                                  << file_text(run.log);
  const std::string after = file_text(run.log).substr(before);
  EXPECT_EQ(count_of(after, "hold-to-talk trigger edge"), 2u) << after;  // one press, one release
  // The key repeat's pairs came within the hold and kept it one.
  EXPECT_NE(line_with(after, "the desktop's key repeat went on within one hold"), "") << after;
  EXPECT_EQ(count_of(after, "dictation_complete\",\"trace_id"), 1u) << after;
  run.stop();
  EXPECT_EQ(run.last_trace().outcome, pipeline_runner::DictationOutcome::Pasted);
}

// The cancel shortcut (Shift + Super + Backspace, bound for good: Escape is never taken)
// during a hold closes the microphone within 0.3 s, and neither the release nor anything
// later types a word.
TEST(KdePlasmaDesktop, TheCancelShortcutClosesTheMicrophoneAndNothingIsTyped) {
  if (!on_desktop("KDE")) GTEST_SKIP() << "needs scripts/with-services --kde and the Silero model";
  DesktopRun run("dravo-kde-cancel");
  use_hold_key(run, config::HoldToTalkKey::NumpadEnter);
  const fs::path view = focused_text_view(run);
  ASSERT_TRUE(run.started()) << file_text(run.log);
  ASSERT_FALSE(kde_keys_of("cancel").empty()) << file_text(run.log);
  const fs::path speech = run.root / "speech.wav";
  ASSERT_EQ(
      std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()), 0);
  const size_t before = file_text(run.log).size();
  run.key(XK_KP_Enter, true);
  ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
  ASSERT_EQ(testing::play_into_microphone(speech), 0);
  run.key(XK_Shift_L, true);
  run.key(XK_Super_L, true);
  run.tap(XK_BackSpace);
  const auto pressed = std::chrono::steady_clock::now();
  run.key(XK_Super_L, false);
  run.key(XK_Shift_L, false);
  ASSERT_TRUE(testing::wait_for(5s, [] { return testing::client_source_outputs().empty(); })) << file_text(run.log);
  const auto closed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  EXPECT_LT(closed.count(), 300) << file_text(run.log);
  run.key(XK_KP_Enter, false);
  EXPECT_TRUE(testing::wait_for(10s, [&] {
    return file_text(run.log).find("cancel shortcut pressed") != std::string::npos;
  })) << file_text(run.log);
  // The capture is dropped there: nothing of it reaches the pipeline, so no record and no text.
  ASSERT_TRUE(testing::wait_for(10s, [&] {
    return file_text(run.log).find("capture cancelled by user", before) != std::string::npos;
  })) << file_text(run.log);
  EXPECT_EQ(file_text(view), "") << file_text(run.log);
  EXPECT_EQ(file_text(run.log).find("dictation_complete", before), std::string::npos) << file_text(run.log);
}

// Right Ctrl, the default hold key, is bound on KDE as Numpad Enter: KDE's trigger for
// Right Ctrl would be Ctrl on either side, which a slow Ctrl+A holds as long as a short
// dictation. Such a chord opens no microphone and makes no record, and Ctrl+A still
// reaches the window.
TEST(KdePlasmaDesktop, ASlowCtrlShortcutOpensNoMicrophone) {
  if (!on_desktop("KDE")) GTEST_SKIP() << "needs scripts/with-services --kde and the Silero model";
  DesktopRun run("dravo-kde-modifier");
  const fs::path view = focused_text_view(run);
  ASSERT_TRUE(run.started()) << file_text(run.log);
  EXPECT_EQ(kde_keys_of("hold:numpad_enter"), (std::vector<int32_t>{0x01000005}));  // Qt's Key_Enter
  EXPECT_EQ(kde_keys_of("hold:right_ctrl"), std::vector<int32_t>{});
  // Named by its real name, as the Keys page shows it.
  const std::string bound = line_with(file_text(run.log), "\"hold:numpad_enter\"");
  EXPECT_NE(bound.find("\"Numpad Enter\""), std::string::npos) << bound;
  run.tap(XK_a);
  run.tap(XK_b);
  ASSERT_TRUE(testing::wait_for(10s, [&] { return file_text(view) == "ab"; })) << file_text(view);
  const size_t before = file_text(run.log).size();
  run.key(XK_Control_L, true);
  std::this_thread::sleep_for(400ms);  // longer than a short hold
  run.tap(XK_a);                       // select all
  run.key(XK_Control_L, false);
  run.tap(XK_c);  // replaces the selection
  EXPECT_TRUE(testing::wait_for(10s, [&] { return file_text(view) == "c"; })) << file_text(view);
  EXPECT_TRUE(testing::client_source_outputs().empty());
  const std::string after = file_text(run.log).substr(before);
  EXPECT_EQ(after.find("hold-to-talk trigger edge"), std::string::npos) << after;
  EXPECT_EQ(after.find("dictation_complete"), std::string::npos) << after;
}

// A key another program holds in KDE's shortcut service (here Meta+Shift+Space, the
// dictation shortcut, taken by a command bound in KDE's own way): the portal's answer still
// names the trigger, but kglobalaccel gives Dravo's action no key. Dravo counts it as not
// bound, and a start in the background says so in one desktop notice.
TEST(KdePlasmaDesktop, AShortcutAnotherProgramHoldsIsToldNotCountedAsBound) {
  if (!on_desktop("KDE")) GTEST_SKIP() << "needs scripts/with-services --kde and the Silero model";
  DesktopRun run("dravo-kde-taken");
  use_hold_key(run, config::HoldToTalkKey::NumpadEnter);
  constexpr int32_t kMetaShiftSpace = 0x10000000 | 0x02000000 | 0x20;  // Qt's modifier bits and Key_Space
  ASSERT_TRUE(bind_kde_command("true", kMetaShiftSpace));
  testing::NoticeWatch notices(run.root / "notices.txt");
  ASSERT_TRUE(run.started()) << file_text(run.log);
  EXPECT_TRUE(kde_keys_of("chord:shift+super+Space").empty());
  EXPECT_FALSE(kde_keys_of("hold:numpad_enter").empty());
  const std::string log = file_text(run.log);
  EXPECT_NE(line_with(log, "the desktop gave a shortcut no key").find("chord:shift+super+Space"), std::string::npos)
      << log;
  EXPECT_TRUE(testing::wait_for(10s, [&] {
    return notices.text().find("The desktop gave no key to Dictate: hold to talk, or press to start and stop") !=
           std::string::npos;
  })) << notices.text();
  EXPECT_EQ(notices.count("Dravo: no dictation key"), 1u) << notices.text();
}

// A changed shortcut on KDE: its backend binds only at CreateSession, so the new
// re-paste shortcut is bound on a new session with the whole list; kglobalaccel then
// holds its key beside the others, and the hold still works on the new session.
TEST(KdePlasmaDesktop, AChangedShortcutIsBoundOnANewSession) {
  if (!on_desktop("KDE")) GTEST_SKIP() << "needs scripts/with-services --kde and the Silero model";
  DesktopRun run("dravo-kde-rebind");
  use_hold_key(run, config::HoldToTalkKey::NumpadEnter);
  const fs::path socket = run.root / "page.sock";
  for (auto& e : testing::page_driver_env(socket)) run.extra_env.push_back(e);
  run.background = false;
  ASSERT_TRUE(run.started()) << file_text(run.log);
  testing::PageDriver page(socket);
  ASSERT_TRUE(page.connect()) << file_text(run.log);
  const auto set = page.call("set_repaste_shortcut", R"({"shortcut": "control+alt+KeyP"})");
  ASSERT_TRUE(set.ok) << set.value << file_text(run.log);
  EXPECT_EQ(kde_keys_of("chord:control+alt+KeyP"), (std::vector<int32_t>{0x04000000 | 0x08000000 | 0x50}));
  EXPECT_FALSE(kde_keys_of("hold:numpad_enter").empty());
  const size_t before = file_text(run.log).size();
  run.key(XK_KP_Enter, true);
  EXPECT_TRUE(testing::wait_for_recording()) << file_text(run.log);
  run.key(XK_KP_Enter, false);
  EXPECT_TRUE(testing::wait_for(10s, [&] {
    return count_of(file_text(run.log).substr(before), "hold-to-talk trigger edge") == 2;
  })) << file_text(run.log).substr(before);
}

// KDE Plasma 5.27 with the portal frontend 1.16: a key bound in KDE's own way to the
// command `dravo-app --ptt toggle` (the advice when the desktop gives Dravo no key) starts
// and stops the dictation; the remote-control portal starts a keyboard session without a
// dialog, and the paste keystroke it sends lands in the focused Wayland window; the
// earlier clipboard is back afterwards.
TEST(KdePlasmaDesktop, TheDesktopsOwnKeyForTheCommandDictatesThroughRemoteControl) {
  if (!on_desktop("KDE")) GTEST_SKIP() << "needs scripts/with-services --kde and the Silero model";
  DesktopRun run("dravo-kde");
  use_hold_key(run, config::HoldToTalkKey::NumpadEnter);
  const fs::path view = focused_text_view(run);
  ASSERT_TRUE(run.started()) << file_text(run.log);
  const std::string log = file_text(run.log);
  EXPECT_NE(log.find(R"("GlobalShortcuts/1 RemoteDesktop/1")"), std::string::npos) << log;
  ASSERT_TRUE(testing::paste_keystroke_ready(run.log)) << file_text(run.log);

  ASSERT_TRUE(bind_kde_command(std::string(DRAVO_BINARY_DIR) + "/app/dravo-app --ptt toggle"));
  run.client("wl-copy 'the clipboard from before'");
  const auto ctrl_alt_d = [&] {
    const KeyCode ctrl = XKeysymToKeycode(run.keyboard, XK_Control_L), alt = XKeysymToKeycode(run.keyboard, XK_Alt_L);
    XTestFakeKeyEvent(run.keyboard, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(run.keyboard, alt, True, CurrentTime);
    run.tap(XK_d);
    XTestFakeKeyEvent(run.keyboard, alt, False, CurrentTime);
    XTestFakeKeyEvent(run.keyboard, ctrl, False, CurrentTime);
    XFlush(run.keyboard);
  };
  run.dictate(ctrl_alt_d, ctrl_alt_d);
  EXPECT_TRUE(testing::wait_for(10s, [&] { return file_text(view) == kSpoken; })) << file_text(view) << "\n"
                                                                                  << file_text(run.log);
  EXPECT_TRUE(testing::wait_for(10s, [&] { return run.client("wl-paste -n") == "the clipboard from before"; }))
      << run.client("wl-paste -n");
  run.stop();
  EXPECT_EQ(run.last_trace().outcome, pipeline_runner::DictationOutcome::Pasted);
}

// GNOME 43 with the portal frontend 1.16: no shortcut portal, so the keys are the X
// display's (in XWayland's windows) and the desktop's bindings of `dravo-app --ptt`; the
// paste keystroke goes through the remote-control portal, whose dialog asks the user
// first ("Allow remote interaction", then Share). While it waits, a dictation is left on
// the clipboard and the notice says what to do.
TEST(GnomeDesktop, AWaitingRemoteControlDialogIsNamedInTheNotice) {
  if (!on_desktop("GNOME")) GTEST_SKIP() << "needs scripts/with-services --gnome and the Silero model";
  DesktopRun run("dravo-gnome");
  ASSERT_TRUE(run.started()) << file_text(run.log);
  const std::string log = file_text(run.log);
  EXPECT_NE(log.find(R"("RemoteDesktop/1")"), std::string::npos) << log;
  EXPECT_NE(log.find("hold-to-talk tap created and enabled"), std::string::npos) << log;
  testing::NoticeWatch notices(run.root / "notices.txt");
  run.dictate();
  EXPECT_TRUE(testing::wait_for(
      10s,
      [&] {
        return notices.text().find(
                   "the desktop has not yet answered Dravo's remote-control request; allow remote control "
                   "when the desktop asks") != std::string::npos;
      }))
      << notices.text() << "\n"
      << file_text(run.log);
  EXPECT_EQ(notices.count("Dravo: copied to clipboard"), 1u);
  run.stop();
}

// Home's keys line as the page shows it, once the page has drawn it.
std::string home_keys_line(testing::PageDriver& page) {
  std::string text;
  testing::wait_for(30s, [&] {
    const auto got = page.run("const e = document.querySelector('.keys-sentence'); return e ? e.textContent : '';");
    text = got.ok ? got.value : "";
    return text.size() > 2;
  });
  return text;
}

// The sentence of the attention item of `kind`, or "".
std::string attention_sentence(testing::PageDriver& page, const std::string& kind) {
  const auto items = page.call("get_attention_items");
  if (!items.ok) return {};
  const json::Value list = items.json();
  if (!list.as_array()) return {};
  for (const auto& item : *list.as_array()) {
    const json::Value* k = item.find("kind");
    const json::Value* sentence = item.find("sentence");
    if (k && k->as_string() && *k->as_string() == kind && sentence && sentence->as_string())
      return *sentence->as_string();
  }
  return {};
}

// GNOME without XWayland: no X clipboard for the portal's keystroke to paste from, so no
// delivery can work this session. The attention list says so from the start, before
// anyone speaks, in words that say what happens; Home names no key, only the custom
// shortcuts that work here.
TEST(GnomeDesktop, WithoutXWaylandNoDeliveryIsToldAtStart) {
  if (!on_desktop("GNOME")) GTEST_SKIP() << "needs scripts/with-services --gnome and the Silero model";
  DesktopRun run("dravo-gnome-wayland-only");
  run.x_display = false;
  const fs::path socket = run.root / "page.sock";
  for (auto& e : testing::page_driver_env(socket)) run.extra_env.push_back(e);
  run.background = false;  // the main page is made when its window first shows
  ASSERT_TRUE(run.started()) << file_text(run.log);
  testing::PageDriver page(socket);
  ASSERT_TRUE(page.connect()) << file_text(run.log);
  EXPECT_EQ(attention_sentence(page, "accessibility_off"),
            "Dictated text can't reach any window this session: without XWayland this desktop gives Dravo neither the "
            "paste nor the clipboard.");
  EXPECT_NE(file_text(run.log).find("dictated text cannot be pasted this session"), std::string::npos)
      << file_text(run.log);
  EXPECT_EQ(home_keys_line(page),
            "\"For every window, add custom shortcuts in GNOME's keyboard settings that run dravo-app --ptt toggle "
            "(start and stop dictation) and dravo-app --ptt cancel (cancel it).\"");
  run.stop();
}

// GNOME with XWayland: the hold key reaches X11 windows only, and Home says so with the
// custom shortcuts that work everywhere; no shortcut the desktop never bound is named.
TEST(GnomeDesktop, HomeSaysTheHoldKeyReachesX11WindowsOnly) {
  if (!on_desktop("GNOME")) GTEST_SKIP() << "needs scripts/with-services --gnome and the Silero model";
  DesktopRun run("dravo-gnome-home");
  const fs::path socket = run.root / "page.sock";
  for (auto& e : testing::page_driver_env(socket)) run.extra_env.push_back(e);
  run.background = false;
  ASSERT_TRUE(run.started()) << file_text(run.log);
  testing::PageDriver page(socket);
  ASSERT_TRUE(page.connect()) << file_text(run.log);
  EXPECT_EQ(home_keys_line(page),
            "\"Hold Right Ctrl to dictate in X11 windows. Right Ctrl reaches X11 windows only. For every window, add "
            "custom shortcuts in GNOME's keyboard settings that run dravo-app --ptt toggle (start and stop dictation) "
            "and dravo-app --ptt cancel (cancel it).\"");
  run.stop();
}

// GNOME's cancel route: a custom shortcut running `dravo-app --ptt cancel` during a
// dictation its toggle started closes the microphone within 0.3 s, and nothing is made of
// the cancelled dictation.
TEST(GnomeDesktop, TheCancelCommandClosesTheMicrophoneAndNothingIsDelivered) {
  if (!on_desktop("GNOME")) GTEST_SKIP() << "needs scripts/with-services --gnome and the Silero model";
  DesktopRun run("dravo-gnome-cancel");
  ASSERT_TRUE(run.started()) << file_text(run.log);
  const fs::path speech = run.root / "speech.wav";
  ASSERT_EQ(
      std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()), 0);
  const size_t before = file_text(run.log).size();
  run.ptt("toggle");
  ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
  ASSERT_EQ(testing::play_into_microphone(speech), 0);
  run.ptt("cancel");
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::wait_for(5s, [] { return testing::client_source_outputs().empty(); })) << file_text(run.log);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count(),
            300);
  // The capture is dropped there: nothing of it reaches the pipeline, so no record.
  ASSERT_TRUE(testing::wait_for(10s, [&] {
    return file_text(run.log).find("capture cancelled by user", before) != std::string::npos;
  })) << file_text(run.log);
  EXPECT_EQ(file_text(run.log).find("dictation_complete", before), std::string::npos) << file_text(run.log);
  run.stop();
}

// GNOME with XWayland: the user answers the desktop's dialog from the keyboard (the
// switch "Allow remote interaction" on, then Share), the hold key is held in an XWayland
// window over speech, and the paste keystroke through the portal brings the text there.
TEST(GnomeDesktop, OnceRemoteControlIsAllowedTheXWaylandHoldKeyDictatesIntoTheWindow) {
  if (!on_desktop("GNOME")) GTEST_SKIP() << "needs scripts/with-services --gnome and the Silero model";
  DesktopRun run("dravo-gnome-xwayland");
  run.start_x_window();
  ASSERT_TRUE(run.x_window->ok() && run.xwayland);
  ASSERT_TRUE(testing::wait_for(30s, [&] { return run.x_window_focused(); }));
  ASSERT_TRUE(run.started()) << file_text(run.log);
  ASSERT_NO_FATAL_FAILURE(testing::allow_remote_control([&](KeySym key) { run.tap(key); }, run.log));
  ASSERT_TRUE(testing::paste_keystroke_ready(run.log)) << file_text(run.log);
  ASSERT_TRUE(testing::wait_for(30s, [&] { return run.x_window_focused(); }));
  run.x_window->clear_pasted();
  run.dictate([&] { run.key(XK_Control_R, true); },
              [&] {
                // The overlay leaves the focus where it was.
                EXPECT_TRUE(run.x_window_focused());
                run.key(XK_Control_R, false);
              });
  EXPECT_TRUE(testing::wait_for(10s, [&] { return run.x_window->pasted().count("UTF8_STRING") > 0; }))
      << file_text(run.log);
  const auto pasted = run.x_window->pasted();
  EXPECT_EQ(pasted.count("UTF8_STRING") ? pasted.at("UTF8_STRING") : "", kSpoken) << file_text(run.log);
  run.stop();
  EXPECT_EQ(run.last_trace().outcome, pipeline_runner::DictationOutcome::Pasted);
}

}  // namespace
}  // namespace dravo::app
