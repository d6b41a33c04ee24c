#include "os-calendar/linux_os_calendar.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "os-calendar/eds_convert.h"
#include "os-calendar/eds_library.h"

namespace dravo::os_calendar {

using eds::api;

namespace {

constexpr std::string_view kTarget = "dravo_os_calendar";
constexpr auto kReplyLimit = std::chrono::seconds(15);
// How long opening one calendar may wait for its backend to be online; a slow remote
// calendar then answers from the service's own cache.
constexpr guint32 kConnectedWaitSeconds = 1;
// Changes arrive in bursts (a sync touches many objects): one callback round per burst.
constexpr guint kDebounceMs = 250;

constexpr const char* kSourcesName = "org.gnome.evolution.dataserver.Sources5";
constexpr gint kStartLimitMs = 10'000;

std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

}  // namespace

// What the owner thread keeps; touched only there.
struct LinuxOsCalendar::Owner {
  struct Client {
    ECalClient* client = nullptr;
    ECalClientView* view = nullptr;
    std::string user_address;
  };

  GMainContext* ctx = nullptr;
  GDBusConnection* bus = nullptr;
  ESourceRegistry* registry = nullptr;
  std::map<std::string, Client> clients;  // by source UID
  std::vector<ChangeCallback> callbacks;
  GSource* pending = nullptr;           // the debounce timer, while one runs
  std::optional<std::string> unusable;  // why the client libraries could not be loaded

  // What a read answers without a registry.
  OsCalendarError refusal() const {
    return unusable ? OsCalendarError::failed(*unusable) : OsCalendarError::not_allowed();
  }

  // The registry, created on first use and kept; none while the service is unreachable
  // or its client libraries cannot be loaded (`unusable` then says why).
  ESourceRegistry* ensure_registry() {
    if (registry) return registry;
    GError* err = nullptr;
    // The registry object is made even with no service behind it: ask the bus first.
    if (!service_reachable(&err)) {
      log::debug(kTarget, "the desktop calendar service is not reachable", {{"err", error_text(err)}});
      g_clear_error(&err);
      return nullptr;
    }
    // The libraries are loaded only now that there is a service to read.
    if (auto loaded = eds::load(); !loaded) {
      if (!unusable) log::warn(kTarget, "the desktop calendar cannot be read", {{"err", loaded.error()}});
      unusable = loaded.error();
      return nullptr;
    }
    registry = api().e_source_registry_new_sync(nullptr, &err);
    if (!registry) {
      log::debug(kTarget, "the desktop calendar service is not reachable", {{"err", error_text(err)}});
      g_clear_error(&err);
      return nullptr;
    }
    for (const char* signal : {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled"})
      g_signal_connect_swapped(registry, signal, G_CALLBACK(+[](Owner* self, ESource*) { self->on_source(); }), this);
    if (!callbacks.empty()) watch_all();
    return registry;
  }

  // The source registry's bus name is owned, or the bus can start it.
  bool service_reachable(GError** err) {
    if (!bus) {
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err);
      if (!bus) return false;
      // Kept for good; a lost session bus must not end the application.
      g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "StartServiceByName", g_variant_new("(su)", kSourcesName, 0u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kStartLimitMs, nullptr, err);
    if (!r) return false;
    g_variant_unref(r);
    return true;
  }

  // Enabled event calendars, in a stable order: by account, then name, then id.
  std::vector<ESource*> calendar_sources() {
    std::vector<ESource*> out;
    GList* list = api().e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* l = list; l; l = l->next) out.push_back(static_cast<ESource*>(l->data));  // owned by `list`'s refs
    g_list_free(list);
    std::stable_sort(out.begin(), out.end(), [this](ESource* a, ESource* b) {
      const std::string pa = parent_name(a), pb = parent_name(b);
      if (pa != pb) return pa < pb;
      const std::string na = display_name(a), nb = display_name(b);
      if (na != nb) return na < nb;
      return std::string_view(api().e_source_get_uid(a)) < std::string_view(api().e_source_get_uid(b));
    });
    return out;
  }
  static void release(std::vector<ESource*>& sources) {
    for (ESource* s : sources) g_object_unref(s);
    sources.clear();
  }

  static std::string display_name(ESource* s) { return eds::text(api().e_source_get_display_name(s)).value_or(""); }
  std::string parent_name(ESource* s) {
    const char* parent = api().e_source_get_parent(s);
    if (!parent) return "";
    ESource* p = api().e_source_registry_ref_source(registry, parent);
    if (!p) return "";
    std::string name = display_name(p);
    g_object_unref(p);
    return name;
  }

  // The kept client of `source`, opened at its first use.
  Client* client_of(ESource* source) {
    const std::string uid = api().e_source_get_uid(source);
    if (auto it = clients.find(uid); it != clients.end()) return &it->second;
    GError* err = nullptr;
    EClient* opened =
        api().e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kConnectedWaitSeconds, nullptr, &err);
    if (!opened) {
      log::warn(kTarget, "a desktop calendar could not be opened", {{"calendar", uid}, {"err", error_text(err)}});
      g_clear_error(&err);
      return nullptr;
    }
    Client c;
    c.client = reinterpret_cast<ECalClient*>(opened);
    api().e_cal_client_set_default_timezone(c.client, api().e_cal_util_get_system_timezone());
    gchar* address = nullptr;
    if (api().e_client_get_backend_property_sync(opened, E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &address, nullptr,
                                                 nullptr) &&
        address)
      c.user_address = eds::text(address).value_or("");
    g_free(address);
    return &clients.emplace(uid, c).first->second;
  }

