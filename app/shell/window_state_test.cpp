/*
 * Checks reading, fitting, restoring and saving of the window record, with real files in a
 * temporary folder and a `FakeShell` in place of a window system. `fit_frame` is tested on plain
 * values, so its expected numbers can be worked out by hand. The restore and save tests set fields
 * or failures on the fake, call the code, and then look at what the fake recorded or at the exact
 * text of the file.
 */
#include "app/shell/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/shell/fake_shell.h"
#include "app/shell/windows.h"

namespace dravo::shell {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path root = fs::temp_directory_path() / ("dravo-window-state-" + std::to_string(::getpid()));
  TempDir() {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempDir() { fs::remove_all(root); }
  fs::path write(const std::string& text, const std::string& name = "window-state.json") const {
    // Opening the stream truncates the file, so cases can reuse one name.
    std::ofstream(root / name, std::ios::binary) << text;
    return root / name;
  }
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReadSaved, KeepsOnlyAWholeUsableRecord) {
  TempDir dir;
  const Saved normal{{200, 80, 1000, 640}, false};
  // Accepted are keys in another order, a plain array in field order, trailing whitespace and an
  // unknown extra key. Refused are a missing or repeated key, a size of 0 or below, a number given
  // as text, text after the value and the byte 0xFF, which is not valid UTF-8.
  struct Case {
    const char* text;
    std::optional<Saved> expected;
  } cases[] = {
      {R"({"frame":{"x":200,"y":80,"width":1000,"height":640},"maximized":false})", normal},
      {R"({"maximized":false,"frame":{"height":640,"width":1000,"y":80,"x":200}})", normal},
      {R"([[200,80,1000,640],false])", normal},
      {"{\"frame\":{\"x\":200,\"y\":80,\"width\":1000,\"height\":640},\"maximized\":false}\n\t ", normal},
      {R"({"frame":{"x":-1500.5,"y":-20,"width":1000,"height":640},"maximized":true,"extra":1})",
       Saved{{-1500.5, -20, 1000, 640}, true}},
      {"", std::nullopt},
      {R"({"frame":{"x":200,"y":80,"width":1000,"height":640}})", std::nullopt},
      {R"({"frame":{"x":1,"y":1,"width":1,"height":1},"frame":{"x":1,"y":1,"width":1,"height":1},"maximized":false})",
       std::nullopt},
      {R"({"frame":{"x":200,"y":80,"width":0,"height":640},"maximized":false})", std::nullopt},
      {R"({"frame":{"x":200,"y":80,"width":1000,"height":-1},"maximized":false})", std::nullopt},
      {R"({"frame":{"x":200,"y":80,"width":1000,"height":640},"maximized":false} x)", std::nullopt},
      {R"({"frame":{"x":"200","y":80,"width":1000,"height":640},"maximized":false})", std::nullopt},
      {"{\"frame\":{\"x\":200,\"y\":80,\"width\":1000,\"height\":640},\"maximized\":false,\"n\":\"\xff\"}",
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_saved(dir.write(c.text)), c.expected) << c.text;
  EXPECT_EQ(read_saved(dir.root / "missing.json"), std::nullopt);
}

TEST(FitFrame, PlacesTheSavedFrameOnTheMonitorsOfNow) {
  const Monitor screen{0, 0, 1280, 800, 1.0};
  const Monitor left{0, 0, 1000, 800, 1.0};
  const Monitor right{1000, 0, 1000, 800, 1.0};
  // "Equal halves": x runs from 500 to 1500, so both monitors hold 500 by 600 and the later one
  // wins; x moves up to 1000. "Mostly on the left one": 700 of the 800 units lie there, so x
  // becomes 1000 - 800 = 200. "Touching": the shared edge has no area, so the frame is centred at
  // (1280 - 400) / 2 = 440 and (800 - 300) / 2 = 250.
  struct Case {
    const char* name;
    Frame saved;
    std::vector<Monitor> monitors;
    Frame expected;
  } cases[] = {
      {"off every monitor: centred", {5000, 5000, 1180, 760}, {screen}, {50, 20, 1180, 760}},
      {"larger than the monitor: cut, at its origin", {100, 100, 2000, 1000}, {screen}, {0, 0, 1280, 800}},
      {"equal halves: the later monitor", {500, 0, 1000, 600}, {left, right}, {1000, 0, 1000, 600}},
      {"mostly on the left one", {300, 100, 800, 600}, {left, right}, {200, 100, 800, 600}},
      {"touching along an edge: centred fallback", {1280, 0, 400, 300}, {screen}, {440, 250, 400, 300}},
      {"a scale-2 monitor in logical points", {0, 0, 1000, 500}, {Monitor{0, 0, 2560, 1600, 2.0}}, {0, 0, 1000, 500}},
  };
  for (const Case& c : cases) {
    // `front()` needs a monitor, so the empty list is tested separately below.
    auto fitted = fit_frame(c.saved, c.monitors, std::nullopt, c.monitors.front());
    ASSERT_TRUE(fitted) << c.name;
    EXPECT_EQ(*fitted, c.expected) << c.name;
  }
  EXPECT_EQ(fit_frame({5000, 5000, 100, 100}, {}, std::nullopt, std::nullopt), std::nullopt);
  // The monitor holding the window comes before the primary one for the fallback.
  EXPECT_EQ(fit_frame({5000, 5000, 100, 100}, {left, right}, right, left), (Frame{1450, 350, 100, 100}));
}

TEST(RestoreMainWindow, AppliesTheFrameAndRecordsThePendingMaximize) {
  TempDir dir;
  struct Case {
    const char* text;
    std::optional<std::pair<double, double>> position, size;
    // `pending` tells whether a wish was registered at all, `maximized` what it said: the first
    // case registers one that is false.
    bool pending;
    bool maximized;
  } cases[] = {
      {R"({"frame":{"x":5000,"y":5000,"width":1180,"height":760},"maximized":false})", std::pair{50.0, 20.0},
       std::pair{1180.0, 760.0}, true, false},
      {R"({"frame":{"x":100,"y":100,"width":2000,"height":1000},"maximized":true})", std::pair{0.0, 0.0},
       std::pair{1280.0, 800.0}, true, true},
      {R"({"frame":{"x":100,"y":100,"width":0,"height":1000},"maximized":true})", std::nullopt, std::nullopt, false,
       false},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    WindowStates states;
    restore_main_window(shell, dir.write(c.text), states);
    EXPECT_EQ(shell.main().logical_position, c.position) << c.text;
    EXPECT_EQ(shell.main().logical_size, c.size) << c.text;
    EXPECT_EQ(states.has_pending_maximize(), c.pending) << c.text;
    // Maximised at the first show only.
    WindowNeighbours n;
    // The first show uses up the pending wish, so the second must not maximise again; the count
    // stays at 1, or at 0 when the flag was false.
    ASSERT_TRUE(show_app_window(shell, states, n, std::nullopt));
    ASSERT_TRUE(show_app_window(shell, states, n, std::nullopt));
    EXPECT_EQ(shell.main().maximize_calls, c.maximized ? 1 : 0) << c.text;
  }
}

TEST(RestoreMainWindow, AFailedMoveLeavesNoPendingMaximize) {
  TempDir dir;
  // "resize" fails after the window has already moved, the other four before or at the move; in
  // none of them may a pending maximise remain.
  for (const char* failing : {"move", "resize", "monitors", "primary", "current_monitor"}) {
    FakeShell shell;
    shell.fail.insert(failing);
    WindowStates states;
    restore_main_window(shell, dir.write(R"({"frame":{"x":1,"y":2,"width":300,"height":200},"maximized":true})"),
                        states);
    EXPECT_FALSE(states.has_pending_maximize()) << failing;
  }
}

TEST(SaveMainWindow, WritesTheNormalFramePrivately) {
  TempDir dir;
  // Neither parent folder exists yet, so the save has to create them.
  const fs::path path = dir.root / "data" / "dravo" / "window-state.json";
  FakeShell shell;
  shell.main().position = {120, 80};
  save_main_window(shell, path);
  // The position is set above; the 1180 by 760 comes from the fake. Whole numbers are written with
  // ".0".
  EXPECT_EQ(read_text(path), R"({"frame":{"x":120.0,"y":80.0,"width":1180.0,"height":760.0},"maximized":false})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Maximised: the frame from before the maximising stays, with the flag.
  shell.main().maximized = true;
  // A different position shows that the frame comes from the earlier record and not from the
  // window.
  shell.main().position = {0, 0};
  save_main_window(shell, path);
  EXPECT_EQ(read_text(path), R"({"frame":{"x":120.0,"y":80.0,"width":1180.0,"height":760.0},"maximized":true})");

  // Minimised or full screen: the file stays as it was.
  for (bool FakeWindow::*flag : {&FakeWindow::minimized, &FakeWindow::fullscreen}) {
    // A fresh fake at (7, 7) would change the file if the early return were missing.
    FakeShell other;
    other.main().position = {7, 7};
    other.main().*flag = true;
    save_main_window(other, path);
    EXPECT_EQ(read_text(path), R"({"frame":{"x":120.0,"y":80.0,"width":1180.0,"height":760.0},"maximized":true})");
  }
}

TEST(SaveMainWindow, MaximisedWithoutAnEarlierFileSavesTheMaximisedFrame) {
  TempDir dir;
  const fs::path path = dir.root / "window-state.json";
  FakeShell shell;
  shell.main().maximized = true;
  // At scale 2 the physical position 200, 100 and size 1180 by 760 halve to 100, 50 and 590 by
  // 380.
  shell.main().scale = 2.0;
  shell.main().position = {200, 100};
  save_main_window(shell, path);
  EXPECT_EQ(read_text(path), R"({"frame":{"x":100.0,"y":50.0,"width":590.0,"height":380.0},"maximized":true})");
}

}  // namespace
}  // namespace dravo::shell
