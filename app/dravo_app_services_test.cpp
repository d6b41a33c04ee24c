// dravo-app as its user runs it: started on a private desktop (Xvfb, PulseAudio with a
// virtual microphone, a session bus), the hold-to-talk key held with XTest while
// espeak-ng speech plays into the microphone, and the dictated text read back from the
// focused window and from the history file the application wrote. Recognition runs
// the generated token-and-duration stand-in model, laid into the model cache the way a
// download leaves it; it decodes any spoken clip to "the quick brown foxes". The re-paste
// chord and the files' permissions are checked the same way, through real keystrokes and
// real files; at its exit the clipboard it holds goes to the clipboard-manager stand-in
// of tools/.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/app_process_test_support.h"
#include "app/testing/notice_watch_test_support.h"
#include "asr/registry.h"
#include "asr/silero_vad.h"
#include "core/base/lmdb/test_support.h"
#include "core/config/app_config.h"
#include "core/pipeline_runner/history_test_support.h"
#include "core/pipeline_runner/lmdb_trace_store.h"
#include "core/telemetry/log_file_writer.h"
#include "tools/otlp_fake/collected_spans.h"
#include "tools/otlp_fake/otlp_fake.h"

// X11 last: its Status macro would clash with ours.
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include "core/pipeline_runner/delivery/x11/x11_test_client.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kModelId = "parakeet-tdt-0.6b-v3-int8-prs";
constexpr const char* kHeard = "the quick brown foxes";

using testing::read_file;
using testing::wait_until;
using testing::NoticeWatch;

// A private home for one run of the application: its folders, the model cache holding
// the stand-in model, and a settings file choosing that model with clean-up off.
struct AppHome {
  fs::path root = fs::temp_directory_path() / ("dravo-app-e2e-" + std::to_string(::getpid()));
  fs::path data = root / "data" / "dravo";

  fs::path logs = root / "state" / "dravo" / "logs";

  // `settings`: more members of the settings file, each followed by a comma.
  explicit AppHome(const std::string& settings = "") {
    fs::remove_all(root);
    fs::create_directories(data);
    const asr::AsrModelSpec* row = asr::find_model(kModelId);
    const std::string repo = *row->source.repo;
    const fs::path snapshot = root / "hf" / "hub" /
                              ("models--" + repo.substr(0, repo.find('/')) + "--" + repo.substr(repo.find('/') + 1)) /
                              "snapshots" / row->source.revision;
    fs::create_directories(snapshot);
    for (const auto& file : row->source.files)
      fs::copy_file(fs::path(DRAVO_ASR_FIXTURES) / "parakeet" / "model" / file, snapshot / file);
    std::ofstream(data / "config.json") << R"({"version": 28, "cleanup_mode": "off", "hold_to_talk_key": "right_ctrl",)"
                                        << settings << R"( "asr_model": ")" << kModelId
                                        << R"(", "dictation_model": {"picked": ")" << kModelId << R"("}})";
  }
  ~AppHome() { fs::remove_all(root); }

  std::vector<std::string> environment() const { return testing::private_environment(root); }
};

