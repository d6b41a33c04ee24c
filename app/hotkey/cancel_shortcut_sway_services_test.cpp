// dravo-app on headless sway with the bindings docs/desktop-keys.md gives: the press
// enters a mode of its own, in which Escape runs `dravo-app --ptt cancel`; the release
// runs `--ptt release`; each leaves the mode. A hold dictates; Escape during the next
// hold closes the microphone within 0.3 s, nothing is made of it, the key's later release
// runs nothing (sway drops a release binding when another key comes between), and the
// mode is left, so Escape belongs to the windows again.
#include <gtest/gtest.h>

#include <filesystem>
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

constexpr uint32_t kKeyEscape = 1;  // evdev

struct SwayModeRun : testing::DictationRun {
  std::unique_ptr<sway::HeadlessSway> desk;

  SwayModeRun() : DictationRun("dravo-sway-mode", R"("cleanup_mode": "off",)") {
    const std::string exe = "'" + std::string(DRAVO_BINARY_DIR) + "/app/dravo-app'";
    desk = std::make_unique<sway::HeadlessSway>(root,
                                                "bindsym --no-repeat F9 exec " + exe +
                                                    " --ptt press; mode dictating\n"
                                                    "bindsym --release F9 exec " +
                                                    exe +
                                                    " --ptt release; mode default\n"
                                                    "mode dictating {\n"
                                                    "    bindsym Escape exec " +
                                                    exe + " --ptt cancel; mode default\n}\n",
                                                testing::private_environment(root));
    for (const std::string& e : desk->session_vars()) extra_env.push_back(e);
  }
  std::string mode() { return desk->swaymsg("-t get_binding_state"); }
};

TEST(SwayKeys, EscapeInTheDictationModeCancelsAndGivesEscapeBack) {
  if (!testing::services_available() || !sway::sway_available())
    GTEST_SKIP() << "needs scripts/with-services, the Silero model and sway";
  SwayModeRun run;
  ASSERT_TRUE(run.desk->ok()) << run.desk->log();
  sway::TestKeyboard keys(*run.desk);
  ASSERT_TRUE(keys.ok());
  const fs::path view = run.root / "gtk.txt";
  run.desk->start_client(
      {std::string(DRAVO_BINARY_DIR) + "/core/pipeline_runner/delivery/wayland/dravo_wayland_paste_target",
       view.string()},
      "target.log");
  ASSERT_TRUE(sway::wait_until(10s, [&] { return run.desk->focused_app_id() == "dravo-paste-target"; }));
  run.start();
  ASSERT_TRUE(testing::wait_for(30s, [&] {
    return file_text(run.log).find("hotkey driver running") != std::string::npos;
  })) << file_text(run.log);
  const fs::path speech = run.root / "speech.wav";
  ASSERT_EQ(
      std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()), 0);

  // A hold without Escape dictates and leaves the mode at the release.
  const size_t first = file_text(run.log).size();
  keys.key(sway::kKeyF9, true);
  ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
  EXPECT_NE(run.mode().find("dictating"), std::string::npos) << run.mode();
  ASSERT_EQ(testing::play_into_microphone(speech), 0);
  std::this_thread::sleep_for(400ms);
  keys.key(sway::kKeyF9, false);
  ASSERT_TRUE(testing::wait_for(60s, [&] {
    return file_text(run.log).find("dictation_complete", first) != std::string::npos;
  })) << file_text(run.log);
  EXPECT_TRUE(sway::wait_until(5s, [&] { return sway::slurp(view) == "the quick brown foxes"; })) << sway::slurp(view);
  EXPECT_NE(run.mode().find("default"), std::string::npos) << run.mode();

  // Escape during the next hold cancels it: the microphone closes at once, the capture is
  // dropped (no record, no text), and the release after it runs nothing.
  const size_t before = file_text(run.log).size();
  keys.key(sway::kKeyF9, true);
  ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
  EXPECT_NE(run.mode().find("dictating"), std::string::npos) << run.mode();
  ASSERT_EQ(testing::play_into_microphone(speech), 0);
  keys.key(kKeyEscape, true);
  keys.key(kKeyEscape, false);
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::wait_for(5s, [] { return testing::client_source_outputs().empty(); })) << file_text(run.log);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count(),
            300);
  keys.key(sway::kKeyF9, false);
  EXPECT_NE(run.mode().find("default"), std::string::npos) << run.mode();
  ASSERT_TRUE(testing::wait_for(10s, [&] {
    return file_text(run.log).find("capture cancelled by user", before) != std::string::npos;
  })) << file_text(run.log);
  EXPECT_EQ(file_text(run.log).find("dictation_complete", before), std::string::npos) << file_text(run.log);
  EXPECT_EQ(sway::slurp(view), "the quick brown foxes");
  run.stop();
}

}  // namespace
}  // namespace dravo::app
