// dravo-app's windows as a user meets them, on a private desktop (Xvfb with openbox):
// the saved frame coming back and being saved on close, the single running copy,
// launch at login and the exit on SIGTERM. Window facts are read with Xlib.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/window_state.h"

// X11 last: its macros clash with ours.
#define DRAVO_X11_FACTS
#include "app/testing/app_process_test_support.h"

#include <X11/Xutil.h>

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::App;
using testing::Home;
using testing::ProcessEntry;
using testing::processes;
using testing::read_file;
using testing::wait_until;

// The desktop as openbox manages it, seen through Xlib.
class Desktop {
 public:
  Desktop() : dpy_(XOpenDisplay(nullptr)) {}
  ~Desktop() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  std::vector<unsigned long> property(Window w, const char* name, Atom type) {
    return testing::window_property(dpy_, w, name, type);
  }
  std::optional<Window> main_window(pid_t pid) { return testing::main_window_of(dpy_, pid); }
  struct Frame {
    int x, y, width, height;
    bool operator==(const Frame&) const = default;
  };
  // The frame's top-left corner and the client's size.
  Frame frame(Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    auto extents = property(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    const int left = extents.size() == 4 ? int(extents[0]) : 0;
    const int top = extents.size() == 4 ? int(extents[2]) : 0;
    return Frame{x - left, y - top, a.width, a.height};
  }
  void client_message(Window w, const char* type, std::vector<long> data) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, type, False);
    ev.xclient.format = 32;
    for (size_t i = 0; i < data.size() && i < 5; ++i) ev.xclient.data.l[i] = data[i];
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy_);
  }
  void close(Window w) { client_message(w, "_NET_CLOSE_WINDOW", {CurrentTime, 2}); }
  void move(Window w, int x, int y) {
    // Gravity north-west from a pager: the frame's corner goes to (x, y).
    client_message(w, "_NET_MOVERESIZE_WINDOW", {long(NorthWestGravity | (1 << 8) | (1 << 9) | (2 << 12)), x, y});
  }
  void minimize(Window w) {
    XIconifyWindow(dpy_, w, DefaultScreen(dpy_));
    XFlush(dpy_);
  }
  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }

 private:
  Display* dpy_;
};

class AppWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    ASSERT_TRUE(desktop_.ok());
  }
  Window shown_main(App& app) {
    std::optional<Window> w;
    EXPECT_TRUE(wait_until(30s, [&] { return (w = desktop_.main_window(app.pid())).has_value(); })) << app.log();
    return w.value_or(0);
  }
  Desktop desktop_;
};

TEST_F(AppWindows, TheSavedFrameComesBackAndAMoveIsSavedOnClose) {
  Home home;
  std::ofstream(home.window_state) << R"({"frame":{"x":200,"y":80,"width":1000,"height":640},"maximized":false})";
  App app(home, {});
  const Window main = shown_main(app);
  ASSERT_NE(main, 0u);
  EXPECT_TRUE(wait_until(5s,
                         [&] {
                           return desktop_.frame(main) == (Desktop::Frame{200, 80, 1000, 640});
                         }))
      << desktop_.frame(main).x << "," << desktop_.frame(main).y;

  desktop_.move(main, 260, 120);
  ASSERT_TRUE(wait_until(5s, [&] { return desktop_.frame(main).x == 260 && desktop_.frame(main).y == 120; }));
  desktop_.close(main);
  ASSERT_TRUE(wait_until(10s, [&] { return app.log().find("the main window was closed") != std::string::npos; }))
      << app.log();
  EXPECT_TRUE(wait_until(5s, [&] { return !desktop_.viewable(main); })) << "closing hides the window";
  EXPECT_EQ(shell::read_saved(home.window_state), (shell::Saved{{260, 120, 1000, 640}, false}));
  EXPECT_EQ(app.stop(), 0);
}

TEST_F(AppWindows, ClosingWhileMinimisedLeavesTheFileAsItWas) {
  Home home;
  const std::string saved = R"({"frame":{"x":200,"y":80,"width":1000,"height":640},"maximized":false})";
  std::ofstream(home.window_state) << saved;
  App app(home, {});
  const Window main = shown_main(app);
  ASSERT_NE(main, 0u);
  desktop_.move(main, 300, 150);
  ASSERT_TRUE(wait_until(5s, [&] { return desktop_.frame(main).x == 300; }));
  desktop_.minimize(main);
  ASSERT_TRUE(wait_until(5s, [&] { return !desktop_.viewable(main); }));
  desktop_.close(main);
  ASSERT_TRUE(wait_until(10s, [&] { return app.log().find("the main window was closed") != std::string::npos; }))
      << app.log();
  EXPECT_EQ(read_file(home.window_state), saved);
  EXPECT_EQ(app.stop(), 0);
  EXPECT_EQ(read_file(home.window_state), saved) << "the exit saves no minimised frame either";
}

