// The desktop programs' accessibility tree (AT-SPI) for the real-desktop tests, read as
// a screen reader reads it. Needs the session bus of scripts/with-services.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/pipeline_runner/delivery/wayland/atspi_focus.h"

namespace dravo::app::testing {

// The desktop programs' accessibility tree (AT-SPI), read as a screen reader reads it:
// the test waits there for the desktop's dialog and its controls to be as it needs.
class AccessibilityTree {
 public:
  AccessibilityTree() : bus_(pipeline_runner::wayland::open_accessibility_bus()) {}
  ~AccessibilityTree() {
    if (bus_) g_object_unref(bus_);
  }
  AccessibilityTree(const AccessibilityTree&) = delete;
  AccessibilityTree& operator=(const AccessibilityTree&) = delete;

  static constexpr int kActive = 1, kChecked = 4, kFocused = 12;  // AT-SPI's state numbers
  // Whether a node of `role` whose name holds `name` is there with state `state`.
  bool has(const std::string& role, const std::string& name, int state) {
    if (!bus_) return false;
    const auto found = find(role, name, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", 0);
    return found && (*found >> state & 1u);
  }

 private:
  static GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
                        GVariant* args) {
    return g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
  }
  std::string text(const std::string& dest, const std::string& path, const char* method) {
    GVariant* r = call(bus_, dest.c_str(), path.c_str(), "org.a11y.atspi.Accessible", method, nullptr);
    if (!r) return {};
    const char* t = nullptr;
    g_variant_get(r, "(&s)", &t);
    std::string out = t ? t : "";
    g_variant_unref(r);
    return out;
  }
  // The states of the first matching node below `path`, depth first.
  std::optional<uint64_t> find(const std::string& role, const std::string& name, const std::string& dest,
                               const std::string& path, int depth) {
    if (depth > 24) return std::nullopt;
    if (depth > 0 && text(dest, path, "GetRoleName") == role) {
      GVariant* n = call(bus_, dest.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"));
      std::string node_name;
      if (n) {
        GVariant* v = nullptr;
        g_variant_get(n, "(v)", &v);
        if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) node_name = g_variant_get_string(v, nullptr);
        if (v) g_variant_unref(v);
        g_variant_unref(n);
      }
      if (node_name.find(name) != std::string::npos) {
        GVariant* st = call(bus_, dest.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetState", nullptr);
        if (!st) return std::nullopt;
        GVariantIter* it = nullptr;
        g_variant_get(st, "(au)", &it);
        uint64_t bits = 0;
        uint32_t word = 0;
        for (int i = 0; it && g_variant_iter_next(it, "u", &word) && i < 2; ++i) bits |= uint64_t(word) << (32 * i);
        if (it) g_variant_iter_free(it);
        g_variant_unref(st);
        return bits;
      }
    }
    GVariant* r = call(bus_, dest.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetChildren", nullptr);
    if (!r) return std::nullopt;
    GVariantIter* it = nullptr;
    g_variant_get(r, "(a(so))", &it);
    const char *child_dest = nullptr, *child_path = nullptr;
    std::optional<uint64_t> found;
    while (!found && it && g_variant_iter_next(it, "(&s&o)", &child_dest, &child_path))
      found = find(role, name, child_dest, child_path, depth + 1);
    if (it) g_variant_iter_free(it);
    g_variant_unref(r);
    return found;
  }

  GDBusConnection* bus_ = nullptr;
};

}  // namespace dravo::app::testing
