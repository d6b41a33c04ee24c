// Test side of tools/fake_logind: starts it on the private system bus, waits until it
// owns org.freedesktop.login1, asks it to announce a sleep or a wake and reads its
// inhibitor counts. Used by the power and application services tests.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <thread>

namespace dravo::power::testing {

struct Inhibitors {
  unsigned held = 0, taken = 0, released = 0;
  bool operator==(const Inhibitors&) const = default;
};

class FakeLogind {
 public:
  // `program`: the dravo-fake-logind binary. Check `ok()` before use.
  explicit FakeLogind(const std::string& program) {
    const gchar* argv[] = {program.c_str(), nullptr};
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!process_) {
      error_ = error->message;
      g_error_free(error);
      return;
    }
    // "ready" once the name is owned.
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    ready_ = line != nullptr && std::string(line) == "ready";
    g_free(line);
    g_object_unref(out);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!ready_) error_ = "dravo-fake-logind did not become ready";
  }
  ~FakeLogind() {
    if (process_) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    if (bus_) g_object_unref(bus_);
  }
  bool ok() const { return ready_ && bus_ != nullptr; }
  const std::string& error() const { return error_; }

  // Sends PrepareForSleep(going_to_sleep) from logind's own connection.
  void announce(bool going_to_sleep) { call("EmitPrepareForSleep", g_variant_new("(b)", going_to_sleep), nullptr); }
  Inhibitors inhibitors() {
    Inhibitors out;
    GVariant* reply = call("Inhibitors", nullptr, G_VARIANT_TYPE("(uuu)"));
    if (reply) {
      g_variant_get(reply, "(uuu)", &out.held, &out.taken, &out.released);
      g_variant_unref(reply);
    }
    return out;
  }
  // what, who, why, mode of the last Inhibit call, joined by "|".
  std::string last_inhibit() {
    GVariant* reply = call("LastInhibit", nullptr, G_VARIANT_TYPE("(ssss)"));
    if (!reply) return "";
    const gchar *a, *b, *c, *d;
    g_variant_get(reply, "(&s&s&s&s)", &a, &b, &c, &d);
    std::string joined = std::string(a) + "|" + b + "|" + c + "|" + d;
    g_variant_unref(reply);
    return joined;
  }

 private:
  GVariant* call(const char* method, GVariant* args, const GVariantType* type) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.dravo.FakeLogind",
                                    method, args, type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply && type == nullptr) {
      g_variant_unref(reply);
      return nullptr;
    }
    return reply;
  }

  GSubprocess* process_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool ready_ = false;
  std::string error_;
};

// Waits for `done` up to `limit`; the last answer.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace dravo::power::testing
