// The dictate rebind against the real X shortcut layer, under the private display of
// scripts/with-services, which always has one.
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

// Receives the next `n` events, each within a deadline generous enough for a loaded
// machine; fewer come back only when the deadline passes.
std::vector<hk::HotkeyEvent> next_events(hk::EventReceiver& rx, size_t n) {
  std::vector<hk::HotkeyEvent> got;
  while (got.size() < n) {
    auto e = rx.recv_timeout(10s);
    if (!e) break;
    got.push_back(*e);
  }
  return got;
}

TEST(BindingsX11, CollidingDictateRebindKeepsTheOldChordWorking) {
  // Under scripts/with-services the display is there, so failing to open it is a fault.
  auto shortcuts = hk::make_x11_global_shortcuts();
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);

  config::testing::ScopedTestDir dir("dravo-bindings-x11-");
  AppStateHooks h = default_hooks();
  h.resolve_paths = [&] { return Result<AppPaths, std::string>(AppPaths{dir.path() / "logs", dir.path() / "data"}); };
  h.start_logging = [](const std::filesystem::path&) { return Result<std::shared_ptr<void>, std::string>(nullptr); };
  h.install_crash_hook = [](const std::filesystem::path&, const std::string&) {};  // no process-wide hook in tests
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
  BindingContext ctx{app->get(), *shortcuts, {}, {}, {}};
  auto dictate = build_dictate_source(ctx, true, *hk::parse_shortcut("alt+shift+KeyJ"), "alt+shift+KeyJ", tx);
  ASSERT_TRUE(dictate) << dictate.error().to_string();
  state.dictate_source.set(*dictate);
  ASSERT_TRUE(apply_markdown_binding(state, ctx, std::nullopt));

  auto refused = rebind_dictate_shortcut(state, ctx, "alt+shift+KeyK");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "shift+alt+KeyK is the clean-to-Markdown shortcut. Change it in Dictation › Settings.");

  using Role = hk::HotkeyRole;
  using Edge = hk::HotkeyEdge;
  auto roles_and_edges = [](const std::vector<hk::HotkeyEvent>& got) {
    std::vector<std::pair<Role, Edge>> out;
    for (const auto& e : got) out.emplace_back(e.role, e.edge);
    return out;
  };
  keys(dpy, {XK_Alt_L, XK_Shift_L, XK_j});
  EXPECT_EQ(roles_and_edges(next_events(rx, 2)),
            (std::vector<std::pair<Role, Edge>>{{Role::Dictate, Edge::Pressed}, {Role::Dictate, Edge::Released}}));
  keys(dpy, {XK_Alt_L, XK_Shift_L, XK_k});
  EXPECT_EQ(roles_and_edges(next_events(rx, 2)),
            (std::vector<std::pair<Role, Edge>>{{Role::Markdown, Edge::Pressed}, {Role::Markdown, Edge::Released}}));

  // A rebind that succeeds moves the dictate binding to the new chord: the old chord
  // gives nothing, so the next events are the new chord's, then the Markdown chord's
  // pressed after it (the server delivers them in order).
  ASSERT_TRUE(rebind_dictate_shortcut(state, ctx, "alt+shift+KeyL"));
  keys(dpy, {XK_Alt_L, XK_Shift_L, XK_j});
  keys(dpy, {XK_Alt_L, XK_Shift_L, XK_l});
  keys(dpy, {XK_Alt_L, XK_Shift_L, XK_k});
  EXPECT_EQ(roles_and_edges(next_events(rx, 4)),
            (std::vector<std::pair<Role, Edge>>{{Role::Dictate, Edge::Pressed},
                                                {Role::Dictate, Edge::Released},
                                                {Role::Markdown, Edge::Pressed},
                                                {Role::Markdown, Edge::Released}}));
  state.dictate_source.set(std::nullopt);
  state.markdown_source.set(std::nullopt);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace dravo::app::hotkey
