// dravo-app delivering dictations on a private desktop, as a user meets it: the focus
// moved or the target closed right after the key is released, a window that never
// reads the clipboard, a window that asks what the clipboard offers before reading it,
// two dictations in a row into one window, a text field that tells what is before its
// cursor, and a first start before any dictation model is in use. The notices are read from the
// session bus, the microphone's use from the sound server, the outcomes from the history
// file the application wrote.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/testing/notice_watch_test_support.h"
#include "core/hotkey/driver.h"
#include "core/pipeline_runner/delivery/x11/linux_x11.h"
// Last: it brings the X11 headers.
#include "app/testing/dictation_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Client = pipeline_runner::testing::X11Client;
using testing::file_text;
using testing::command_output;
using testing::client_source_outputs;

constexpr const char* kSpoken = "the quick brown foxes";

// The clipboard's targets as another program reads them (the application must still
// run: X clipboard contents die with their owner).
std::map<std::string, std::string> clipboard_now() {
  std::map<std::string, std::string> out;
  auto reader = pipeline_runner::open_x11_clipboard();
  if (!reader) return out;
  auto snapshot = (*reader)->snapshot(pipeline_runner::Selection::Clipboard);
  if (snapshot && !snapshot->empty())
    for (auto& entry : snapshot->front()) out[entry.type] = entry.bytes;
  return out;
}

class Desktop {
 public:
  Desktop() : dpy_(XOpenDisplay(nullptr)) {}
  ~Desktop() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down ? True : False, CurrentTime);
    XSync(dpy_, False);
  }
  Window focused() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &w, &revert);
    return w;
  }
  // Gives `w` the focus; the server has done it on return.
  void focus(Window w) {
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

struct DeliveryRun : testing::DictationRun {
  DeliveryRun(const std::string& name) : DictationRun(name, R"("cleanup_mode": "off",)") {}

  // Whether the log, past `offset`, has the hold key's release edge.
  bool released_since(size_t offset) {
    const std::string text = file_text(log);
    for (size_t at = text.find("hold-to-talk trigger edge", offset); at != std::string::npos;
         at = text.find("hold-to-talk trigger edge", at + 1)) {
      const size_t end = text.find('\n', at);
      if (text.substr(at, end == std::string::npos ? std::string::npos : end - at).find("\"up\"") != std::string::npos)
        return true;
    }
    return false;
  }
  // Waits for a notice titled `title`; how many were posted once the application stopped.
  size_t notices_once_stopped(testing::NoticeWatch& notices, const std::string& title) {
    EXPECT_TRUE(testing::wait_for(10s, [&] {
      return notices.text().find("string \"" + title + "\"") != std::string::npos;
    })) << file_text(log);
    stop();
    return notices.count(title);
  }

  // Holds Right Ctrl over speech; once the application has taken the release edge,
  // runs `after_release` with the application stopped; then waits for the dictation's
  // record.
  void dictate_then(const std::function<void()>& after_release = {}) {
    const fs::path speech = root / "speech.wav";
    ASSERT_EQ(
        std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()),
        0);
    const size_t before = file_text(log).size();
    Desktop desk;
    desk.key(XK_Control_R, true);
    ASSERT_TRUE(testing::wait_for_recording()) << file_text(log);
    ASSERT_EQ(testing::play_into_microphone(speech), 0);
    std::this_thread::sleep_for(400ms);
    desk.key(XK_Control_R, false);
    if (after_release) {
      // The application records the focus as it takes the release and delivers after its
      // 250 ms tail: `after_release` runs as soon as the release is in its log, and does
      // its part in this process (no program started), well inside the tail however
      // loaded the machine.
      bool released = false;
      for (auto until = std::chrono::steady_clock::now() + 10s; !released && std::chrono::steady_clock::now() < until;
           std::this_thread::sleep_for(2ms))
        released = released_since(before);
      ASSERT_TRUE(released) << file_text(log);
      after_release();
    } else {
      ASSERT_TRUE(testing::wait_for(10s, [&] { return released_since(before); })) << file_text(log);
    }
    ASSERT_TRUE(testing::wait_for(60s, [&] {
      return file_text(log).find("dictation_complete", before) != std::string::npos;
    })) << file_text(log);
  }
};

bool services() { return testing::services_available(); }

bool pasted_anything(Client& window) { return window.pasted().count("UTF8_STRING") > 0; }

