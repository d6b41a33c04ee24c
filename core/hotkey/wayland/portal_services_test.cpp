// The GlobalShortcuts portal client against a stand-in portal on the private session bus
// (scripts/with-services), built from the portal's own interface description.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/hotkey/wayland/global_shortcuts_portal.h"
#include "core/hotkey/wayland/portal_hotkey_source.h"

namespace dravo::hotkey::wayland {
namespace {

using namespace std::chrono_literals;

constexpr const char* kXml = "/usr/share/dbus-1/interfaces/org.freedesktop.portal.GlobalShortcuts.xml";

// org.freedesktop.portal.Desktop with the GlobalShortcuts interface only, on a bus
// connection of its own and a thread of its own.
class StandInPortal {
 public:
  std::atomic<bool> refuse_bind{false};

  StandInPortal() {
    std::ifstream in(kXml);
    std::stringstream text;
    text << in.rdbuf();
    GError* error = nullptr;
    info_ = g_dbus_node_info_new_for_xml(text.str().c_str(), &error);
    EXPECT_TRUE(info_) << (error ? error->message : "no interface file");
    g_clear_error(&error);
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return up_; });
  }
  ~StandInPortal() {
    g_main_context_invoke(ctx_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    if (info_) g_dbus_node_info_unref(info_);
  }
  bool ready() const { return owned_; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Sends Activated or Deactivated for the last session, back to back in order.
  void send(std::vector<std::pair<std::string, std::string>> signals) {
    struct Job {
      StandInPortal* self;
      std::vector<std::pair<std::string, std::string>> signals;
    };
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer ud) -> gboolean {
          auto* job = static_cast<Job*>(ud);
          for (const auto& [name, id] : job->signals)
            g_dbus_connection_emit_signal(job->self->conn_, nullptr, "/org/freedesktop/portal/desktop",
                                          "org.freedesktop.portal.GlobalShortcuts", name.c_str(),
                                          g_variant_new("(osta{sv})", job->self->session_.c_str(), id.c_str(),
                                                        guint64(0), nullptr),
                                          nullptr);
          g_dbus_connection_flush_sync(job->self->conn_, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        new Job{this, std::move(signals)}, [](gpointer ud) { delete static_cast<Job*>(ud); });
  }

 private:
  void run() {
    g_main_context_push_thread_default(ctx_);
    GError* error = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    conn_ = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (conn_ && info_) {
      static const GDBusInterfaceVTable vtable = {&StandInPortal::on_call, &StandInPortal::on_get, nullptr, {}};
      g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", info_->interfaces[0], &vtable, this,
                                        nullptr, &error);
      g_clear_error(&error);
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
      g_clear_error(&error);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        owned_ = code == 1;
        g_variant_unref(r);
      }
    }
    {
      std::lock_guard lock(mu_);
      up_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer) {
    return std::string_view(property) == "version" ? g_variant_new_uint32(1) : nullptr;
  }

  static std::string token_of(GVariant* options) {
    const char* token = nullptr;
    if (options && g_variant_lookup(options, "handle_token", "&s", &token)) return token;
    return "t";
  }

  void respond(const char* sender, const std::string& token, guint32 code, GVariant* results) {
    std::string part;
    for (const char* c = sender; *c; ++c)
      if (*c != ':') part.push_back(*c == '.' ? '_' : *c);
    std::string path = "/org/freedesktop/portal/desktop/request/" + part + "/" + token;
    g_dbus_connection_emit_signal(conn_, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer ud) {
    auto* self = static_cast<StandInPortal*>(ud);
    {
      std::lock_guard lock(self->mu_);
      self->calls_.push_back(method);
    }
    std::string m = method;
    GVariant* options = nullptr;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    guint32 code = 0;
    if (m == "CreateSession") {
      g_variant_get(params, "(@a{sv})", &options);
      std::string part;
      for (const char* c = sender; *c; ++c)
        if (*c != ':') part.push_back(*c == '.' ? '_' : *c);
      self->session_ = "/org/freedesktop/portal/desktop/session/" + part + "/s" + std::to_string(++self->sessions_);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(self->session_.c_str()));
    } else if (m == "ListShortcuts") {
      g_variant_get(params, "(&o@a{sv})", nullptr, &options);
      g_variant_builder_add(&results, "{sv}", "shortcuts", self->bound_variant());
    } else if (m == "BindShortcuts") {
      GVariant* list = nullptr;
      g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", nullptr, &list, nullptr, &options);
      if (self->refuse_bind) {
        code = 1;
      } else {
        GVariantIter it;
        g_variant_iter_init(&it, list);
        const char* id = nullptr;
        GVariant* opts = nullptr;
        while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &opts)) {
          self->bound_.push_back(id);
          g_variant_unref(opts);
        }
        g_variant_builder_add(&results, "{sv}", "shortcuts", self->bound_variant());
      }
      g_variant_unref(list);
    }
    std::string token = token_of(options);
    if (options) g_variant_unref(options);
    std::string part;
    for (const char* c = sender; *c; ++c)
      if (*c != ':') part.push_back(*c == '.' ? '_' : *c);
    std::string path = "/org/freedesktop/portal/desktop/request/" + part + "/" + token;
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", path.c_str()));
    self->respond(sender, token, code, g_variant_builder_end(&results));
  }

  GVariant* bound_variant() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& id : bound_) {
      GVariantBuilder o;
      g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&o, "{sv}", "trigger_description", g_variant_new_string("Ctrl+Alt+D"));
      g_variant_builder_add(&b, "(sa{sv})", id.c_str(), &o);
    }
    return g_variant_builder_end(&b);
  }

  GDBusNodeInfo* info_ = nullptr;
  GMainContext* ctx_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(ctx_, FALSE);
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool up_ = false;
  bool owned_ = false;
  std::vector<std::string> calls_;
  std::vector<std::string> bound_;
  std::string session_;
  int sessions_ = 0;
};

