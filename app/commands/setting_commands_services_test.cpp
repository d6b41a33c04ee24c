// Setting commands against real services under scripts/with-services: the own server's
// key in gnome-keyring, and the hold-to-talk key on the private X display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/commands/push_to_talk_test_support.h"
#include "core/base/child_process.h"
#include "core/config/key_store.h"
#include "core/hotkey/x11/linux_x11_global_shortcuts.h"
#include "core/hotkey/x11/linux_x11_key_tap.h"

// X headers last: their macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dravo::commands {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::err_text;
using testing::PushToTalkRig;
using testing::RouterRig;

// Shared by the key store and the `secret-tool` lookup. Both must use the same name, or the lookup
// would find nothing even when the key was stored.
constexpr std::string_view kService = "dravo-setting-commands-test";

// What `secret-tool` finds under our attributes, as another program sees the key ring.
std::optional<std::string> secret_tool_lookup(std::string_view account) {
  auto looked = run_child(ChildCommand{"/usr/bin/secret-tool",
                                       {"lookup", "service", std::string(kService), "account", std::string(account)}});
  // A program that cannot be run fails the test, while one that runs and exits with another code
  // than 0 only means that no key was found. Callers compare that case with `nullopt`.
  EXPECT_TRUE(looked) << (looked ? "" : looked.error().to_string());
  if (!looked || !looked->exited_with(0)) return std::nullopt;
  return looked->output;
}

std::string draft(std::string_view url, std::string_view credential, std::string_view tokens = "null",
                  bool activate = false) {
  // `tokens` and `credential` go in as raw JSON, so a caller can pass `null`, a number or a whole
  // object. `url` is put between quotes without escaping and must not hold quotes or backslashes.
  return std::string(R"({"draft": {"baseUrl": ")") + std::string(url) + R"(", "model": "qwen", "contextTokens": )" +
         std::string(tokens) + R"(, "credential": )" + std::string(credential) + R"(}, "activate": )" +
         (activate ? "true" : "false") + "}";
}

class OwnServerKeyRing : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but `TearDown` still runs, with `keys_` left
    // null.
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    keys_ = config::default_key_store(kService);
    // Clears what an earlier, interrupted run may have left, so the test starts without a key.
    ASSERT_TRUE(keys_->clear(config::KeyProvider::OwnServer));
    // Registered as `KeyStore`, the type the lookup goes by.
    rig_.states->manage<config::KeyStore>(keys_);
  }
  void TearDown() override {
    // Runs after a failed assertion too, so the key does not stay behind in the key ring.
    if (keys_) (void)keys_->clear(config::KeyProvider::OwnServer);
  }
  RouterRig rig_;
  std::shared_ptr<config::KeyStore> keys_;
};

TEST_F(OwnServerKeyRing, SaveKeepOrReplaceTheKeyAndClear) {
  const std::string replace = R"({"kind": "replace", "secret": "sk-earlier"})";
  // This draft sets the starting point for the rest: a stored key, an address it belongs to and an
  // activated server.
  ASSERT_TRUE(rig_.call("save_own_server", draft("http://127.0.0.1:8080/v1", replace, "500000", true)).ok);
  EXPECT_EQ(secret_tool_lookup("api_key:own_server"), "sk-earlier");
  auto saved = rig_.app_state->config().own_server;
  ASSERT_TRUE(saved);
  // The draft asked for 500000 tokens; the settings hold 131072, so the number is limited on its
  // way in.
  EXPECT_EQ(saved->context_tokens(), 131072u);
  // A saved key counts only for the address it was saved with. Another port is already another
  // address, so `useSaved` is refused.
  EXPECT_EQ(rig_.call("save_own_server", draft("http://127.0.0.1:9999/v1", R"({"kind": "useSaved"})")),
            err_text("Enter the API key again for this address."));

  // A replacement whose settings save fails leaves the earlier key in the key ring.
  rig_.fail_saves();
  EXPECT_EQ(
      rig_.call("save_own_server", draft("http://127.0.0.1:8080/v1", R"({"kind": "replace", "secret": "sk-new"})")),
      err_text("could not write config: the disk is full"));
  // Read through `secret-tool`, not through `keys_`, so the check sees the key ring itself.
  EXPECT_EQ(secret_tool_lookup("api_key:own_server"), "sk-earlier");
  // Turns the failing disk off again; the clear below has to save its settings.
  rig_.fail_saves(-1);

  const Answer cleared = rig_.call("clear_own_server");
  ASSERT_TRUE(cleared.ok) << cleared.json;
  EXPECT_EQ(rig_.app_state->config().cleanup_mode, config::CleanupMode::Off);
  EXPECT_EQ(secret_tool_lookup("api_key:own_server"), std::nullopt);
}

