// The wlroots paste on a real compositor (headless sway): the text lands in a native
// GTK window (Ctrl+V) and in foot (a terminal, known by its app id: Ctrl+Shift+V), the
// earlier clipboard is back afterwards as another client reads it, the concealed
// marker is offered, and a focus that moved gets nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "core/pipeline_runner/delivery/wayland/headless_sway_test_support.h"
#include "core/pipeline_runner/delivery/wayland/linux_wayland.h"

namespace dravo::pipeline_runner::wayland {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessSway;
using testing::slurp;
using testing::wait_until;

constexpr const char* kDictated = "dictated words, with a comma";

struct Desk {
  fs::path root;
  std::unique_ptr<HeadlessSway> sway;
  std::unique_ptr<testing::TestKeyboard> users_keyboard;  // the seat has a keyboard, as a desktop does
  explicit Desk(const std::string& name) : root(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
    fs::create_directories(root);
    sway = std::make_unique<HeadlessSway>(root, "");
    if (sway->ok()) users_keyboard = std::make_unique<testing::TestKeyboard>(*sway);
  }
  ~Desk() {
    users_keyboard.reset();
    sway.reset();
    fs::remove_all(root);
  }
  // A shell command run as a client of the compositor; its standard output.
  std::string run(const std::string& command) {
    std::string env;
    for (const std::string& e : sway->client_env({})) env += "'" + e + "' ";
    std::string out;
    if (FILE* pipe = ::popen(("env -i " + env + command + " 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
      ::pclose(pipe);
    }
    return out;
  }
  // Opens a target window that writes what it receives to `out`; true once it has the focus.
  bool open_target(bool terminal, const fs::path& out) {
    const std::string app_id = terminal ? "foot" : "dravo-paste-target";
    if (terminal)
      sway->start_client({"foot", "sh", "-c", "stty -icanon -echo; exec cat > '" + out.string() + "'"}, "foot.log");
    else sway->start_client({DRAVO_WAYLAND_PASTE_TARGET, out.string()}, "target.log");
    return wait_until(10s, [&] { return sway->focused_app_id() == app_id; }) &&
           (terminal || wait_until(10s, [&] {
              return fs::exists(out) || slurp(root / "target.log").find("ready") != std::string::npos;
            }));
  }
  std::string display_path() const { return (sway->runtime_dir() / sway->display()).string(); }
};

bool skip() { return !std::getenv("DRAVO_TEST_SERVICES") || !testing::sway_available(); }

TEST(WlrootsPaste, NativeWindowsGetTheTextAndTheEarlierClipboardComesBack) {
  if (skip()) GTEST_SKIP() << "needs sway and scripts/with-services";
  struct Case {
    const char* name;
    bool terminal;
    const char* earlier_type;  // null: an empty clipboard
    const char* earlier;
  };
  const Case cases[] = {
      {"GTK window, earlier rich text", false, "text/html", "<b>kept</b>"},
      {"GTK window, empty clipboard", false, nullptr, ""},
      {"foot, earlier plain text", true, "text/plain;charset=utf-8", "kept plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk("dravo-wlr-paste");
    ASSERT_TRUE(desk.sway->ok()) << desk.sway->log();
    const fs::path out = desk.root / "received.txt";
    ASSERT_TRUE(desk.open_target(c.terminal, out)) << desk.sway->swaymsg("-t get_tree");
    if (c.earlier_type) desk.run(std::string("wl-copy -t '") + c.earlier_type + "' '" + c.earlier + "'");
    else desk.run("wl-copy --clear");
    // Every type the earlier owner offers, with its content, as another client reads it.
    auto clipboard_now = [&] {
      std::string all;
      std::istringstream types(desk.run("wl-paste -l"));
      for (std::string type; std::getline(types, type);)
        all += type + "=" + desk.run("wl-paste -n -t '" + type + "'") + "\n";
      return all;
    };
    const std::string before = clipboard_now();
    auto desktop = open_wlr_desktop(desk.display_path().c_str());
    ASSERT_TRUE(desktop) << desktop.error();
    ASSERT_TRUE(desktop->offers.data_control && desktop->offers.virtual_keyboard && desktop->offers.toplevels);
    EXPECT_EQ(desktop->keyboard->focus()->klass, c.terminal ? "foot" : "dravo-paste-target");
    SystemTextInjector injector(desktop->clipboard, desktop->keyboard);
    const InjectionOutcome outcome = injector.inject(kDictated, PasteCombo::Standard);
    EXPECT_EQ(outcome, (InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}}));
    EXPECT_TRUE(wait_until(5s, [&] { return slurp(out) == kDictated; })) << slurp(out);
    EXPECT_EQ(clipboard_now(), before);
    // Again into the same window: the run's keyboard stays, so nothing is lost.
    EXPECT_EQ(injector.inject(" again", PasteCombo::Standard),
              (InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}}));
    EXPECT_TRUE(wait_until(5s, [&] { return slurp(out) == std::string(kDictated) + " again"; })) << slurp(out);
    EXPECT_EQ(clipboard_now(), before);
    if (c.earlier_type)
      EXPECT_NE(before.find(std::string(c.earlier_type) + "=" + c.earlier + "\n"), std::string::npos) << before;
    else EXPECT_EQ(before, "");
  }
}