struct Edges {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, HotkeyEdge>> got;
  GlobalShortcutsPortal::Handler handler() {
    return [this](const std::string& id, HotkeyEdge e) {
      std::lock_guard lock(mu);
      got.emplace_back(id, e);
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
  }
};

const std::vector<PortalShortcut> kShortcuts = {{"dictate", "Hold to dictate", "CTRL+ALT+d"},
                                                {"repaste", "Paste the last dictation again", ""}};

struct Portal : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  }
};

TEST_F(Portal, WithoutAPortalTheHoldKeyCannotBeBound) {
  Edges edges;
  auto p = GlobalShortcutsPortal::open(kShortcuts, edges.handler());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "the desktop has no GlobalShortcuts portal");
}

TEST_F(Portal, ListsBeforeBindingSoTheDesktopAsksOnce) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  Edges edges;
  {
    auto p = GlobalShortcutsPortal::open(kShortcuts, edges.handler());
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"CreateSession", "ListShortcuts", "BindShortcuts"}));
    EXPECT_EQ((*p)->bound(), (std::vector<std::string>{"dictate", "repaste"}));
  }
  // The next start finds them bound: no second bind, no second dialog.
  portal.clear_calls();
  auto again = GlobalShortcutsPortal::open(kShortcuts, edges.handler());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"CreateSession", "ListShortcuts"}));
}

TEST_F(Portal, ActivatedPressesDeactivatedReleasesAndARepeatKeepsOneHold) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  Edges edges;
  PortalOptions options;
  options.repeat_window = 300ms;  // wide enough that the back-to-back pair always falls inside it
  auto p = GlobalShortcutsPortal::open(kShortcuts, edges.handler(), options);
  ASSERT_TRUE(p) << p.error();
  portal.send({{"Activated", "dictate"}});
  ASSERT_TRUE(edges.wait_for(1));
  // Key repeat: a release and a press back to back, then the real release.
  portal.send({{"Deactivated", "dictate"}, {"Activated", "dictate"}});
  portal.send({{"Activated", "repaste"}, {"Deactivated", "repaste"}});
  ASSERT_TRUE(edges.wait_for(3));
  portal.send({{"Deactivated", "dictate"}});
  ASSERT_TRUE(edges.wait_for(4));
  std::lock_guard lock(edges.mu);
  EXPECT_EQ(edges.got, (std::vector<std::pair<std::string, HotkeyEdge>>{{"dictate", HotkeyEdge::Pressed},
                                                                         {"repaste", HotkeyEdge::Pressed},
                                                                         {"repaste", HotkeyEdge::Released},
                                                                         {"dictate", HotkeyEdge::Released}}));
}

TEST_F(Portal, ARefusedBindIsAnError) {
  StandInPortal portal;
  ASSERT_TRUE(portal.ready());
  portal.refuse_bind = true;
  Edges edges;
  auto p = GlobalShortcutsPortal::open(kShortcuts, edges.handler());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "the desktop refused the shortcuts");
}

// The dictate binding over the portal: edges become Dictate events; a refused bind
// leaves the binding inactive with the push-to-talk warning set.
TEST_F(Portal, DictateSourceSendsEventsOrWarnsWhenRefused) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "bound");
    StandInPortal portal;
    ASSERT_TRUE(portal.ready());
    portal.refuse_bind = refused;
    auto [tx, rx] = rt::channel<HotkeyEvent>(16);
    std::vector<std::string> warnings;
    AppHooks hooks;
    hooks.set_ptt_warning = [&](int, std::string text) { warnings.push_back(std::move(text)); };
    PortalHotkeySource source(kShortcuts[0], HotkeyRole::Dictate, tx, hooks);
    auto st = source.start();
    if (refused) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().to_string(), "hotkey registration failed: the desktop refused the shortcuts");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], portal_refusal_warning("the desktop refused the shortcuts"));
      continue;
    }
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_TRUE(warnings.empty());
    portal.send({{"Activated", "dictate"}});
    auto e = rx.recv_blocking();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->role, HotkeyRole::Dictate);
    EXPECT_EQ(e->edge, HotkeyEdge::Pressed);
    source.stop();
  }
}

}  // namespace
}  // namespace dravo::hotkey::wayland