std::vector<std::string> with_extra(std::vector<std::string> env, const std::vector<std::string>& extra) {
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The application as a child process, its standard error kept in a file.
class AppProcess {
 public:
  // A login-item start: the main window stays hidden, so the focused window keeps the focus.
  // `extra`: more NAME=value entries for the child's environment.
  AppProcess(const AppHome& home, const fs::path& log, const std::vector<std::string>& extra = {})
      : pid_(testing::start_background_app(std::string(DRAVO_BINARY_DIR) + "/app/dravo-app",
                                           with_extra(home.environment(), extra), log)) {}
  ~AppProcess() { stop(); }
  // SIGTERM, then the exit status (-1 when it had to be killed). The helpers it started
  // go too: one forked but not yet started as its program still holds the files the
  // application had open, the history's lock among them.
  int stop() {
    if (pid_ <= 0) return exit_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_until(10s, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      exit_ = -1;
    } else {
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    testing::end_group(pid_);
    pid_ = -1;
    return exit_;
  }

 private:
  pid_t pid_ = -1;
  int exit_ = -1;
};

// The clipboard's text as another program reads it.
std::string clipboard_text() {
  FILE* p = ::popen("timeout 5 xclip -o -selection clipboard 2>/dev/null", "r");
  if (!p) return "";
  std::string out;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The clipboard-manager stand-in, running until the object goes.
class ClipboardManager {
 public:
  ClipboardManager() {
    char* argv[] = {const_cast<char*>(DRAVO_CLIPBOARD_MANAGER), nullptr};
    if (posix_spawn(&pid_, DRAVO_CLIPBOARD_MANAGER, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~ClipboardManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Whether it owns CLIPBOARD_MANAGER within 5 s.
  bool ready() const {
    std::unique_ptr<Display, int (*)(Display*)> probe(XOpenDisplay(nullptr), XCloseDisplay);
    if (pid_ <= 0 || !probe) return false;
    Display* d = probe.get();
    return wait_until(5s, [&] { return XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD_MANAGER", False)) != 0; });
  }

 private:
  pid_t pid_ = -1;
};

void key(Display* d, KeySym sym, bool down) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
  XFlush(d);
}

bool started(const fs::path& log) {
  return wait_until(30s, [&] { return read_file(log).find("hotkey driver running") != std::string::npos; });
}

// Holds the hold-to-talk key (Right Ctrl) while the sentence plays into the microphone.
void hold_and_speak(Display* d, const fs::path& speech) {
  key(d, XK_Control_R, true);
  EXPECT_TRUE(testing::wait_for_recording());
  EXPECT_EQ(testing::play_into_microphone(speech), 0);
  std::this_thread::sleep_for(400ms);
  key(d, XK_Control_R, false);
}

std::string pasted_text(pipeline_runner::testing::X11Client& window) {
  auto pasted = window.pasted();
  auto it = pasted.find("UTF8_STRING");
  return it == pasted.end() ? "" : it->second;
}

// Where in the window's key events `sym` was pressed (or released) the last time.
std::optional<size_t> last_key(pipeline_runner::testing::X11Client& window, KeySym sym, bool down) {
  const unsigned code = XKeysymToKeycode(window.display(), sym);
  auto keys = window.keys();
  for (size_t i = keys.size(); i-- > 0;)
    if (keys[i].first == code && keys[i].second == down) return i;
  return std::nullopt;
}

// Nothing was dictated: the history the application kept holds no entry.
void expect_no_history(const AppHome& home, const fs::path& log) {
  auto store = pipeline_runner::LmdbTraceStore::open(home.data / "history.redb");
  ASSERT_TRUE(store) << store.error().to_string();
  auto recent = (*store)->recent(5);
  ASSERT_TRUE(recent);
  EXPECT_TRUE(recent->empty()) << read_file(log);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A dictation, a quit right after its paste, and in the next session the re-paste chord.
TEST(DravoApp, DictationSurvivesAQuitRightAfterThePasteAndTheChordPastesItAgain) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  if (asr::embedded_silero_model().empty()) GTEST_SKIP() << "built without the Silero model";
  AppHome home(R"( "repaste_shortcut": "ctrl+alt+KeyR",)");
  const fs::path speech = home.root / "speech.wav";
  ASSERT_EQ(
      std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()), 0);
  pipeline_runner::testing::X11Client window(true);
  ASSERT_TRUE(window.ok());
  // Keystrokes go through a connection of the test's own: the window's belongs to its thread.
  std::unique_ptr<Display, int (*)(Display*)> keys(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(keys, nullptr);
  Display* d = keys.get();

  // Session one: hold the key, speak, and quit as soon as the text has arrived. The
  // user's clipboard is put back after the paste and Dravo holds it then; at the quit
  // it goes to the clipboard manager, so it outlives Dravo.
  const fs::path log = home.root / "dravo-app.log";
  window.own({{"UTF8_STRING", "the user's clipboard"}});
  {
    auto manager = std::make_unique<ClipboardManager>();
    ASSERT_TRUE(manager->ready());
    AppProcess app(home, log);
    ASSERT_TRUE(started(log)) << read_file(log);
    hold_and_speak(d, speech);
    const bool pasted = wait_until(60s, [&] { return pasted_text(window) == kHeard; });
    EXPECT_TRUE(pasted) << read_file(log);
    EXPECT_EQ(app.stop(), 0) << read_file(log);
    // The manager claims the clipboard after confirming the save, so it may not own it yet.
    EXPECT_TRUE(wait_until(5s, [&] { return clipboard_text() == "the user's clipboard"; })) << clipboard_text() << "\n"
                                                                                            << read_file(log);
  }
  const std::string first_log = read_file(log);
  // Telemetry is on by default; a build without a collector exports nothing and says
  // so without an error.
  EXPECT_EQ(first_log.find("OTLP sink failed to construct"), std::string::npos) << first_log;
  if (config::default_telemetry_endpoint().empty()) {
    EXPECT_NE(first_log.find("telemetry export is off"), std::string::npos) << first_log;
  }
  {
    auto store = pipeline_runner::LmdbTraceStore::open(home.data / "history.redb");
    ASSERT_TRUE(store) << store.error().to_string();
    auto recent = (*store)->recent(5);
    ASSERT_TRUE(recent);
    ASSERT_EQ(recent->size(), 1u) << first_log;
    EXPECT_EQ(recent->front().cleaned_text, kHeard);
    EXPECT_EQ(recent->front().trace.machine.os, "linux");
    EXPECT_EQ(recent->front().trace.outcome, pipeline_runner::DictationOutcome::Pasted);
    EXPECT_EQ(recent->front().trace.paste_check, pipeline_runner::PasteCheck::TargetAsked);
    EXPECT_EQ(recent->front().trace.trigger, pipeline_runner::RecordingTrigger::Hold);
  }

  // Session two: the window pastes words of its own, then the chord is pressed (its
  // modifiers released a little after the key, as a hand does).
  const fs::path log2 = home.root / "dravo-app-2.log";
  AppProcess app(home, log2);
  ASSERT_TRUE(started(log2)) << read_file(log2);
  window.own({{"UTF8_STRING", "the user's own words"}});
  key(d, XK_Control_L, true);
  key(d, XK_v, true);
  key(d, XK_v, false);
  key(d, XK_Control_L, false);
  ASSERT_TRUE(wait_until(10s, [&] { return pasted_text(window) == "the user's own words"; }));

  key(d, XK_Control_L, true);
  key(d, XK_Alt_L, true);
  key(d, XK_r, true);
  key(d, XK_r, false);
  std::this_thread::sleep_for(300ms);
  key(d, XK_Alt_L, false);
  key(d, XK_Control_L, false);
  const bool repasted = wait_until(20s, [&] { return pasted_text(window) == kHeard; });
  EXPECT_TRUE(repasted) << read_file(log2);
  EXPECT_TRUE(wait_until(10s, [&] { return read_file(log2).find("re-paste completed") != std::string::npos; }))
      << read_file(log2);
  // The paste keystroke came only after the chord's modifiers were up.
  auto alt_up = last_key(window, XK_Alt_L, false);
  auto v_down = last_key(window, XK_v, true);
  ASSERT_TRUE(alt_up && v_down);
  EXPECT_LT(*alt_up, *v_down);
  EXPECT_EQ(app.stop(), 0) << read_file(log2);
}

// With telemetry on and the endpoint on an HTTPS collector (trusted through its own CA),
// a dictation reaches it as one span with its metrics; once the setting is off, the next
// dictation sends nothing.
TEST(DravoApp, ADictationIsExportedToTheTlsCollectorUntilTelemetryIsSwitchedOff) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  if (asr::embedded_silero_model().empty()) GTEST_SKIP() << "built without the Silero model";
  fakes::OtlpFake collector(fakes::Scheme::Https);
  const std::string endpoint = "https://localhost:" + std::to_string(collector.port());
  AppHome home(R"( "telemetry_enabled": true, "telemetry_endpoint": ")" + endpoint + R"(",)");
  const std::vector<std::string> env = {"DRAVO_TELEMETRY_CA_FILE=" + collector.ca_file()};
  const fs::path speech = home.root / "speech.wav";
  ASSERT_EQ(
      std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()), 0);
  pipeline_runner::testing::X11Client window(true);
  ASSERT_TRUE(window.ok());
  std::unique_ptr<Display, int (*)(Display*)> keys(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(keys, nullptr);

  const fs::path log = home.root / "dravo-app.log";
  {
    AppProcess app(home, log, env);
    ASSERT_TRUE(started(log)) << read_file(log);
    hold_and_speak(keys.get(), speech);
    ASSERT_TRUE(wait_until(60s, [&] { return pasted_text(window) == kHeard; })) << read_file(log);
    ASSERT_TRUE(collector.wait_for("/v1/traces", 1, 30s)) << read_file(log);
    ASSERT_TRUE(collector.wait_for("/v1/metrics", 1, 30s)) << read_file(log);
    EXPECT_EQ(app.stop(), 0) << read_file(log);
  }
  EXPECT_EQ(fakes::collected_span_names(collector), std::vector<std::string>{"dictation_complete"});
  const std::string first_log = read_file(log);
  EXPECT_NE(first_log.find("OTLP telemetry publication enabled"), std::string::npos) << first_log;
  for (const char* failure :
       {"OTLP sink failed to construct", "could not rebuild the OTLP sink", "telemetry export is off"})
    EXPECT_EQ(first_log.find(failure), std::string::npos) << failure << "\n" << first_log;

  // The user switches telemetry off; the next session's dictation stays on this computer.
  {
    std::string config = read_file(home.data / "config.json");
    const std::string on = R"("telemetry_enabled": true)";
    ASSERT_NE(config.find(on), std::string::npos) << config;
    config.replace(config.find(on), on.size(), R"("telemetry_enabled": false)");
    std::ofstream(home.data / "config.json", std::ios::trunc) << config;
  }
  const size_t before = collector.requests().size();
  const fs::path log2 = home.root / "dravo-app-2.log";
  {
    AppProcess app(home, log2, env);
    ASSERT_TRUE(started(log2)) << read_file(log2);
    hold_and_speak(keys.get(), speech);
    // The local trace line is written by the same sink that would have exported it.
    ASSERT_TRUE(wait_until(60s, [&] { return read_file(log2).find("dictation_complete") != std::string::npos; }))
        << read_file(log2);
    EXPECT_EQ(app.stop(), 0) << read_file(log2);
  }
  EXPECT_EQ(read_file(log2).find("OTLP telemetry publication enabled"), std::string::npos) << read_file(log2);
  EXPECT_EQ(collector.requests().size(), before);
}

// Files an older build or a loose umask left readable by others are made private at
// start: the data and log folders 0700, the stores, settings and log files 0600.
TEST(DravoApp, StartMakesLooseDataAndLogFilesPrivate) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  AppHome home;
  {
    auto store = pipeline_runner::LmdbTraceStore::open(home.data / "history.redb");
    ASSERT_TRUE(store) << store.error().to_string();
  }
  fs::create_directories(home.logs);
  const fs::path today = home.logs / logging::log_file_name(std::chrono::system_clock::now());
  std::ofstream(today) << "an earlier line\n";
  const std::vector<std::pair<fs::path, mode_t>> expected = {
      {home.data, 0700},
      {home.data / "config.json", 0600},
      {home.data / "history.redb", 0600},
      {home.data / "history.redb-lock", 0600},
      {home.logs, 0700},
      {today, 0600},
  };
  for (const auto& [path, _] : expected) ASSERT_EQ(::chmod(path.c_str(), fs::is_directory(path) ? 0755 : 0644), 0);

  const fs::path log = home.root / "dravo-app.log";
  AppProcess app(home, log);
  ASSERT_TRUE(started(log)) << read_file(log);
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
  EXPECT_EQ(app.stop(), 0) << read_file(log);
}

// Escape pressed while Right Ctrl is held reaches the server as Ctrl+Escape: it still
// cancels the recording, nothing is pasted and no history record is written.
TEST(DravoApp, EscapeWhileHoldingTheKeyCancelsTheDictation) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  if (asr::embedded_silero_model().empty()) GTEST_SKIP() << "built without the Silero model";
  AppHome home;
  pipeline_runner::testing::X11Client window(true);
  ASSERT_TRUE(window.ok());
  Display* d = window.display();
  const fs::path log = home.root / "dravo-app.log";
  AppProcess app(home, log);
  ASSERT_TRUE(started(log)) << read_file(log);

  key(d, XK_Control_R, true);
  ASSERT_TRUE(wait_until(10s, [&] { return read_file(log).find("hold-to-talk trigger edge") != std::string::npos; }))
      << read_file(log);
  // Past the arm window, where another key no longer discards the press by itself.
  std::this_thread::sleep_for(1500ms);
  key(d, XK_Escape, true);
  key(d, XK_Escape, false);
  const bool cancelled =
      wait_until(10s, [&] { return read_file(log).find("capture cancelled by user") != std::string::npos; });
  key(d, XK_Control_R, false);
  EXPECT_TRUE(cancelled) << read_file(log);
  EXPECT_EQ(app.stop(), 0) << read_file(log);
  EXPECT_EQ(pasted_text(window), "");
  expect_no_history(home, log);
}

// A dictation model used before whose files were deleted since is refused at the press,
// before the microphone opens, with the notice that names the reason; nothing is pasted
// and nothing enters the history.
TEST(DravoApp, ADictationModelWhoseFilesAreGoneIsRefusedBeforeTheMicrophoneOpens) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  AppHome home;
  fs::remove_all(home.root / "hf" / "hub");
  pipeline_runner::testing::X11Client window(true);
  ASSERT_TRUE(window.ok());
  Display* d = window.display();
  NoticeWatch notices(home.root / "notices.txt");
  const fs::path log = home.root / "dravo-app.log";
  AppProcess app(home, log);
  ASSERT_TRUE(started(log)) << read_file(log);

  key(d, XK_Control_R, true);
  const bool refused = wait_until(10s, [&] {
    return read_file(log).find("dictation failed to start: unresolvable ASR engine") != std::string::npos;
  });
  key(d, XK_Control_R, false);
  ASSERT_TRUE(refused) << read_file(log);
  EXPECT_TRUE(wait_until(10s, [&] { return notices.text().find("(model_files_missing)") != std::string::npos; }))
      << notices.text();
  EXPECT_EQ(app.stop(), 0) << read_file(log);
  const std::string text = notices.text();
  EXPECT_NE(text.find("The selected speech model couldn't be used (model_files_missing), so nothing was recorded."),
            std::string::npos)
      << text;
  EXPECT_EQ(notices.count("Dravo: dictation failed to start"), 1u);
  EXPECT_EQ(read_file(log).find("device buffer reached the audio worker"), std::string::npos) << read_file(log);
  EXPECT_EQ(pasted_text(window), "");
  expect_no_history(home, log);
}

// A window's CARDINAL property `name`, or that of the first window below it that has
// one (a window manager's frame holds the client); none when no window has it.
std::optional<long> cardinal(Display* d, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data && format == 32 && n == 1)
    out = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!out && XQueryTree(d, w, &root, &parent, &children, &count))
    for (unsigned i = 0; i < count && !out; ++i) out = cardinal(d, children[i], name);
  if (children) XFree(children);
  return out;
}

// The overlay's top-level window while it shows its pill, found among the root's
// children as the desktop has them: the one that asks compositors for no shadow, once it
// is more than the pixel it is before anything is drawn.
std::optional<Window> shown_overlay(Display* d) {
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width > 1 && a.height > 1 &&
        cardinal(d, children[i], "_COMPTON_SHADOW") == 0L)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// The capture bar as the desktop shows it while the hold key is held and speech plays:
// the overlay appears, asks compositors for no shadow around its mostly empty window, and
// its picture is kept for review (build/screenshots).
TEST(DravoApp, TheCaptureBarShowsWhileTheHoldKeyIsHeld) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  if (asr::embedded_silero_model().empty()) GTEST_SKIP() << "built without the Silero model";
  AppHome home;
  const fs::path speech = home.root / "speech.wav";
  ASSERT_EQ(
      std::system(
          ("espeak-ng -s 120 -w '" + speech.string() + "' 'Please send the report before Friday afternoon'").c_str()),
      0);
  pipeline_runner::testing::X11Client window(true);
  ASSERT_TRUE(window.ok());
  Display* d = window.display();
  const fs::path log = home.root / "dravo-app.log";
  AppProcess app(home, log);
  ASSERT_TRUE(started(log)) << read_file(log);
  // A dictation's first state goes to the pages that are there: wait for the overlay's.
  const auto overlay_loaded = [&] {
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
      if (line.find("page loaded") != std::string::npos && line.find(R"("overlay")") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(wait_until(30s, overlay_loaded)) << read_file(log);

  key(d, XK_Control_R, true);
  std::thread speak([&] { (void)testing::play_into_microphone(speech); });
  std::optional<Window> bar;
  const bool shown = wait_until(10s, [&] { return (bar = shown_overlay(d)).has_value(); });
  if (shown) {
    // The bar's entry animation and a few level ticks, then the picture.
    std::this_thread::sleep_for(1200ms);
    const std::string dir = std::string(DRAVO_BINARY_DIR) + "/screenshots";
    fs::create_directories(dir);
    const std::string cmd = "import -window " + std::to_string(*bar) + " '" + dir + "/overlay-dictation.png'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  if (shown) {
    // The window is the pill, not the 400 x 140 canvas the page lays it out on, so a
    // compositor's shadow goes round the pill alone.
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, *bar, &a));
    EXPECT_LT(a.width, 400);
    EXPECT_LT(a.height, 140);
  }
  speak.join();
  key(d, XK_Control_R, false);
  EXPECT_TRUE(shown) << read_file(log);
  EXPECT_EQ(app.stop(), 0) << read_file(log);
}

