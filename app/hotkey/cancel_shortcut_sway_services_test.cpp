// dravo-app on headless sway with the bindings docs/desktop-keys.md gives (read from the
// file itself), and a bare key (F9) bound the same way: the press enters a mode of its
// own, in which Escape runs `dravo-app --ptt cancel`; the release runs `--ptt release`;
// each leaves the mode. Escape cancels the documented chord with its modifiers still
// down and the bare key alone; after a key between press and release (when sway drops
// the release binding) Escape still cancels, and otherwise the mode ends with the
// dictation.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "core/pipeline_runner/delivery/wayland/headless_sway_test_support.h"
// Last: it brings the X11 headers.
#include "app/testing/dictation_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
namespace sway = pipeline_runner::wayland::testing;
using namespace std::chrono_literals;
using testing::file_text;

constexpr unsigned kEscapeKeyval = 0xff1b;

// The indented block under "# sway" in docs/desktop-keys.md, with `dravo-app` as `exe`.
std::string documented_bindings(const std::string& exe) {
  std::istringstream doc(file_text(fs::path(DRAVO_SOURCE_DIR) / "docs" / "desktop-keys.md"));
  std::string line, out;
  bool in_block = false;
  while (std::getline(doc, line)) {
    if (line == "    # sway") {
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    if (line.rfind("    ", 0) != 0) break;
    line = line.substr(4);
    for (size_t at = line.find("dravo-app"); at != std::string::npos; at = line.find("dravo-app", at + exe.size()))
      line.replace(at, 9, exe);
    out += line + "\n";
  }
  return out;
}

struct SwayModeRun : testing::DictationRun {
  std::unique_ptr<sway::HeadlessSway> desk;
  std::string exe = "'" + std::string(DRAVO_BINARY_DIR) + "/app/dravo-app'";
  std::string bindings = documented_bindings(exe);

  SwayModeRun() : DictationRun("dravo-sway-mode", R"("cleanup_mode": "off",)") {
    desk = std::make_unique<sway::HeadlessSway>(root,
                                                bindings + "bindsym --no-repeat F9 exec " + exe +
                                                    " --ptt press; mode dictating\n"
                                                    "bindsym --release F9 exec " +
                                                    exe + " --ptt release; mode default\n",
                                                testing::private_environment(root));
    for (const std::string& e : desk->session_vars()) extra_env.push_back(e);
  }
  bool in_mode() { return desk->swaymsg("-t get_binding_state").find("dictating") != std::string::npos; }
  // How many Escape presses the test window has seen.
  size_t escapes_seen() {
    const std::string log = file_text(root / "target.log"), press = "key-press " + std::to_string(kEscapeKeyval);
    size_t n = 0;
    for (size_t at = log.find(press); at != std::string::npos; at = log.find(press, at + 1)) ++n;
    return n;
  }
};

const std::vector<uint32_t> kChord = {sway::kKeyLeftCtrl, sway::kKeyLeftAlt, sway::kKeyD};
// Each case starts its own sway and Dravo: a press right after a cancel may find the
// cancelled dictation's recognition still ending, and Dravo then refuses it.
struct Launched {
  std::unique_ptr<SwayModeRun> run;
  std::unique_ptr<sway::TestKeyboard> keys;
  fs::path view, speech;
};

void launch(Launched& l) {
  l.run = std::make_unique<SwayModeRun>();
  SwayModeRun& run = *l.run;
  ASSERT_NE(run.bindings.find("mode dictating {"), std::string::npos) << run.bindings;
  ASSERT_NE(run.bindings.find("Ctrl+Alt+Escape"), std::string::npos) << run.bindings;
  ASSERT_TRUE(run.desk->ok()) << run.desk->log();
  l.keys = std::make_unique<sway::TestKeyboard>(*run.desk);
  ASSERT_TRUE(l.keys->ok());
  l.view = run.root / "gtk.txt";
  run.desk->start_client(
      {std::string(DRAVO_BINARY_DIR) + "/core/pipeline_runner/delivery/wayland/dravo_wayland_paste_target",
       l.view.string()},
      "target.log");
  ASSERT_TRUE(sway::wait_until(10s, [&] { return run.desk->focused_app_id() == "dravo-paste-target"; }));
  run.start();
  ASSERT_TRUE(testing::wait_for(30s, [&] {
    return file_text(run.log).find("hotkey driver running") != std::string::npos;
  })) << file_text(run.log);
  l.speech = run.root / "speech.wav";
  ASSERT_EQ(
      std::system(("espeak-ng -s 150 -w '" + l.speech.string() + "' 'Please send the report before Friday'").c_str()),
      0);
}

constexpr const char* kText = "the quick brown foxes";

// After a cancel: the microphone closed at once, the mode left, nothing made of the capture
// (no record, no text), and Escape never reached the window.
void expect_cancelled(Launched& l, size_t before, std::chrono::steady_clock::time_point escape_at,
                      const std::string& text_before) {
  SwayModeRun& run = *l.run;
  ASSERT_TRUE(testing::wait_for(5s, [] { return testing::client_source_outputs().empty(); })) << file_text(run.log);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - escape_at).count(),
            300);
  EXPECT_FALSE(run.in_mode());
  ASSERT_TRUE(testing::wait_for(10s, [&] {
    return file_text(run.log).find("capture cancelled by user", before) != std::string::npos;
  })) << file_text(run.log);
  EXPECT_EQ(file_text(run.log).find("dictation_complete", before), std::string::npos) << file_text(run.log);
  EXPECT_EQ(sway::slurp(l.view), text_before);
  EXPECT_EQ(run.escapes_seen(), 0u);
}