TEST_F(AppWindows, SigtermRunsTheExitOrderAndExitsZero) {
  Home home;
  App app(home, {});
  const Window main = shown_main(app);
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(app.started()) << app.log();
  EXPECT_FALSE(fs::exists(home.window_state));
  const Desktop::Frame on_screen = desktop_.frame(main);
  EXPECT_EQ(app.stop(), 0) << app.log();
  const std::string log = app.log();
  const size_t shutting = log.find("shutting down on the exit event");
  const size_t stopped = log.find("dravo-app stopped");
  EXPECT_NE(shutting, std::string::npos) << log;
  EXPECT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(shutting, stopped);
  EXPECT_EQ(shell::read_saved(home.window_state),
            (shell::Saved{{double(on_screen.x), double(on_screen.y), 1180, 760}, false}))
      << read_file(home.window_state);
}

// The web processes `parent` started (each page has one of its own).
int web_processes_of(pid_t parent) {
  int n = 0;
  for (const ProcessEntry& p : processes())
    if (p.ppid == parent && p.name.rfind("WebKitWebProces", 0) == 0) ++n;
  return n;
}

// Whether the log says the page of window `label` loaded.
bool page_loaded(const std::string& log, const std::string& label) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("page loaded") != std::string::npos && line.find('"' + label + '"') != std::string::npos) return true;
  return false;
}

TEST_F(AppWindows, ASecondLaunchShowsTheFirstCopysHiddenWindow) {
  Home home;
  App first(home, {"--background"});
  ASSERT_TRUE(first.started()) << first.log();
  EXPECT_FALSE(desktop_.main_window(first.pid())) << "a background start after setup stays hidden";
  // Hidden, the main window has no page: only the overlay's is made at start.
  ASSERT_TRUE(wait_until(30s, [&] { return page_loaded(first.log(), "overlay"); })) << first.log();
  EXPECT_FALSE(page_loaded(first.log(), "main")) << first.log();
  EXPECT_EQ(web_processes_of(first.pid()), 1);

  // The second copy hands over and exits; how fast is the start-up benchmark's business.
  App second(home, {});
  const std::optional<int> code = second.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << "the second copy is still running: " << second.log();
  EXPECT_EQ(*code, 0) << second.log();
  EXPECT_NE(shown_main(first), 0u) << first.log();
  // Its page is made and loaded when it is first shown.
  EXPECT_TRUE(wait_until(30s, [&] { return page_loaded(first.log(), "main"); })) << first.log();
  EXPECT_EQ(web_processes_of(first.pid()), 2);
  EXPECT_EQ(first.stop(), 0);
}

TEST_F(AppWindows, LaunchAtLoginFollowsTheSetting) {
  Home home(false);
  // The copy to register lives in a folder with a space in its name.
  const fs::path folder = home.root / "Dravo Apps";
  fs::create_directories(folder);
  const fs::path built = fs::path(DRAVO_BINARY_DIR) / "app";
  fs::copy_file(built / "dravo-app", folder / "dravo-app");
  // The program loads its application module and runtime files from its own folder.
  for (const char* beside : {"dravo-application.so", "libonnxruntime.so.1", "llama-runtime"})
    if (fs::exists(built / beside)) fs::create_symlink(built / beside, folder / beside);
  {
    App app(home, {}, (folder / "dravo-app").string());
    ASSERT_TRUE(app.started()) << app.log();
    EXPECT_TRUE(wait_until(5s, [&] { return fs::exists(home.autostart); }));
    EXPECT_NE(read_file(home.autostart).find("\nExec=\"" + (folder / "dravo-app").string() + "\" --background\n"),
              std::string::npos)
        << read_file(home.autostart);
    EXPECT_EQ(app.stop(), 0);
  }
  // Setup finished, the entry removed by the user: it stays removed.
  home.settings(true);
  fs::remove(home.autostart);
  App again(home, {});
  ASSERT_TRUE(again.started()) << again.log();
  EXPECT_EQ(again.stop(), 0);
  EXPECT_FALSE(fs::exists(home.autostart));
}

}  // namespace
}  // namespace dravo::app