  // Every occurrence of `c`'s events that overlaps the window, moved and cancelled
  // occurrences of a series as they now stand.
  void read_occurrences(const Client& c, const std::string& calendar, uint64_t start_ms, uint64_t end_ms,
                        std::vector<OsEvent>& out) {
    ICalTimezone* local = api().e_cal_util_get_system_timezone();
    GError* err = nullptr;
    const std::string sexp = "(occur-in-time-range? (make-time \"" + eds::ical_utc(start_ms) + "\") (make-time \"" +
                             eds::ical_utc(end_ms) + "\"))";
    GSList* hits = nullptr;
    if (!api().e_cal_client_get_object_list_as_comps_sync(c.client, sexp.c_str(), &hits, nullptr, &err)) {
      log::warn(kTarget, "a desktop calendar could not be read", {{"calendar", calendar}, {"err", error_text(err)}});
      g_clear_error(&err);
      return;
    }
    std::vector<std::string> uids;
    for (GSList* l = hits; l; l = l->next)
      if (const char* uid = api().e_cal_component_get_uid(static_cast<ECalComponent*>(l->data)))
        if (std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.emplace_back(uid);
    g_slist_free_full(hits, g_object_unref);

    ICalTime* from = api().i_cal_time_new_from_timet_with_zone(static_cast<time_t>(start_ms / 1000), FALSE,
                                                               api().i_cal_timezone_get_utc_timezone());
    ICalTime* to = api().i_cal_time_new_from_timet_with_zone(static_cast<time_t>((end_ms + 999) / 1000), FALSE,
                                                             api().i_cal_timezone_get_utc_timezone());
    for (const std::string& uid : uids) {
      // The series and its changed occurrences: all of them, wherever they now lie.
      GSList* all = nullptr;
      if (!api().e_cal_client_get_objects_for_uid_sync(c.client, uid.c_str(), &all, nullptr, nullptr)) continue;
      ICalComponent* master = nullptr;
      std::vector<ICalComponent*> changed_ones;
      for (GSList* l = all; l; l = l->next) {
        ICalComponent* ic = api().e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(l->data));
        if (api().e_cal_util_component_is_instance(ic)) changed_ones.push_back(ic);
        else master = ic;
      }
      struct Gather {
        std::vector<OsEvent>* out;
        std::vector<time_t> replaced;
        const std::string* calendar;
        const std::string* user;
        ICalTimezone* local;
      } g{&out, {}, &calendar, &c.user_address, local};
      for (ICalComponent* ic : changed_ones) {
        ICalTime* rid = resolved(ic, I_CAL_RECURRENCEID_PROPERTY, c.client);
        ICalTime* s = resolved(ic, I_CAL_DTSTART_PROPERTY, c.client);
        ICalTime* e = resolved(ic, I_CAL_DTEND_PROPERTY, c.client);
        if (rid) g.replaced.push_back(static_cast<time_t>(eds::unix_ms(rid, local) / 1000));
        if (s && e) out.push_back(eds::occurrence(ic, s, e, calendar, local, c.user_address));
        for (ICalTime* t : {rid, s, e})
          if (t) g_object_unref(t);
      }
      if (master)
        api().e_cal_recur_generate_instances_sync(
            master, from, to,
            +[](ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                GError**) -> gboolean {
              auto* g = static_cast<Gather*>(data);
              const auto at = static_cast<time_t>(eds::unix_ms(start, g->local) / 1000);
              if (std::find(g->replaced.begin(), g->replaced.end(), at) == g->replaced.end())
                g->out->push_back(eds::occurrence(comp, start, end, *g->calendar, g->local, *g->user));
              return TRUE;
            },
            &g, api().e_cal_client_tzlookup_cb, c.client, local, nullptr, nullptr);
      g_slist_free_full(all, g_object_unref);
    }
    g_object_unref(from);
    g_object_unref(to);
  }

