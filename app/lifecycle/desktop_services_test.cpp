// The GTK parts of quitting and the application menu on the real shell (Xvfb with
// openbox): the quit dialog during a meeting, and the main window's accelerators
// pressed with XTest.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/base/application.h"
#include "app/lifecycle/attention_publisher.h"
#include "app/lifecycle/lifecycle_test_fakes.h"
#include "app/lifecycle/linux_desktop.h"
#include "app/lifecycle/menu.h"
#include "app/shell/linux_shell.h"
#include "app/testing/shell_test_support.h"
#include "core/base/child_process.h"
#include "core/base/json.h"

// X11 last: its macros clash with ours.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dravo::app::lifecycle {
namespace {

using namespace std::chrono_literals;
using shell::LinuxShell;

using dravo::app::testing::the_shell;

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
    shell_ = the_shell();
    ASSERT_NE(shell_, nullptr);
    main_ = static_cast<GtkWindow*>(shell_->native_window(shell::kMainLabel));
    ASSERT_NE(main_, nullptr);
    ASSERT_TRUE(shell_->window(shell::kMainLabel)->show());
    ASSERT_TRUE(shell_->window(shell::kMainLabel)->focus());
    ASSERT_TRUE(LinuxShell::pump_until([&] { return gtk_window_has_toplevel_focus(main_) != FALSE; }, 20s));
    ASSERT_TRUE(LinuxShell::pump_until([&] { return shell_->page_loaded(shell::kMainLabel); }, 30s));
  }
  // The shell is shared with the binary's other suites: leave the main window hidden, as found.
  void TearDown() override {
    if (shell_) (void)shell_->window(shell::kMainLabel)->hide();
  }
  // The awaited result of `body` in the main page, as JSON.
  std::string script(const std::string& body) {
    std::optional<std::string> out;
    shell_->call_script(shell::kMainLabel, body, [&](bool, std::string json) { out = std::move(json); });
    EXPECT_TRUE(LinuxShell::pump_until([&] { return out.has_value(); }, 20s)) << body;
    return out.value_or("no answer");
  }
  LinuxShell* shell_ = nullptr;
  GtkWindow* main_ = nullptr;
};

GtkWindow* open_dialog() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

// The labels of the cancelling and the confirming button.
std::vector<std::string> button_labels(GtkWindow* dialog) {
  std::vector<std::string> out;
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    out.emplace_back(button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : "");
  }
  return out;
}

TEST_F(Desktop, TheQuitDialogAsksOverTheMainWindowDuringAMeeting) {
  testing::Journal journal;
  testing::FakeClock clock;
  auto states = std::make_shared<commands::ManagedStates>();
  states->manage<MeetingControl>(std::make_shared<testing::RecordingMeeting>(journal, clock, "01HMDIALOG", 50ms));
  std::optional<int> exit_code;
  QuitEnv env;
  env.states = states;
  env.show_window = [](std::optional<shell::NavTarget>) -> shell::ShellStatus { return {}; };
  env.request_exit = [&](int code) { exit_code = code; };
  env.dialog = gtk_quit_dialog([&]() -> void* { return main_; });
  env.meeting_captures = [] { return uint64_t{0}; };
  env.clock = &clock;
  env.start_thread = [](std::string, std::function<void()> body) -> shell::ShellStatus {
    body();
    return {};
  };

  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    quit_with_confirm(env);
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(LinuxShell::pump_until([&] { return (dialog = open_dialog()) != nullptr; }, 10s));
    EXPECT_STREQ(gtk_window_get_title(dialog), "Dravo");
    EXPECT_EQ(gtk_window_get_transient_for(dialog), main_);
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, "Stop the meeting and quit?");
    g_free(text);
    GtkMessageType type{};
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_INFO);
    EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Keep recording", "Stop and quit"}));

    if (!stop) {
      // A picture of the question for the record, as it looks under openbox.
      LinuxShell::pump_until([] { return false; }, 500ms);
      const std::filesystem::path dir = std::filesystem::path(DRAVO_BINARY_DIR) / "screenshots";
      std::filesystem::create_directories(dir);
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(dialog));
      ChildCommand shot{"/usr/bin/import",
                        {"-window", std::to_string(GDK_WINDOW_XID(gdk)), (dir / "quit-dialog.png").string()}};
      auto ran = run_child(shot);
      EXPECT_TRUE(ran && ran->exited_with(0));
    }
    gtk_dialog_response(GTK_DIALOG(dialog), stop ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    LinuxShell::pump_until([] { return open_dialog() == nullptr; }, 5s);
    if (!stop) {
      EXPECT_FALSE(exit_code);
      EXPECT_TRUE(journal.taken().empty());
    }
  }
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(journal.taken(), (std::vector<std::string>{"meeting.stop(0)", "meeting.wait_sealed(01HMDIALOG, 4000)"}));
}

