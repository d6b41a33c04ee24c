// The hold-key, no-sound and keep-recording commands through the router, over
// in-memory key taps and a real settings file.
#include <gtest/gtest.h>

#include "app/commands/push_to_talk_test_support.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"

namespace dravo::commands {
namespace {

using config::HoldToTalkKey;
using config::testing::read_all;
using testing::Answer;
using testing::err_text;
using testing::PushToTalkRig;
using testing::RouterRig;

// Compared as a whole, so the tests pin the exact wording. SaveFailures also uses it as the first
// part of a longer message.
const std::string kFnRefused =
    "failed to register the hold-to-talk key: Fn is a macOS-only hold-to-talk key and cannot be registered on Linux";

TEST(HoldKeyCommands, ChangesTheKeyOrTurnsItOff) {
  PushToTalkRig rig;
  // The starting key's tap has to be in place before `first` is read, because the test later
  // compares that handle with the one published after the change.
  ASSERT_TRUE(rig.taps->wait_installed());
  auto first = rig.hotkeys->hold_source.get();
  log::ScopedCapture logs(log::Level::Info);
  Answer a = rig.call("set_hold_to_talk_key", R"({"key": "numpad_enter"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(rig.on_file().hold_to_talk_key, HoldToTalkKey::NumpadEnter);
  // A different handle shows that the old source was replaced. In the next check
  // `value_or(nullptr)` makes an absent value and a held null both read as false, so true means a
  // live source.
  EXPECT_NE(rig.hotkeys->hold_source.get(), first);
  EXPECT_TRUE(rig.hotkeys->hold_source.get().value_or(nullptr));

  // An explicit null and a missing `key` both mean off. The second pass turns off a key that is
  // already off and still succeeds. Each accepted call logs one line, which is why three lines are
  // expected below for one change and two switch-offs.
  for (std::string_view args : {R"({"key": null})", "{}"}) {
    a = rig.call("set_hold_to_talk_key", std::string(args));
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(rig.on_file().hold_to_talk_key, std::nullopt);
    EXPECT_FALSE(rig.hotkeys->hold_source.get().value_or(nullptr));
  }
  auto lines = logs->events_with("hold-to-talk key changed");
  ASSERT_EQ(lines.size(), 3u);
  // A set key is logged in quotes and the off state as the bare word none, so the two cannot be
  // confused in the log.
  EXPECT_EQ(lines[0].field("key"), "\"numpad_enter\"");
  EXPECT_EQ(lines[1].field("key"), "none");
}

TEST(HoldKeyCommands, ARefusedKeyRollsBackAndTheWorkingKeyIsRegisteredAgain) {
  PushToTalkRig rig;
  ASSERT_TRUE(rig.taps->wait_installed());
  // The refusal comes from registering the key, not from reading the argument. The checks that
  // follow cover what has to be restored afterwards: the config in memory, the file, the published
  // source and the installed tap.
  EXPECT_EQ(rig.call("set_hold_to_talk_key", R"({"key": "fn"})"), err_text(kFnRefused));
  EXPECT_EQ(rig.app_state->config().hold_to_talk_key, HoldToTalkKey::RightCtrl);
  EXPECT_EQ(rig.on_file().hold_to_talk_key, HoldToTalkKey::RightCtrl);
  EXPECT_TRUE(rig.hotkeys->hold_source.get().value_or(nullptr));
  EXPECT_TRUE(rig.taps->wait_installed());
}

TEST(HoldKeyCommands, SaveFailures) {
  {
    PushToTalkRig rig;
    auto source = rig.hotkeys->hold_source.get();
    // Here the save of the new key itself fails. The command must stop before it touches the
    // registration, so the very same source handle is still published afterwards.
    rig.fail_saves();
    EXPECT_EQ(rig.call("set_hold_to_talk_key", R"({"key": "numpad_enter"})"),
              err_text("could not write config: the disk is full"));
    EXPECT_EQ(rig.app_state->config().hold_to_talk_key, HoldToTalkKey::RightCtrl);
    EXPECT_EQ(rig.hotkeys->hold_source.get(), source);  // untouched
  }
  {
    PushToTalkRig rig;
    // With 1 the first save goes through and the next one fails: `fn` is saved, its registration
    // is refused, and the save that should undo it hits the full disk. The reply therefore carries
    // both reasons, the refusal first.
    rig.fail_saves(1);
    EXPECT_EQ(
        rig.call("set_hold_to_talk_key", R"({"key": "fn"})"),
        err_text(kFnRefused + " (and the rollback could not be saved: could not write config: the disk is full)"));
    // Compares memory with the file rather than with a fixed key: after a failed rollback what
    // matters is that the two still agree.
    EXPECT_EQ(rig.app_state->config().hold_to_talk_key, rig.on_file().hold_to_talk_key);
  }
}

TEST(HoldKeyCommands, RefusedWithoutPushToTalkOrOverANewerFile) {
  // This rig has no push-to-talk, so the hold key is refused, while the no-sound switch in the
  // next test works on the same kind of rig.
  RouterRig rig;
  EXPECT_EQ(rig.call("set_hold_to_talk_key", R"({"key": "right_alt"})"),
            err_text("push-to-talk is not available this session (hotkey initialisation failed at startup)"));
  // A file with this version counts as written by a newer build. Both setters must refuse it, and
  // the final comparison shows that not one byte was rewritten.
  const std::string newer = R"({"version": 31})";
  RouterRig old(true, newer);
  EXPECT_EQ(old.call("set_hold_to_talk_key", R"({"key": "right_alt"})"), err_text("Update Dravo to change settings."));
  EXPECT_EQ(old.call("set_vad_auto_stop_enabled", R"({"enabled": false})"),
            err_text("Update Dravo to change settings."));
  EXPECT_EQ(read_all(old.config_path()), newer);
}

TEST(HoldKeyCommands, NoSoundSafetyNet) {
  RouterRig rig;  // needs no push-to-talk
  log::ScopedCapture logs(log::Level::Info);
  ASSERT_TRUE(rig.call("set_vad_auto_stop_enabled", R"({"enabled": false})").ok);
  // Loads the file again instead of asking the app state, so this proves the switch reached the
  // disk.
  EXPECT_FALSE(config::load_or_default(rig.config_path()).config.vad_auto_stop_enabled);
  auto lines = logs->events_with("no-sound safety net toggle changed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("enabled"), "false");
  rig.fail_saves();
  // The failed save must not leave the new value in memory either: the switch stays false from the
  // earlier call.
  EXPECT_FALSE(rig.call("set_vad_auto_stop_enabled", R"({"enabled": true})").ok);
  EXPECT_FALSE(rig.app_state->config().vad_auto_stop_enabled);
}

TEST(HoldKeyCommands, KeepRecordingLeavesTheEpochForTheDriver) {
  // Without push-to-talk there is nowhere to leave the epoch, and the command still answers null
  // rather than an error.
  RouterRig without;
  EXPECT_EQ(without.call("keep_recording", R"({"epoch": 7})"), testing::ok("null"));

  PushToTalkRig rig;
  EXPECT_EQ(rig.call("keep_recording", R"({"epoch": 7})"), testing::ok("null"));
  EXPECT_EQ(rig.hotkeys->keep_recording->load(), 7u);
  // The largest unsigned 64-bit value has to arrive exactly. A detour through a double would round
  // it up to 2^64, which no longer fits.
  EXPECT_EQ(rig.call("keep_recording", R"({"epoch": 18446744073709551615})"), testing::ok("null"));
  EXPECT_EQ(rig.hotkeys->keep_recording->load(), 18446744073709551615u);
  // A negative epoch is refused as an argument instead of being wrapped into an unsigned value.
  EXPECT_FALSE(rig.call("keep_recording", R"({"epoch": -1})").ok);
  EXPECT_EQ(rig.hotkeys->keep_recording->load(), 18446744073709551615u);
}

}  // namespace
}  // namespace dravo::commands
