// Delivery against a real X server: a focused test window that reads the clipboard
// on Ctrl+V the way an application does (at once, late, or never), a real xterm, and
// the clipboard-manager stand-in of tools/ taking the content over at exit.
#include "core/base/process_test_support.h"
#include "core/pipeline_runner/delivery/x11/linux_x11.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

// X11 last: its Status macro would clash with ours (the client header undefines it).
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "core/pipeline_runner/delivery/x11/x11_test_client.h"

namespace dravo::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using Client = testing::X11Client;

// The clipboard as a third client sees it: every target with its bytes.
std::map<std::string, std::string> clipboard_now() {
  auto reader = open_x11_clipboard();
  EXPECT_TRUE(reader.has_value());
  std::map<std::string, std::string> out;
  if (!reader) return out;
  auto snapshot = (*reader)->snapshot(Selection::Clipboard);
  EXPECT_TRUE(snapshot.has_value());
  if (snapshot && !snapshot->empty())
    for (auto& entry : snapshot->front()) out[entry.type] = entry.bytes;
  return out;
}

struct X11Delivery : ::testing::Test {
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-services";
    auto clipboard = open_x11_clipboard();
    ASSERT_TRUE(clipboard.has_value()) << clipboard.error();
    injector = std::make_unique<SystemTextInjector>(*clipboard, x11_paste_keyboard());
  }
  std::unique_ptr<SystemTextInjector> injector;
};

const std::map<std::string, std::string> kOld{{"UTF8_STRING", "OLD"}, {"text/html", "<b>OLD</b>"}};
const InjectionOutcome kAsked{InjectionOutcome::Pasted{PasteCheck::TargetAsked}};

template <typename F>
bool wait_until(std::chrono::milliseconds limit, F done) {
  return test_support::wait_until(limit, std::move(done), 20ms);
}

Window owner_of(Display* d, const char* selection) { return XGetSelectionOwner(d, XInternAtom(d, selection, False)); }

// A child program, ended with SIGTERM.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Child() { stop(); }
  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The first window down the tree whose WM_CLASS instance is `instance`.
Window find_by_class(Display* d, Window w, const std::string& instance) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    const bool match = hint.res_name && instance == hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = None;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && found == None; ++i) found = find_by_class(d, children[i], instance);
    if (children) XFree(children);
  }
  return found;
}

TEST_F(X11Delivery, PastesIntoTheFocusedWindowAndRestoresBothTargets) {
  Client owner(false), target(true);
  ASSERT_TRUE(owner.ok() && target.ok());
  owner.own(kOld);
  EXPECT_EQ(injector->inject("hello", PasteCombo::Standard),
            InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
  // The window read the text, and the concealed marker was offered with it.
  EXPECT_EQ(target.pasted(),
            (std::map<std::string, std::string>{{"UTF8_STRING", "hello"}, {"x-kde-passwordManagerHint", "secret"}}));
  EXPECT_EQ(clipboard_now(), kOld);
}

TEST_F(X11Delivery, ANewerWriteWithinTheWaitIsKept) {
  Client owner(false), target(true);
  ASSERT_TRUE(owner.ok() && target.ok());
  owner.own(kOld);
  target.own_after_paste({{"UTF8_STRING", "NEW"}});
  EXPECT_EQ(injector->inject("hello", PasteCombo::Standard),
            InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
  EXPECT_EQ(target.pasted().at("UTF8_STRING"), "hello");
  EXPECT_EQ(clipboard_now(), (std::map<std::string, std::string>{{"UTF8_STRING", "NEW"}}));
}

TEST_F(X11Delivery, AnEmptyClipboardIsEmptyAgainAndTheTerminalComboKeysComeInOrder) {
  Client target(true);
  ASSERT_TRUE(target.ok());
  // A connection of the test's own: the client's belongs to its event thread.
  std::unique_ptr<Display, int (*)(Display*)> probe(XOpenDisplay(nullptr), XCloseDisplay);
  Display* d = probe.get();
  ASSERT_EQ(XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)), static_cast<Window>(None));
  EXPECT_EQ(injector->inject("hi there", PasteCombo::Terminal),
            InjectionOutcome{InjectionOutcome::Pasted{PasteCheck::TargetAsked}});
  EXPECT_EQ(target.pasted().at("UTF8_STRING"), "hi there");
  const unsigned ctrl = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L),
                 v = XKeysymToKeycode(d, XK_v);
  EXPECT_EQ(target.keys(), (std::vector<std::pair<unsigned, bool>>{
                               {ctrl, true}, {shift, true}, {v, true}, {v, false}, {shift, false}, {ctrl, false}}));
  EXPECT_EQ(XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)), static_cast<Window>(None));
}

