// The paste keystroke through the RemoteDesktop portal, against the stand-in portal on
// the private session bus: one keyboard session, the restore token where the
// interface persists sessions, the keystroke as keysyms, and the clipboard fallback
// naming what the desktop refused.
#include <gtest/gtest.h>

#include "core/hotkey/wayland/remote_desktop_keyboard.h"
#include "core/hotkey/wayland/standin_portal_test_support.h"
#include "core/pipeline_runner/delivery/x11/fake_clipboard.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"

namespace dravo::hotkey::wayland {
namespace {

using namespace std::chrono_literals;
using testing::RemoteDesktopStandIn;
using testing::StandInPortal;
namespace pr = dravo::pipeline_runner;

struct Tokens {
  std::optional<std::string> stored;
  std::vector<std::string> saved;
  RestoreTokenStore store() {
    return {[this] { return stored; }, [this](const std::string& t) { saved.push_back(t); }};
  }
};

struct RemoteDesktop : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  }
};

const std::vector<std::pair<int32_t, bool>> kCtrlV = {{0xffe3, true}, {0x76, true}, {0x76, false}, {0xffe3, false}};

// Version 1 (Debian 12's portal): no persistence asked, no token kept; the paste is
// Ctrl+V as keysyms on the one session, for every dictation.
TEST_F(RemoteDesktop, OneSessionSendsThePasteKeystroke) {
  StandInPortal portal(RemoteDesktopStandIn{});
  ASSERT_TRUE(portal.ready());
  Tokens tokens;
  tokens.stored = "from-an-earlier-run";
  auto keyboard = RemoteDesktopKeyboard::start(tokens.store());
  ASSERT_EQ(keyboard->wait_started(10s), RemoteDesktopKeyboard::State::Ready) << keyboard->unavailable_reason();
  EXPECT_TRUE(keyboard->accessibility_trusted());
  EXPECT_TRUE(portal.select_options().empty());
  EXPECT_TRUE(tokens.saved.empty());

  auto clipboard = std::make_shared<pr::FakeClipboard>();
  pr::SystemTextInjector injector(clipboard, keyboard);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(injector.inject("hello there", pr::PasteCombo::Standard).outcome(), pr::DictationOutcome::Pasted);
  auto twice = kCtrlV;
  twice.insert(twice.end(), kCtrlV.begin(), kCtrlV.end());
  EXPECT_EQ(portal.keys(), twice);
  EXPECT_EQ(portal.remote_calls(),
            (std::vector<std::string>{"CreateSession", "SelectDevices", "Start", "NotifyKeyboardKeysym",
                                      "NotifyKeyboardKeysym", "NotifyKeyboardKeysym", "NotifyKeyboardKeysym",
                                      "NotifyKeyboardKeysym", "NotifyKeyboardKeysym", "NotifyKeyboardKeysym",
                                      "NotifyKeyboardKeysym"}));
  // The terminal combo adds Shift.
  EXPECT_EQ(injector.inject("ls", pr::PasteCombo::Terminal).outcome(), pr::DictationOutcome::Pasted);
  const auto keys = portal.keys();
  EXPECT_EQ((std::vector<std::pair<int32_t, bool>>(keys.end() - 6, keys.end())),
            (std::vector<std::pair<int32_t, bool>>{
                {0xffe3, true}, {0xffe1, true}, {0x76, true}, {0x76, false}, {0xffe1, false}, {0xffe3, false}}));
}

// Version 2: the session persists until revoked; the stored token is offered and the
// new one replaces it.
TEST_F(RemoteDesktop, APersistentSessionRenewsItsRestoreToken) {
  RemoteDesktopStandIn persistent;
  persistent.version = 2;
  StandInPortal portal(persistent);
  ASSERT_TRUE(portal.ready());
  for (std::optional<std::string> stored : {std::optional<std::string>(), std::optional<std::string>("token-old")}) {
    SCOPED_TRACE(stored.value_or("no token"));
    Tokens tokens;
    tokens.stored = stored;
    auto keyboard = RemoteDesktopKeyboard::start(tokens.store());
    ASSERT_EQ(keyboard->wait_started(10s), RemoteDesktopKeyboard::State::Ready) << keyboard->unavailable_reason();
    const auto options = portal.select_options();
    std::vector<std::pair<std::string, std::string>> want = {{"persist_mode", "2"}};
    if (stored) want.emplace_back("restore_token", *stored);
    ASSERT_GE(options.size(), want.size());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>(options.end() - want.size(), options.end())), want);
    ASSERT_EQ(tokens.saved.size(), 1u);
    EXPECT_EQ(tokens.saved[0].rfind("token-", 0), 0u);
  }
}

// A declined request, or no portal at all: the text stays on the clipboard and the
// reason says what this desktop did not allow.
TEST_F(RemoteDesktop, WithoutAKeyboardTheDictationStaysOnTheClipboard) {
  struct Case {
    bool portal;
    RemoteDesktopKeyboard::State state;
    std::string reason;
  };
  for (const Case& c : {Case{true, RemoteDesktopKeyboard::State::Refused,
                             "synthetic paste failed: the desktop's remote-control request was declined, so Dravo "
                             "may not send the paste keystroke this session"},
                        Case{false, RemoteDesktopKeyboard::State::Unavailable,
                             "synthetic paste failed: this desktop has no remote-control portal to send the paste "
                             "keystroke"}}) {
    SCOPED_TRACE(c.reason);
    std::optional<StandInPortal> portal;
    if (c.portal) {
      RemoteDesktopStandIn declining;
      declining.refuse_start = true;
      portal.emplace(declining);
      ASSERT_TRUE(portal->ready());
    }
    Tokens tokens;
    auto keyboard = RemoteDesktopKeyboard::start(tokens.store());
    ASSERT_EQ(keyboard->wait_started(10s), c.state);
    auto clipboard = std::make_shared<pr::FakeClipboard>();
    pr::SystemTextInjector injector(clipboard, keyboard);
    const auto outcome = injector.inject("hello there", pr::PasteCombo::Standard);
    const auto* fallback = std::get_if<pr::InjectionOutcome::ClipboardFallback>(&outcome.value);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->cause, pr::ClipboardFallbackCause::PasteKeystrokeFailed);
    EXPECT_EQ(fallback->reason, c.reason);
    ASSERT_FALSE(clipboard->items().empty());
    if (portal) {
      EXPECT_TRUE(portal->keys().empty());
    }
  }
}

}  // namespace
}  // namespace dravo::hotkey::wayland