struct StoreDamage {
  const char* name;
  void (*apply)(const fs::path& file);
};
// Named by its damage, so the registered test names stay the same from build to build.
void PrintTo(const StoreDamage& d, std::ostream* os) { *os << d.name; }

void cut_to(const fs::path& f, uintmax_t size) { fs::resize_file(f, size); }

class DamagedHistory : public ::testing::TestWithParam<StoreDamage> {};

// A damaged history file never stops the application: it starts, the file is kept
// aside as it was, the dictation is recorded in a new file, and one notice says where
// the old file went.
TEST_P(DamagedHistory, TheApplicationStartsDictatesAndKeepsTheDamagedFileAside) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  if (asr::embedded_silero_model().empty()) GTEST_SKIP() << "built without the Silero model";
  AppHome home;
  const fs::path file = home.data / "history.redb";
  {
    auto store = pipeline_runner::LmdbTraceStore::open(file);
    ASSERT_TRUE(store) << store.error().to_string();
    for (int i = 0; i < 400; ++i)
      ASSERT_TRUE((*store)->insert(pipeline_runner::testing::entry("old-" + std::to_string(i), 1000 + i)));
  }
  ASSERT_GT(fs::file_size(file), 100000u);
  GetParam().apply(file);
  const std::string damaged = lmdb::testing::read_bytes(file);
  const fs::path speech = home.root / "speech.wav";
  ASSERT_EQ(
      std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()), 0);

  pipeline_runner::testing::X11Client window(true);
  ASSERT_TRUE(window.ok());
  NoticeWatch notices(home.root / "notices.txt");
  const fs::path log = home.root / "dravo-app.log";
  {
    AppProcess app(home, log);
    ASSERT_TRUE(started(log)) << read_file(log);
    hold_and_speak(window.display(), speech);
    EXPECT_TRUE(wait_until(60s, [&] { return pasted_text(window) == kHeard; })) << read_file(log);
    EXPECT_EQ(app.stop(), 0) << read_file(log);
  }

  fs::path kept;
  for (const auto& e : fs::directory_iterator(home.data))
    if (e.path().filename().string().rfind("history.redb.damaged-", 0) == 0) kept = e.path();
  ASSERT_FALSE(kept.empty()) << read_file(log);
  EXPECT_EQ(lmdb::testing::read_bytes(kept), damaged);
  EXPECT_EQ(mode_of(kept), 0600u);
  EXPECT_EQ(notices.count("Dravo: history was damaged"), 1u);
  EXPECT_NE(read_file(home.root / "notices.txt").find(kept.string()), std::string::npos);

  auto store = pipeline_runner::LmdbTraceStore::open(file);
  ASSERT_TRUE(store) << store.error().to_string();
  EXPECT_FALSE((*store)->moved_aside());
  auto recent = (*store)->recent(5);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1u) << read_file(log);
  EXPECT_EQ(recent->front().cleaned_text, kHeard);
  EXPECT_EQ(recent->front().trace.outcome, pipeline_runner::DictationOutcome::Pasted);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedHistory,
    ::testing::Values(StoreDamage{"cut_8192", [](const fs::path& f) { cut_to(f, 8192); }},
                      StoreDamage{"cut_12288", [](const fs::path& f) { cut_to(f, 12288); }},
                      StoreDamage{"cut_20000", [](const fs::path& f) { cut_to(f, 20000); }},
                      StoreDamage{"cut_100000", [](const fs::path& f) { cut_to(f, 100000); }},
                      StoreDamage{"header_garbage", [](const fs::path& f) { lmdb::testing::garble(f, 0, 300); }},
                      StoreDamage{"data_page_garbage",
                                  [](const fs::path& f) {
                                    const uint32_t ps = lmdb::testing::page_size_of(f);
                                    lmdb::testing::garble(f, lmdb::testing::table_root_page(f, "history_records") * ps,
                                                          ps);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravo::app