// A slow window, or one that asks what the clipboard offers first and reads the text
// later, still gets the dictation; the earlier content comes back only after the read.
TEST_F(X11Delivery, ASlowWindowReadsTheDictationAndTheOldContentComesBack) {
  struct Case {
    std::chrono::milliseconds delay;
    bool targets_first;
  };
  for (const Case c : {Case{400ms, false}, Case{1500ms, false}, Case{120ms, true}, Case{200ms, true}, Case{400ms, true},
                       Case{1000ms, true}}) {
    SCOPED_TRACE(::testing::Message() << c.delay.count() << (c.targets_first ? " ms after the types" : " ms"));
    Client owner(false), target(true);
    ASSERT_TRUE(owner.ok() && target.ok());
    owner.own(kOld);
    target.set_asks_targets_first(c.targets_first);
    target.set_read_delay(c.delay);
    EXPECT_EQ(injector->inject("hello", PasteCombo::Standard), kAsked);
    EXPECT_EQ(target.pasted().count("TARGETS"), c.targets_first ? 1u : 0u);
    EXPECT_EQ(target.pasted().at("UTF8_STRING"), "hello");
    EXPECT_EQ(clipboard_now(), kOld);
  }
}

// A window that owns no paste handler, or only asks what the clipboard offers, pasted
// nothing: the dictation stays on the clipboard, where a reader far later than the
// wait still finds it.
TEST_F(X11Delivery, AWindowThatNeverReadsLeavesTheDictationOnTheClipboard) {
  for (const bool asks_targets : {false, true}) {
    SCOPED_TRACE(asks_targets ? "asks for the types only" : "asks nothing");
    Client owner(false), target(true);
    ASSERT_TRUE(owner.ok() && target.ok());
    owner.own(kOld);
    target.set_read_delay(std::nullopt);
    target.set_asks_targets_first(asks_targets);
    EXPECT_EQ(injector->inject("hello", PasteCombo::Standard),
              (InjectionOutcome{InjectionOutcome::ClipboardFallback{ClipboardFallbackCause::PasteKeystrokeFailed,
                                                                    std::string(kNeverAskedReason)}}));
    EXPECT_EQ(target.pasted().count("UTF8_STRING"), 0u);
    EXPECT_EQ(target.pasted().count("TARGETS"), asks_targets ? 1u : 0u);
    const auto now = clipboard_now();
    EXPECT_EQ(now.at("UTF8_STRING"), "hello");
    EXPECT_EQ(now.at("x-kde-passwordManagerHint"), "secret");
  }
}

TEST_F(X11Delivery, AFocusChangeAfterTheReleaseSendsNoKeystroke) {
  Client owner(false), dictated_into(true);
  ASSERT_TRUE(owner.ok() && dictated_into.ok());
  owner.own(kOld);
  DeliveryProgress progress;
  progress.focus_at_release = injector->focused_window();
  ASSERT_EQ(progress.focus_at_release, dictated_into.window());
  Client prompt(true);  // a window that takes the focus before the paste
  ASSERT_TRUE(prompt.ok());
  EXPECT_EQ(injector->inject_with_progress("secret words", PasteCombo::Standard, progress),
            InjectionOutcome{InjectionOutcome::Failed{std::string(kFocusMovedReason)}});
  EXPECT_FALSE(progress.clipboard_written.load());
  EXPECT_TRUE(prompt.keys().empty());
  EXPECT_TRUE(dictated_into.keys().empty());
  EXPECT_EQ(clipboard_now(), kOld);
}

// A compositor that bridges the X clipboard to windows of its own, slow to take a new
// content up: it asks for the types `delay` after the owner changed (then, as a desktop
// that keeps its own copy does, reads the text, or not), and notes whether a key had
// reached the focused window by then. Such a key would have pasted the old content.
class SlowBridge {
 public:
  // `owner`: the clipboard's owner before the delivery's write.
  SlowBridge(Window owner, Client& watched, std::chrono::milliseconds delay, bool reads)
      : watched_(watched), thread_([this, owner, delay, reads] { run(owner, delay, reads); }) {}
  ~SlowBridge() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool asked() const { return asked_; }
  bool key_came_first() const { return key_came_first_; }

 private:
  void run(Window before, std::chrono::milliseconds delay, bool reads) {
    std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
    Display* d = dpy.get();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    if (!wait_until(5s, [&] { return XGetSelectionOwner(d, clipboard) != before; })) return;
    std::this_thread::sleep_for(delay);  // the compositor is busy elsewhere
    key_came_first_ = !watched_.keys().empty();
    for (const char* target : {"TARGETS", "UTF8_STRING"}) {
      if (std::string(target) != "TARGETS" && !reads) break;
      XConvertSelection(d, clipboard, XInternAtom(d, target, False), XInternAtom(d, "BRIDGED", False), w, CurrentTime);
      XFlush(d);
      XEvent ev;
      wait_until(2s, [&] { return XCheckTypedWindowEvent(d, w, SelectionNotify, &ev); });
    }
    asked_ = true;
  }
  Client& watched_;
  std::atomic<bool> asked_{false}, key_came_first_{false};
  std::thread thread_;
};

