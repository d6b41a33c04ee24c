// Delivery against a real X server: a focused test window that reads the clipboard
// on Ctrl+V the way an application does.
#include "core/pipeline_runner/x11/linux_x11.h"
#include "core/pipeline_runner/x11/text_injector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/pipeline_runner/x11/x11_test_client.h"

namespace dravo::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using Client = testing::X11Client;

// The clipboard as a third client sees it: every target with its bytes.
std::map<std::string, std::string> clipboard_now() {
  // A separate clipboard object is opened for each look, so the content is read from its owner and
  // not from the injector's state. An empty map stands for an empty clipboard; a failed open or
  // snapshot also gives one, but has failed an expectation first.
  auto reader = open_x11_clipboard();
  EXPECT_TRUE(reader.has_value());
  std::map<std::string, std::string> out;
  if (!reader) return out;
  auto snapshot = (*reader)->snapshot();
  EXPECT_TRUE(snapshot.has_value());
  if (snapshot && !snapshot->empty())
    for (auto& entry : snapshot->front()) out[entry.type] = entry.bytes;
  return out;
}

struct X11Delivery : ::testing::Test {
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the injector that is
    // still null here is never used.
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-services";
    auto clipboard = open_x11_clipboard();
    ASSERT_TRUE(clipboard.has_value()) << clipboard.error();
    injector = std::make_unique<SystemTextInjector>(*clipboard, x11_paste_keyboard());
  }
  std::unique_ptr<SystemTextInjector> injector;
};

const std::map<std::string, std::string> kOld{{"UTF8_STRING", "OLD"}, {"text/html", "<b>OLD</b>"}};

TEST_F(X11Delivery, PastesIntoTheFocusedWindowAndRestoresBothTargets) {
  Client owner(false), target(true);
  ASSERT_TRUE(owner.ok() && target.ok());
  owner.own(kOld);
  EXPECT_EQ(injector->inject("hello", PasteCombo::Standard), InjectionOutcome{InjectionOutcome::Pasted{}});
  // The window read the text, and the concealed marker was offered with it.
  EXPECT_EQ(target.pasted(), (std::map<std::string, std::string>{
                                 {"UTF8_STRING", "hello"}, {"x-kde-passwordManagerHint", "secret"}}));
  // inject waits and restores before it returns, so the old content can be checked at once.
  EXPECT_EQ(clipboard_now(), kOld);
}

TEST_F(X11Delivery, ANewerWriteWithinTheWaitIsKept) {
  Client owner(false), target(true);
  ASSERT_TRUE(owner.ok() && target.ok());
  owner.own(kOld);
  // The target takes the clipboard over after it has read the paste. That raises the change count
  // during the injector's wait, so NEW must survive and OLD must not come back.
  target.own_after_paste({{"UTF8_STRING", "NEW"}});
  EXPECT_EQ(injector->inject("hello", PasteCombo::Standard), InjectionOutcome{InjectionOutcome::Pasted{}});
  EXPECT_EQ(target.pasted().at("UTF8_STRING"), "hello");
  EXPECT_EQ(clipboard_now(), (std::map<std::string, std::string>{{"UTF8_STRING", "NEW"}}));
}

TEST_F(X11Delivery, AnEmptyClipboardIsEmptyAgainAndTheTerminalComboKeysComeInOrder) {
  Client target(true);
  ASSERT_TRUE(target.ok());
  Display* d = target.display();
  // The test means something only if nobody owns the clipboard at the start, since the final check
  // expects that same state again.
  ASSERT_EQ(XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)), static_cast<Window>(None));
  EXPECT_EQ(injector->inject("hi there", PasteCombo::Terminal), InjectionOutcome{InjectionOutcome::Pasted{}});
  EXPECT_EQ(target.pasted().at("UTF8_STRING"), "hi there");
  // The expected keycodes are looked up in the server's current layout, because the numbers differ
  // between keyboards.
  const unsigned ctrl = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L),
                 v = XKeysymToKeycode(d, XK_v);
  // Modifiers are released in the reverse order of their presses, with V pressed and released
  // while both are held.
  EXPECT_EQ(target.keys(), (std::vector<std::pair<unsigned, bool>>{
                               {ctrl, true}, {shift, true}, {v, true}, {v, false}, {shift, false}, {ctrl, false}}));
  EXPECT_EQ(XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)), static_cast<Window>(None));
}

}  // namespace
}  // namespace dravo::pipeline_runner