// The focus moved to another window right after the release, or the window dictated into
// closed then: the text never reaches the other window; the user is told the delivery
// failed and the text is in the history.
TEST(DictationDeliveryApp, TheFocusAtTheReleaseDecidesWhereTheTextMayGo) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  for (const bool close_target : {false, true}) {
    SCOPED_TRACE(close_target ? "the target closed" : "the focus moved");
    Client other(true);  // focused first; the dictation window takes the focus from it
    ASSERT_TRUE(other.ok());
    DeliveryRun run("dravo-focus-e2e");
    ASSERT_TRUE(run.launch()) << file_text(run.log);
    Desktop desk;
    ASSERT_EQ(desk.focused(), run.window->window());
    testing::NoticeWatch notices(run.root / "notices.txt");
    run.dictate_then([&] {
      if (close_target) {
        run.window.reset();
      } else {
        desk.focus(other.window());
        ASSERT_EQ(desk.focused(), other.window());
      }
    });
    EXPECT_FALSE(pasted_anything(other));
    if (!close_target) {
      EXPECT_FALSE(pasted_anything(*run.window));
    }
    EXPECT_EQ(run.notices_once_stopped(notices, "Dravo: delivery failed"), 1u) << file_text(run.log);
    const auto trace = run.last_trace();
    EXPECT_EQ(trace.outcome, pipeline_runner::DictationOutcome::Failed);
    EXPECT_EQ(trace.failed_stage, std::optional<std::string>("inject"));
  }
}

// A window with no paste handler reads nothing: the dictation stays on the clipboard,
// History records a failed paste and one notice says so. A window that asks for the
// clipboard's types first and reads the text 200 ms later gets the dictation.
TEST(DictationDeliveryApp, AWindowThatNeverReadsLeavesTheDictationOnTheClipboard) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  DeliveryRun run("dravo-unread-e2e");
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  testing::NoticeWatch notices(run.root / "notices.txt");
  run.window->set_read_delay(std::nullopt);
  run.dictate_then();
  EXPECT_FALSE(pasted_anything(*run.window));
  EXPECT_EQ(clipboard_now()["UTF8_STRING"], kSpoken);
  EXPECT_EQ(run.notices_once_stopped(notices, "Dravo: copied to clipboard"), 1u) << file_text(run.log);
  const auto trace = run.last_trace();
  EXPECT_EQ(trace.outcome, pipeline_runner::DictationOutcome::ClipboardFallback);
  EXPECT_EQ(trace.clipboard_fallback_cause, pipeline_runner::ClipboardFallbackCause::PasteKeystrokeFailed);

  ASSERT_TRUE(run.launch()) << file_text(run.log);
  run.window->set_asks_targets_first(true);
  run.window->set_read_delay(200ms);
  run.window->clear_pasted();
  run.dictate_then();
  // The window takes the text in on its own thread, after the application has answered.
  ASSERT_TRUE(testing::wait_for(10s, [&] { return pasted_anything(*run.window); })) << file_text(run.log);
  EXPECT_EQ(run.window->pasted().at("UTF8_STRING"), kSpoken);
  run.stop();
  EXPECT_EQ(run.last_trace().outcome, pipeline_runner::DictationOutcome::Pasted);
}

// Two dictations in a row into one window do not run together: the first, at the start
// of the window's text, comes as dictated; the second follows it after one space. Once
// the user has pressed Return (a new line), the next one comes without a space.
TEST(DictationDeliveryApp, TwoDictationsInARowIntoOneWindowAreSeparatedByOneSpace) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  DeliveryRun run("dravo-seam-e2e");
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  EXPECT_EQ(run.dictate_once(), kSpoken) << file_text(run.log);
  EXPECT_EQ(run.dictate_once(), std::string(" ") + kSpoken) << file_text(run.log);
  Desktop desk;
  desk.key(XK_Return, true);
  desk.key(XK_Return, false);
  // The user's pause between the new line and the next hold.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(run.dictate_once(), kSpoken) << file_text(run.log);
  run.stop();
  EXPECT_EQ(run.last_trace().outcome, pipeline_runner::DictationOutcome::Pasted);
}