TEST_F(X11Delivery, TheKeystrokeWaitsForTheCompositorToTakeTheContentUp) {
  for (const bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "the compositor reads the text" : "it asks for the types only");
    auto clipboard = open_x11_clipboard();
    ASSERT_TRUE(clipboard.has_value()) << clipboard.error();
    SystemTextInjector bridged(*clipboard, x11_paste_keyboard(), RequestWait{}, BridgeWait{});
    Client owner(false), target(true);
    ASSERT_TRUE(owner.ok() && target.ok());
    owner.own(kOld);
    SlowBridge bridge(owner.window(), target, 400ms, reads);
    EXPECT_EQ(bridged.inject("hello", PasteCombo::Standard), kAsked);
    bridge.join();
    EXPECT_TRUE(bridge.asked());
    EXPECT_FALSE(bridge.key_came_first());
    EXPECT_FALSE(target.keys().empty());
    EXPECT_EQ(target.pasted().at("UTF8_STRING"), "hello");
    EXPECT_EQ(clipboard_now(), kOld);
  }
}

TEST_F(X11Delivery, ARealXtermReceivesTheDictatedText) {
  namespace fs = std::filesystem;
  const fs::path out = fs::temp_directory_path() / ("dravo-xterm-" + std::to_string(::getpid()));
  fs::remove(out);
  Client owner(false);
  ASSERT_TRUE(owner.ok());
  owner.own(kOld);
  std::unique_ptr<Display, int (*)(Display*)> probe(XOpenDisplay(nullptr), XCloseDisplay);
  Display* d = probe.get();
  ASSERT_EQ(owner_of(d, "PRIMARY"), static_cast<Window>(None));
  Child xterm({"/usr/bin/xterm", "-geometry", "80x10", "-e", "sh", "-c",
               "IFS= read -r line; printf %s \"$line\" > '" + out.string() + "'"});
  ASSERT_TRUE(xterm.started());
  Window term = None;
  ASSERT_TRUE(wait_until(10s, [&] { return (term = find_by_class(d, DefaultRootWindow(d), "xterm")) != None; }));
  XWindowAttributes attrs{};
  ASSERT_TRUE(wait_until(10s, [&] { return XGetWindowAttributes(d, term, &attrs) && attrs.map_state == IsViewable; }));
  XSetInputFocus(d, term, RevertToParent, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(wait_until(5s, [&] { return injector->focused_window() == term; }));

  EXPECT_EQ(injector->inject("hello from dictation", PasteCombo::Standard), kAsked);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Return), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Return), False, CurrentTime);
  XSync(d, False);
  std::string typed;
  EXPECT_TRUE(wait_until(10s, [&] {
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    typed = text.str();
    return !typed.empty();
  }));
  EXPECT_EQ(typed, "hello from dictation");
  EXPECT_EQ(clipboard_now(), kOld);
  EXPECT_EQ(owner_of(d, "PRIMARY"), static_cast<Window>(None));  // empty before, empty again
  fs::remove(out);
}

TEST(X11ClipboardHandOver, AClipboardManagerKeepsTheContentAfterItsOwnerIsGone) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-services";
  std::unique_ptr<Display, int (*)(Display*)> probe(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(probe, nullptr);
  auto owner = open_x11_clipboard();
  ASSERT_TRUE(owner.has_value()) << owner.error();
  ASSERT_TRUE((*owner)->write_text(Selection::Clipboard, "keep me").text_written);
  // Without a manager there is nobody to hand the content to.
  ASSERT_EQ(owner_of(probe.get(), "CLIPBOARD_MANAGER"), static_cast<Window>(None));
  EXPECT_FALSE((*owner)->hand_over_to_manager(500ms));

  Child manager({DRAVO_CLIPBOARD_MANAGER});
  ASSERT_TRUE(manager.started());
  ASSERT_TRUE(wait_until(5s, [&] { return owner_of(probe.get(), "CLIPBOARD_MANAGER") != None; }));
  EXPECT_TRUE((*owner)->hand_over_to_manager(2000ms));
  owner->reset();  // the owner's connection closes, as at its exit
  // The manager claims the clipboard after confirming the save, so it may not own it yet.
  std::map<std::string, std::string> now;
  EXPECT_TRUE(wait_until(5s, [&] { return (now = clipboard_now())["UTF8_STRING"] == "keep me"; }));
  EXPECT_EQ(now["UTF8_STRING"], "keep me");
  EXPECT_EQ(now["text/plain;charset=utf-8"], "keep me");
}

}  // namespace
}  // namespace dravo::pipeline_runner