void press_escape(sway::TestKeyboard& keys) {
  keys.key(sway::kKeyEscape, true);
  keys.key(sway::kKeyEscape, false);
}

bool ready() { return testing::services_available() && sway::sway_available(); }

// A hold of the documented chord dictates and leaves the mode at the release; Escape
// during the next hold, pressed with the chord's modifiers still down (Ctrl+Alt+Escape),
// cancels it, and the chord's release after it runs nothing.
TEST(SwayKeys, TheDocumentedChordDictatesAndEscapeWithItsModifiersCancels) {
  if (!ready()) GTEST_SKIP() << "needs scripts/with-services, the Silero model and sway";
  Launched l;
  ASSERT_NO_FATAL_FAILURE(launch(l));
  SwayModeRun& run = *l.run;
  sway::TestKeyboard& keys = *l.keys;

  size_t before = file_text(run.log).size();
  keys.press_all(kChord);
  ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
  EXPECT_TRUE(run.in_mode());
  ASSERT_EQ(testing::play_into_microphone(l.speech), 0);
  std::this_thread::sleep_for(400ms);
  keys.release_all(kChord);
  ASSERT_TRUE(testing::wait_for(60s, [&] {
    return file_text(run.log).find("dictation_complete", before) != std::string::npos;
  })) << file_text(run.log);
  EXPECT_TRUE(sway::wait_until(5s, [&] { return sway::slurp(l.view) == kText; })) << sway::slurp(l.view);
  EXPECT_FALSE(run.in_mode());

  before = file_text(run.log).size();
  keys.press_all(kChord);
  ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
  EXPECT_TRUE(run.in_mode());
  ASSERT_EQ(testing::play_into_microphone(l.speech), 0);
  press_escape(keys);
  const auto pressed = std::chrono::steady_clock::now();
  keys.release_all(kChord);
  expect_cancelled(l, before, pressed, kText);
  run.stop();
}

// A key of its own (F9): Escape alone cancels.
TEST(SwayKeys, EscapeCancelsTheHoldOfABareKey) {
  if (!ready()) GTEST_SKIP() << "needs scripts/with-services, the Silero model and sway";
  Launched l;
  ASSERT_NO_FATAL_FAILURE(launch(l));
  const size_t before = file_text(l.run->log).size();
  l.keys->key(sway::kKeyF9, true);
  ASSERT_TRUE(testing::wait_for_recording()) << file_text(l.run->log);
  EXPECT_TRUE(l.run->in_mode());
  ASSERT_EQ(testing::play_into_microphone(l.speech), 0);
  press_escape(*l.keys);
  const auto pressed = std::chrono::steady_clock::now();
  l.keys->key(sway::kKeyF9, false);
  expect_cancelled(l, before, pressed, "");
  l.run->stop();
}

// Another key (F5) during the hold: sway drops the release binding and stays in the mode
// while the microphone stays open. Escape alone, the chord let go, still cancels; a
// dictation ended another way than the release (a toggle here, as the no-sound stop
// would) is delivered and Dravo takes sway out of the mode, so Escape reaches the window.
TEST(SwayKeys, AfterTheReleaseWasDroppedEscapeStillCancelsAndTheModeEndsWithTheDictation) {
  if (!ready()) GTEST_SKIP() << "needs scripts/with-services, the Silero model and sway";
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "Escape" : "another stop");
    Launched l;
    ASSERT_NO_FATAL_FAILURE(launch(l));
    SwayModeRun& run = *l.run;
    sway::TestKeyboard& keys = *l.keys;
    const size_t before = file_text(run.log).size();
    keys.press_all(kChord);
    ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
    ASSERT_EQ(testing::play_into_microphone(l.speech), 0);
    keys.key(sway::kKeyF5, true);
    keys.key(sway::kKeyF5, false);
    keys.release_all(kChord);
    EXPECT_TRUE(run.in_mode());
    EXPECT_FALSE(testing::client_source_outputs().empty());
    if (cancel) {
      press_escape(keys);
      expect_cancelled(l, before, std::chrono::steady_clock::now(), "");
    } else {
      run.desk->swaymsg("exec \"" + run.exe + " --ptt toggle\"");
      ASSERT_TRUE(testing::wait_for(60s, [&] {
        return file_text(run.log).find("dictation_complete", before) != std::string::npos;
      })) << file_text(run.log);
      EXPECT_TRUE(sway::wait_until(5s, [&] { return sway::slurp(l.view) == kText; })) << sway::slurp(l.view);
      EXPECT_TRUE(sway::wait_until(5s, [&] { return !run.in_mode(); }));
      EXPECT_NE(file_text(run.log).find("sway was still in its dictation mode; sway left it", before),
                std::string::npos);
      press_escape(keys);
      EXPECT_TRUE(sway::wait_until(5s, [&] { return run.escapes_seen() == 1; })) << file_text(run.root / "target.log");
    }
    run.stop();
  }
}

}  // namespace
}  // namespace dravo::app