// A GTK text view on the accessibility bus tells what is before its cursor, whatever
// was typed there: after the words the user typed, the dictation comes after one space;
// on the new line the user began, with none.
TEST(DictationDeliveryApp, ATextFieldOnTheAccessibilityBusTellsWhatIsBeforeItsCursor) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  DeliveryRun run("dravo-caret-e2e");
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  const fs::path view = run.root / "view.txt";
  const std::string target =
      std::string(DRAVO_BINARY_DIR) + "/core/pipeline_runner/delivery/wayland/dravo_wayland_paste_target";
  // GTK on this X display (and so on its accessibility bus).
  std::vector<std::string> env{"GDK_BACKEND=x11"};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("GDK_BACKEND=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string view_log = (run.root / "view.log").string();
  const pid_t gtk = ::fork();
  if (gtk == 0) {
    if (FILE* out = std::fopen(view_log.c_str(), "a")) ::dup2(::fileno(out), 2);
    char* argv[] = {const_cast<char*>(target.c_str()), const_cast<char*>(view.c_str()), nullptr};
    ::execve(target.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ASSERT_GT(gtk, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } reap{gtk};
  Desktop desk;
  // The view's window (the top-level window of its process), given the focus as a
  // window manager would.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  struct Close {
    Display* d;
    ~Close() { XCloseDisplay(d); }
  } close{d};
  // The first value of a CARDINAL or WINDOW list property, or all of it.
  auto property = [&](Window w, const char* name, Atom kind) {
    std::vector<long> out;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, kind, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
      XFree(data);
    }
    return out;
  };
  Window shown = 0;
  ASSERT_TRUE(testing::wait_for(30s, [&] {
    for (long w : property(DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
      XWindowAttributes attrs{};
      if (property(w, "_NET_WM_PID", XA_CARDINAL) == std::vector<long>{gtk} && XGetWindowAttributes(d, w, &attrs) &&
          attrs.map_state == IsViewable)
        shown = static_cast<Window>(w);
    }
    return shown != 0;
  })) << file_text(run.root / "view.log");
  auto type = [&](KeySym sym) {
    desk.key(sym, true);
    desk.key(sym, false);
  };
  ASSERT_TRUE(testing::wait_for(30s, [&] {
    desk.focus(shown);
    type(XK_h);
    return testing::wait_for(1s, [&] { return file_text(view) == "h"; });
  })) << file_text(view);
  type(XK_i);
  ASSERT_TRUE(testing::wait_for(10s, [&] { return file_text(view) == "hi"; })) << file_text(view);

  run.dictate_then();
  EXPECT_TRUE(testing::wait_for(10s, [&] { return file_text(view) == std::string("hi ") + kSpoken; }))
      << file_text(view) << "\n"
      << file_text(run.log);
  type(XK_Return);
  ASSERT_TRUE(testing::wait_for(10s, [&] { return file_text(view) == std::string("hi ") + kSpoken + "\n"; }))
      << file_text(view);
  run.dictate_then();
  EXPECT_TRUE(testing::wait_for(10s, [&] { return file_text(view) == std::string("hi ") + kSpoken + "\n" + kSpoken; }))
      << file_text(view) << "\n"
      << file_text(run.log);
}

// A first start before any dictation model is present, its download refused (the hub
// address answers nothing): a hold is refused before the microphone opens, with the
// notice that the download failed and what to do, never that it is still downloading.
// Once the model is there and promoted, the next hold dictates.
TEST(DictationDeliveryApp, WithNoModelInUseAHoldNeverOpensTheMicrophone) {
  if (!services()) GTEST_SKIP() << "needs scripts/with-services and the Silero model";
  DeliveryRun run("dravo-nomodel-e2e");
  const fs::path aside = run.root / "hub-aside";
  fs::rename(run.hub, aside);
  std::ofstream(run.data / "config.json", std::ios::trunc)
      << R"({"version": 28, "hold_to_talk_key": "right_ctrl", "cleanup_mode": "off", "dictation_model": {"picked": ")"
      << testing::kDictationModelId << R"("}})";
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  testing::NoticeWatch notices(run.root / "notices.txt");
  ASSERT_TRUE(testing::wait_for(30s, [&] {
    return file_text(run.log).find("included model download failed") != std::string::npos;
  })) << file_text(run.log);

  Desktop desk;
  std::string client_streams;
  desk.key(XK_Control_R, true);
  for (int i = 0; i < 40; ++i) {
    client_streams += client_source_outputs();
    std::this_thread::sleep_for(20ms);
  }
  desk.key(XK_Control_R, false);
  const std::string sentence(dravo::hotkey::kModelDownloadFailed);
  EXPECT_TRUE(testing::wait_for(10s, [&] { return notices.text().find(sentence) != std::string::npos; }))
      << file_text(run.log);
  EXPECT_EQ(client_streams, "");
  EXPECT_NE(notices.text().find("Dravo: dictation failed to start"), std::string::npos);
  EXPECT_EQ(notices.text().find("still downloading"), std::string::npos);
  EXPECT_NE(file_text(run.log).find("dictation failed to start: the dictation model's download failed"),
            std::string::npos);
  EXPECT_EQ(file_text(run.log).find("capture failed"), std::string::npos);
  run.stop();

  // The model arrives; the next start promotes it and the hold dictates.
  fs::rename(aside, run.hub);
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  ASSERT_TRUE(testing::wait_for(30s, [&] {
    return file_text(run.data / "config.json").find(std::string("\"asr_model\": \"") + testing::kDictationModelId) !=
           std::string::npos;
  })) << file_text(run.log);
  EXPECT_EQ(run.dictate_once(), kSpoken) << file_text(run.log);
}

}  // namespace
}  // namespace dravo::app