// While the dictation is on the clipboard it is offered as text, marked concealed; a
// reader's request is counted, and another client's copy is a change.
TEST(WlrootsPaste, TheClipboardOffersTheMarkerAndCountsReads) {
  if (skip()) GTEST_SKIP() << "needs sway and scripts/with-services";
  Desk desk("dravo-wlr-clipboard");
  ASSERT_TRUE(desk.sway->ok()) << desk.sway->log();
  auto desktop = open_wlr_desktop(desk.display_path().c_str());
  ASSERT_TRUE(desktop) << desktop.error();
  Clipboard& clipboard = *desktop->clipboard;
  EXPECT_EQ(clipboard.snapshot(Selection::Clipboard), PasteboardSnapshot(std::vector<PasteboardItem>{}));
  const ClipboardWrite written = clipboard.write_text(Selection::Clipboard, kDictated);
  EXPECT_TRUE(written.text_written && written.marker_written);
  const uint64_t count = clipboard.change_count(Selection::Clipboard);
  const std::string types = desk.run("wl-paste -l");
  for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "x-kde-passwordManagerHint"})
    EXPECT_NE(types.find(std::string(type) + "\n"), std::string::npos) << type << " in " << types;
  const uint64_t reads = clipboard.requests_answered(Selection::Clipboard);
  EXPECT_EQ(desk.run("wl-paste -n -t x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(desk.run("wl-paste -n"), kDictated);
  EXPECT_EQ(clipboard.requests_answered(Selection::Clipboard), reads + 2);
  EXPECT_EQ(clipboard.change_count(Selection::Clipboard), count);
  desk.run("wl-copy 'from another client'");
  EXPECT_GT(clipboard.change_count(Selection::Clipboard), count);
  // Another client's content, read back whole.
  const PasteboardSnapshot other = clipboard.snapshot(Selection::Clipboard);
  ASSERT_TRUE(other && other->size() == 1u);
  for (const PasteboardEntry& entry : other->front()) EXPECT_EQ(entry.bytes, "from another client") << entry.type;
}

// The window dictated into lost the focus before the paste: nothing is typed and the
// clipboard keeps what it held.
TEST(WlrootsPaste, AMovedFocusGetsNothing) {
  if (skip()) GTEST_SKIP() << "needs sway and scripts/with-services";
  Desk desk("dravo-wlr-focus");
  ASSERT_TRUE(desk.sway->ok()) << desk.sway->log();
  const fs::path out = desk.root / "received.txt";
  ASSERT_TRUE(desk.open_target(false, out));
  desk.run("wl-copy 'kept'");
  auto desktop = open_wlr_desktop(desk.display_path().c_str());
  ASSERT_TRUE(desktop) << desktop.error();
  SystemTextInjector injector(desktop->clipboard, desktop->keyboard);
  const std::optional<uint64_t> focused = injector.focused_window();
  ASSERT_TRUE(focused);
  DeliveryProgress progress;
  progress.focus_at_release = *focused + 1;  // a window opened after it
  EXPECT_EQ(injector.inject_with_progress(kDictated, PasteCombo::Standard, progress),
            (InjectionOutcome{InjectionOutcome::Failed{std::string(kFocusMovedReason)}}));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(slurp(out), "");
  EXPECT_EQ(desk.run("wl-paste -n"), "kept");
}

}  // namespace
}  // namespace dravo::pipeline_runner::wayland
