#include "app/hotkey/atspi_caret.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pipeline_runner/delivery/wayland/atspi_focus.h"
#include "core/pipeline_runner/delivery/wayland/kwin_focus.h"

namespace dravo::app::hotkey {
namespace {

// A program that does not answer must not hold a dictation up for long: each call, and
// the whole reading, are bounded.
constexpr int kCallTimeoutMs = 200;
constexpr auto kReadingBudget = std::chrono::milliseconds(400);
constexpr uint32_t kStateActive = 1, kStateFocused = 12;  // AT-SPI's state numbers
// How far below the window the focused field is looked for.
constexpr int kMaxDepth = 16;
constexpr int kMaxNodes = 400;

using Node = std::pair<std::string, std::string>;  // bus name, object path

GVariant* call(GDBusConnection* bus, const Node& node, const char* iface, const char* method, GVariant* args,
               const GVariantType* reply) {
  return g_dbus_connection_call_sync(bus, node.first.c_str(), node.second.c_str(), iface, method, args, reply,
                                     G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
}

std::vector<Node> children(GDBusConnection* bus, const Node& node) {
  std::vector<Node> out;
  GVariant* r = call(bus, node, "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"));
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(so))", &it);
  const char *dest = nullptr, *path = nullptr;
  while (g_variant_iter_next(it, "(&s&o)", &dest, &path)) out.emplace_back(dest, path);
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

bool has_state(GDBusConnection* bus, const Node& node, uint32_t state) {
  GVariant* r = call(bus, node, "org.a11y.atspi.Accessible", "GetState", nullptr, G_VARIANT_TYPE("(au)"));
  if (!r) return false;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(au)", &it);
  uint32_t word = 0, bits = 0;
  for (uint32_t i = 0; g_variant_iter_next(it, "u", &word); ++i)
    if (i == state / 32) bits = word;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return bits >> (state % 32) & 1u;
}

std::optional<uint32_t> pid_of(GDBusConnection* bus, const std::string& name) {
  GVariant* r = call(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"));
  if (!r) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return pid;
}

using Deadline = std::chrono::steady_clock::time_point;
bool past(Deadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

// The focused node below `window`, depth first within the bounds.
std::optional<Node> focused_below(GDBusConnection* bus, const Node& window, Deadline deadline) {
  std::vector<std::pair<Node, int>> stack{{window, 0}};
  for (int seen = 0; !stack.empty() && seen < kMaxNodes && !past(deadline); ++seen) {
    auto [node, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > 0 && has_state(bus, node, kStateFocused)) return node;
    if (depth == kMaxDepth) continue;
    auto below = children(bus, node);
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.emplace_back(std::move(*it), depth + 1);
  }
  return std::nullopt;
}

std::optional<std::string> text_before_caret(GDBusConnection* bus, const Node& field) {
  GVariant* r = call(bus, field, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.a11y.atspi.Text", "CaretOffset"), G_VARIANT_TYPE("(v)"));
  if (!r) return std::nullopt;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::optional<int32_t> caret;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) caret = g_variant_get_int32(v);
  if (v) g_variant_unref(v);
  g_variant_unref(r);
  if (!caret || *caret < 0) return std::nullopt;
  if (*caret == 0) return std::string();
  GVariant* t = call(bus, field, "org.a11y.atspi.Text", "GetText",
                     g_variant_new("(ii)", std::max(0, *caret - 2), *caret), G_VARIANT_TYPE("(s)"));
  if (!t) return std::nullopt;
  const char* text = nullptr;
  g_variant_get(t, "(&s)", &text);
  std::string out = text ? text : "";
  g_variant_unref(t);
  return out;
}

}  // namespace

CaretSource caret_source(uint64_t target, bool toplevels) {
  if (target == 0 || pipeline_runner::untold_window(target)) return CaretSource::None;
  // KWin's numbers lie below the bus's own; X window ids below both.
  if (toplevels || target >= pipeline_runner::wayland::kKWinWindowBase) return CaretSource::ActiveWindow;
  return CaretSource::X11Owner;
}

std::shared_ptr<AccessibleCaret> AccessibleCaret::start() {
  std::shared_ptr<AccessibleCaret> caret(new AccessibleCaret());
  caret->opener_ =
      std::thread([raw = caret.get()] { raw->bus_.store(pipeline_runner::wayland::open_accessibility_bus()); });
  return caret;
}

AccessibleCaret::~AccessibleCaret() {
  if (opener_.joinable()) opener_.join();
  if (GDBusConnection* bus = bus_.load()) g_object_unref(bus);
}

std::optional<std::string> AccessibleCaret::before_caret(std::optional<uint32_t> pid) {
  GDBusConnection* const bus = bus_.load();
  if (!bus) return std::nullopt;
  std::lock_guard lock(mu_);
  const Deadline deadline = std::chrono::steady_clock::now() + kReadingBudget;
  const auto own = static_cast<uint32_t>(::getpid());
  for (const Node& app : children(bus, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
    if (past(deadline)) return std::nullopt;
    const auto app_pid = pid_of(bus, app.first);
    // Our own windows are served by the thread that may be asking: never ask them.
    if (!app_pid || *app_pid == own || (pid && *app_pid != *pid)) continue;
    for (const Node& window : children(bus, app)) {
      if (past(deadline)) return std::nullopt;
      if (!has_state(bus, window, kStateActive)) continue;
      auto field = focused_below(bus, window, deadline);
      return field && !past(deadline) ? text_before_caret(bus, *field) : std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace dravo::app::hotkey
