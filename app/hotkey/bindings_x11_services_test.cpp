// The dictate rebind against the real X shortcut layer, under the private display of
// scripts/with-services; skipped where there is no X display.
#include <gtest/gtest.h>

#include <thread>

#include "app/hotkey/bindings.h"
#include "app/state/app_state.h"
#include "core/config/test_files.h"
#include "core/hotkey/x11/linux_x11_global_shortcuts.h"

// X headers last: their macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dravo::app::hotkey {
namespace {

using namespace std::chrono_literals;

void keys(Display* dpy, std::initializer_list<KeySym> syms) {
  for (KeySym s : syms) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, s), True, CurrentTime);
  XSync(dpy, False);
  std::this_thread::sleep_for(30ms);
  for (auto it = std::rbegin(syms); it != std::rend(syms); ++it) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, *it), False, CurrentTime);
  }
  XSync(dpy, False);
}

std::vector<hk::HotkeyEvent> drain(hk::EventReceiver& rx, std::chrono::milliseconds settle = 400ms) {
  std::this_thread::sleep_for(settle);
  std::vector<hk::HotkeyEvent> got;
  while (auto e = rx.try_recv()) got.push_back(*e);
  return got;
}

TEST(BindingsX11, CollidingDictateRebindKeepsTheOldChordWorking) {
  auto shortcuts = hk::make_x11_global_shortcuts();
  if (!shortcuts) GTEST_SKIP() << shortcuts.error();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);

  config::testing::ScopedTestDir dir("dravo-bindings-x11-");
  AppStateHooks h = default_hooks();
  h.resolve_paths = [&] { return Result<AppPaths, std::string>(AppPaths{dir.path() / "logs", dir.path() / "data"}); };
  h.start_logging = [](const std::filesystem::path&) { return Result<std::shared_ptr<void>, std::string>(nullptr); };
  h.set_owner_name = [](std::optional<std::string>) {};
  auto app = AppState::init(h);
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE((*app)->update_config([](config::AppConfig& c) {
    c.dictate_shortcut = "alt+shift+KeyJ";
    c.markdown_enabled = true;
    c.markdown_shortcut = "alt+shift+KeyK";
  }));

  HotkeyState state;
  auto [tx, rx] = rt::unbounded_channel<hk::HotkeyEvent>();
  state.events = tx;
  BindingContext ctx{app->get(), *shortcuts, {}, {}};
  auto dictate = build_dictate_source(ctx, true, *hk::parse_shortcut("alt+shift+KeyJ"), "alt+shift+KeyJ", tx);
  ASSERT_TRUE(dictate) << dictate.error().to_string();
  state.dictate_source.set(*dictate);
  ASSERT_TRUE(apply_markdown_binding(state, ctx, std::nullopt));

  auto refused = rebind_dictate_shortcut(state, ctx, "alt+shift+KeyK");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "alt+shift+KeyK is the clean-to-Markdown shortcut. Change it in Dictation › Settings.");

  keys(dpy, {XK_Alt_L, XK_Shift_L, XK_j});
  auto got = drain(rx);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].role, hk::HotkeyRole::Dictate);
  EXPECT_EQ(got[0].edge, hk::HotkeyEdge::Pressed);
  keys(dpy, {XK_Alt_L, XK_Shift_L, XK_k});
  got = drain(rx);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].role, hk::HotkeyRole::Markdown);

  // A rebind that succeeds moves the dictate binding to the new chord.
  ASSERT_TRUE(rebind_dictate_shortcut(state, ctx, "alt+shift+KeyL"));
  keys(dpy, {XK_Alt_L, XK_Shift_L, XK_j});
  EXPECT_TRUE(drain(rx).empty());
  keys(dpy, {XK_Alt_L, XK_Shift_L, XK_l});
  got = drain(rx);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].role, hk::HotkeyRole::Dictate);
  state.dictate_source.set(std::nullopt);
  state.markdown_source.set(std::nullopt);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace dravo::app::hotkey