  // A date-time property of `comp` with its TZID resolved through the calendar.
  static ICalTime* resolved(ICalComponent* comp, ICalPropertyKind kind, ECalClient* client) {
    ICalProperty* prop = api().i_cal_component_get_first_property(comp, kind);
    if (!prop) return nullptr;
    ICalTime* t = kind == I_CAL_DTSTART_PROPERTY ? api().i_cal_property_get_dtstart(prop)
                  : kind == I_CAL_DTEND_PROPERTY ? api().i_cal_property_get_dtend(prop)
                                                 : api().i_cal_property_get_recurrenceid(prop);
    if (t && !api().i_cal_time_is_utc(t) && !api().i_cal_time_get_timezone(t)) {
      if (ICalParameter* p = api().i_cal_property_get_first_parameter(prop, I_CAL_TZID_PARAMETER)) {
        if (ICalTimezone* zone =
                api().e_cal_client_tzlookup_cb(api().i_cal_parameter_get_tzid(p), client, nullptr, nullptr))
          api().i_cal_time_set_timezone(t, zone);
        g_object_unref(p);
      }
    }
    g_object_unref(prop);
    return t;
  }

  // Change signals of every calendar's objects, once the first watch is registered.
  void watch_all() {
    std::vector<ESource*> sources = calendar_sources();
    for (ESource* s : sources) watch(s);
    release(sources);
  }
  void watch(ESource* source) {
    Client* c = client_of(source);
    if (!c || c->view) return;
    GError* err = nullptr;
    ECalClientView* view = nullptr;
    if (!api().e_cal_client_get_view_sync(c->client, "#t", &view, nullptr, &err)) {
      log::warn(kTarget, "a desktop calendar cannot be watched",
                {{"calendar", std::string(api().e_source_get_uid(source))}, {"err", error_text(err)}});
      g_clear_error(&err);
      return;
    }
    // Only later changes: the objects already there are read by `events`.
    api().e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
    for (const char* signal : {"objects-added", "objects-modified", "objects-removed"})
      g_signal_connect_swapped(view, signal, G_CALLBACK(+[](Owner* self, gpointer) { self->changed(); }), this);
    api().e_cal_client_view_start(view, &err);
    if (err) {
      log::warn(kTarget, "a desktop calendar view did not start", {{"err", error_text(err)}});
      g_clear_error(&err);
    }
    c->view = view;
  }

  void on_source() {
    if (!callbacks.empty()) watch_all();
    changed();
  }

  void changed() {
    if (callbacks.empty() || pending) return;
    pending = g_timeout_source_new(kDebounceMs);
    g_source_set_callback(
        pending,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Owner*>(data);
          g_source_unref(self->pending);
          self->pending = nullptr;
          const auto callbacks = self->callbacks;  // a callback may register another watch
          for (const auto& cb : callbacks) cb();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(pending, ctx);
  }
};

struct LinuxOsCalendar::Impl : std::enable_shared_from_this<LinuxOsCalendar::Impl> {
  std::once_flag once;
  bool running = false;
  Owner owner;

  bool start() {
    std::call_once(once, [this] {
      owner.ctx = g_main_context_new();
      std::promise<void> ready;
      auto ready_f = ready.get_future();
      // The thread keeps the state alive: it serves until the process ends.
      auto thread = spawn_thread("dravo-calendar", [self = shared_from_this(), &ready] {
        g_main_context_push_thread_default(self->owner.ctx);
        GMainLoop* loop = g_main_loop_new(self->owner.ctx, FALSE);
        ready.set_value();
        g_main_loop_run(loop);  // for the rest of the process
        g_main_loop_unref(loop);
      });
      if (!thread) {
        log::error(kTarget, "the desktop calendar thread could not start", {{"err", thread.error().to_string()}});
        return;
      }
      ready_f.wait();
      running = true;
    });
    return running;
  }