// Waits for the next `n` edges from the hold-to-talk source.
std::vector<hotkey::HotkeyEdge> next_edges(hotkey::EventReceiver& rx, size_t n) {
  std::vector<hotkey::HotkeyEdge> got;
  while (got.size() < n) {
    // The limit of 10 seconds holds for each edge, so a wait for two may take up to 20. When one
    // does not come, the shorter list is returned and the caller's comparison fails instead of
    // hanging.
    auto e = rx.recv_timeout(10s);
    if (!e) break;
    got.push_back(e->edge);
  }
  return got;
}

TEST(HoldKeyOnX, ARefusedKeyLeavesTheWorkingKeyRecording) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  auto shortcuts = hotkey::make_x11_global_shortcuts();
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  // The test's own connection to the display, used only to send the fake key events.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  // A dictate chord no other test grabs.
  PushToTalkRig rig(
      [](config::AppConfig& c) {
        c.dictate_shortcut = "alt+shift+KeyX";
        c.markdown_enabled = false;
        c.repaste_shortcut = std::nullopt;
      },
      testing::Desktop{*shortcuts, hotkey::x11_key_tap_factory()});

  // Fn cannot be registered on Linux, so this request is certain to fail after the first key is
  // already in use.
  EXPECT_EQ(rig.call("set_hold_to_talk_key", R"({"key": "fn"})"),
            err_text("failed to register the hold-to-talk key: Fn is a macOS-only hold-to-talk key and cannot be "
                     "registered on Linux"));
  // Memory and file are both checked, as a refusal must leave neither with the new key.
  EXPECT_EQ(rig.app_state->config().hold_to_talk_key, config::HoldToTalkKey::RightCtrl);
  EXPECT_EQ(rig.on_file().hold_to_talk_key, config::HoldToTalkKey::RightCtrl);

  // Empties the queue of edges that came before, so that the two read below belong to the fake key
  // press.
  while (rig.driver->try_recv()) {
  }
  // XTest takes the keyboard's key codes and not key symbols, so the symbol is looked up on this
  // display first.
  const KeyCode right_ctrl = XKeysymToKeycode(dpy, XK_Control_R);
  XTestFakeKeyEvent(dpy, right_ctrl, True, CurrentTime);
  // Sends the press and waits until the server has handled it. Left in the client's buffer, it
  // could go out together with the release, and the hold would have no length.
  XSync(dpy, False);
  std::this_thread::sleep_for(400ms);  // a hold, not a tap
  // The release is the second expected edge, and it also keeps the key from staying down on the
  // display.
  XTestFakeKeyEvent(dpy, right_ctrl, False, CurrentTime);
  XSync(dpy, False);
  EXPECT_EQ(next_edges(*rig.driver, 2),
            (std::vector<hotkey::HotkeyEdge>{hotkey::HotkeyEdge::Pressed, hotkey::HotkeyEdge::Released}));

  rig.hotkeys->hold_source.set(std::nullopt);
  rig.hotkeys->dictate_source.set(std::nullopt);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace dravo::commands