// Whether `w` is `top` or lies inside it (the focus may sit on a child window).
bool within(Display* dpy, Window w, Window top) {
  while (w != 0 && w != PointerRoot) {
    if (w == top) return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    w = parent;
  }
  return false;
}

TEST_F(Desktop, AcceleratorsOfTheMainWindowReachTheMenuHandler) {
  std::vector<std::string> chosen;
  install_accelerators(main_, [&](std::string_view item) { chosen.emplace_back(item); });
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  auto press = [&](KeySym modifier, KeySym key) {
    const KeyCode mod = modifier ? XKeysymToKeycode(dpy, modifier) : 0;
    const KeyCode code = XKeysymToKeycode(dpy, key);
    if (mod) XTestFakeKeyEvent(dpy, mod, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (mod) XTestFakeKeyEvent(dpy, mod, False, CurrentTime);
    XFlush(dpy);
  };
  // GTK may count the window focused before the window manager has handed it the X
  // input focus back (after another test's dialog): keys sent earlier go elsewhere.
  const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(main_)));
  ASSERT_TRUE(LinuxShell::pump_until(
      [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        return within(dpy, focus, xid);
      },
      10s));
  const std::vector<std::pair<KeySym, KeySym>> keys = {{XK_Control_L, XK_1}, {XK_Control_L, XK_2},
                                                       {XK_Control_L, XK_3}, {XK_Control_L, XK_comma},
                                                       {XK_Control_L, XK_q}, {0, XK_F11}};
  for (size_t i = 0; i < keys.size(); ++i) {
    press(keys[i].first, keys[i].second);
    ASSERT_TRUE(LinuxShell::pump_until([&] { return chosen.size() == i + 1; }, 10s)) << i;
  }
  EXPECT_EQ(chosen, (std::vector<std::string>{"app_view_home", "app_view_dictation", "app_view_meetings",
                                              "app_settings", "app_quit", "toggle_full_screen"}));
}

TEST_F(Desktop, TheAttentionListReachesThePage) {
  // The page puts its own event sink in place of the shell's early queue when its first
  // screen listens, which on a loaded machine comes after the load: a wrapper put around
  // the queue would be dropped with it.
  ASSERT_TRUE(LinuxShell::pump_until(
      [&] {
        return script("return window.__dravo_early === undefined && typeof window.__dravo_event === 'function';") ==
               "true";
      },
      30s));
  // Wraps the page's own event sink, so the test sees exactly what the shell delivers.
  ASSERT_EQ(script("window.__attention = []; if (!window.__attention_sink) { const sink = window.__dravo_event; "
                   "window.__attention_sink = true; window.__dravo_event = (name, payload) => { if (name === "
                   "'attention-changed') window.__attention.push(payload); if (sink) sink(name, payload); }; } "
                   "return true;"),
            "true");
  AttentionFacts facts;
  facts.accessibility_trusted = true;
  facts.no_microphone = true;
  AttentionPublisher publisher{
      AttentionOutlets{[&] { return facts; },
                       [&](std::string payload) { return shell_->emit("attention-changed", std::move(payload)); },
                       [&](std::function<void()> work) { shell_->post_to_main(std::move(work)); },
                       {},
                       [](std::function<void()> work) { work(); }}};
  publisher.publish();
  publisher.publish();  // unchanged: not sent again
  // Compared as the page's own JSON text: the keys in the order they were sent.
  const std::string expected =
      R"([{"kind":"no_microphone","sentence":"No microphone found.","short":"No microphone found.","action":"Devices","actionKind":"navigate","page":"settings_devices","target":null,"notice":true}])";
  const std::string seen = "return window.__attention.map(p => JSON.stringify(p)).join('\\n');";
  EXPECT_TRUE(LinuxShell::pump_until([&] { return script(seen) == json::to_string(expected); }, 10s)) << script(seen);
}

}  // namespace
}  // namespace dravo::app::lifecycle