  // Runs `job` on the owner thread and waits for its answer.
  template <typename T>
  OsResult<T> call(std::function<OsResult<T>(Owner&)> job) {
    if (!start()) return Err(OsCalendarError::thread_stopped());
    auto reply = std::make_shared<std::promise<OsResult<T>>>();
    auto answer = reply->get_future();
    auto* box = new std::function<void()>(
        [self = shared_from_this(), reply, job = std::move(job)] { reply->set_value(job(self->owner)); });
    // An idle source always runs on the owner's loop, never on the caller's thread.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        box, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, owner.ctx);
    g_source_unref(source);
    if (answer.wait_for(kReplyLimit) != std::future_status::ready) return Err(OsCalendarError::timed_out());
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return Err(OsCalendarError::thread_stopped());
    }
  }
};

LinuxOsCalendar::LinuxOsCalendar() : impl_(std::make_shared<Impl>()) {}
LinuxOsCalendar::~LinuxOsCalendar() = default;

OsResult<AccessStatus> LinuxOsCalendar::authorization_status() {
  return impl_->call<AccessStatus>([](Owner& o) -> OsResult<AccessStatus> {
    if (o.ensure_registry()) return AccessStatus::Granted;
    if (o.unusable) return Err(o.refusal());
    return AccessStatus::Denied;
  });
}

// Nothing to ask: the service's presence is the answer, so the limit is never waited.
OsResult<AccessStatus> LinuxOsCalendar::request_access(std::chrono::milliseconds) { return authorization_status(); }

OsResult<std::vector<OsCalendar>> LinuxOsCalendar::calendars() {
  return impl_->call<std::vector<OsCalendar>>([](Owner& o) -> OsResult<std::vector<OsCalendar>> {
    if (!o.ensure_registry()) return Err(o.refusal());
    std::string default_uid;
    if (ESource* d = api().e_source_registry_ref_default_calendar(o.registry)) {
      default_uid = api().e_source_get_uid(d);
      g_object_unref(d);
    }
    std::vector<ESource*> sources = o.calendar_sources();
    std::vector<OsCalendar> out;
    for (ESource* s : sources) {
      OsCalendar c;
      c.id = eds::text(api().e_source_get_uid(s)).value_or("");
      c.title = Owner::display_name(s);
      c.source = o.parent_name(s);
      c.is_default = !default_uid.empty() && c.id == default_uid;
      out.push_back(std::move(c));
    }
    Owner::release(sources);
    return out;
  });
}

OsResult<std::vector<OsEvent>> LinuxOsCalendar::events(const std::vector<std::string>& calendar_ids, uint64_t start_ms,
                                                       uint64_t end_ms) {
  return impl_->call<std::vector<OsEvent>>(
      [calendar_ids, start_ms, end_ms](Owner& o) -> OsResult<std::vector<OsEvent>> {
        if (!o.ensure_registry()) return Err(o.refusal());
        std::vector<OsEvent> out;
        if (calendar_ids.empty() || end_ms <= start_ms) return out;
        std::vector<ESource*> sources = o.calendar_sources();
        for (ESource* s : sources) {
          const std::string uid = api().e_source_get_uid(s);
          if (std::find(calendar_ids.begin(), calendar_ids.end(), uid) == calendar_ids.end()) continue;
          Owner::Client* c = o.client_of(s);
          if (!c) continue;
          o.read_occurrences(*c, uid, start_ms, end_ms, out);
        }
        Owner::release(sources);
        // Whole-second bounds were asked for: keep exactly the occurrences that overlap.
        std::erase_if(
            out, [&](const OsEvent& e) { return e.event_id.empty() || e.end_ms <= start_ms || e.start_ms >= end_ms; });
        std::stable_sort(out.begin(), out.end(),
                         [](const OsEvent& a, const OsEvent& b) { return a.start_ms < b.start_ms; });
        return out;
      });
}

Status<OsCalendarError> LinuxOsCalendar::watch_changes(ChangeCallback callback) {
  return impl_
      ->call<std::monostate>([cb = std::move(callback)](Owner& o) mutable -> OsResult<std::monostate> {
        const bool first = o.callbacks.empty();
        o.callbacks.push_back(std::move(cb));
        // Without the service now, the watch starts once a later call reaches it.
        if (first && o.ensure_registry()) o.watch_all();
        return std::monostate{};
      })
      .map([](std::monostate) {});
}

OsResult<AccessStatus> UnsupportedOsCalendar::request_access(std::chrono::milliseconds) {
  return Err(OsCalendarError::unsupported());
}
OsResult<AccessStatus> UnsupportedOsCalendar::authorization_status() { return Err(OsCalendarError::unsupported()); }
OsResult<std::vector<OsCalendar>> UnsupportedOsCalendar::calendars() { return Err(OsCalendarError::unsupported()); }
OsResult<std::vector<OsEvent>> UnsupportedOsCalendar::events(const std::vector<std::string>&, uint64_t, uint64_t) {
  return Err(OsCalendarError::unsupported());
}
Status<OsCalendarError> UnsupportedOsCalendar::watch_changes(ChangeCallback) {
  return Err(OsCalendarError::unsupported());
}

namespace platform {
OsCalendarBridge& bridge() {
  // Never destroyed: its thread serves the process until it exits.
  static auto* instance = new LinuxOsCalendar;
  return *instance;
}
}  // namespace platform

}  // namespace dravo::os_calendar
