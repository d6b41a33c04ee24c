// Test support for the desktop calendar service: a private session bus whose
// activation environment points the service at a fresh data folder, and the desktop's
// side (local calendars made through the source registry, events written into them).
// For tests and benchmarks only; one bus per process, since the session bus connection
// of a process is made once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "os-calendar/eds_convert.h"

namespace dravo::os_calendar::eds_test {

namespace fs = std::filesystem;

// A set-up step that failed: the test or benchmark cannot go on.
inline void require(bool ok, const std::string& what, GError* err = nullptr) {
  if (ok) return;
  throw std::runtime_error(what + (err && err->message ? std::string(": ") + err->message : std::string()));
}

class PrivateBus {
 public:
  // `with_service`: the bus can start the calendar service; otherwise it knows no services.
  // `only`: when given, the bus starts only the desktop's services whose D-Bus names begin
  // with one of these (a whole application's bus without, say, a key ring to wait for).
  // The bus never reads the machine's service folders as a whole: whatever else is
  // installed (a desktop portal, say) stays out of the test.
  explicit PrivateBus(bool with_service, std::vector<std::string> only = {}) {
    char tmpl[] = "/tmp/dravo-eds-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char* d : {"data", "config", "cache", "services"}) fs::create_directories(root_ / d);
    if (with_service && only.empty()) only = {"org.gnome.evolution.dataserver."};
    if (with_service) {
      for (const auto& file : fs::directory_iterator("/usr/share/dbus-1/services")) {
        const std::string name = file.path().filename().string();
        for (const auto& prefix : only)
          if (name.rfind(prefix, 0) == 0) fs::create_symlink(file.path(), root_ / "services" / name);
      }
    }
    // The service and this process read the same folders; the default calendar lives in
    // this process's settings.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    const fs::path conf = root_ / "bus.conf";
    std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:dir=" << root_.string() << "</listen>"
                        << "<servicedir>" << (root_ / "services").string() << "</servicedir>"
                        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    require(pipe(fds) == 0, "pipe");
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // the bus and every service it starts, stopped together
      close(fds[0]);
      const std::string conf_arg = "--config-file=" + conf.string();
      const std::string print_arg = "--print-address=" + std::to_string(fds[1]);
      execlp("dbus-daemon", "dbus-daemon", conf_arg.c_str(), "--nofork", print_arg.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    require(!address.empty(), "dbus-daemon did not start");
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
};

// What the user does through the desktop's calendar programs: on the test's own thread.
class Desktop {
 public:
  Desktop() {
    GError* err = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &err);
    require(registry_ != nullptr, "the source registry", err);
  }
  ~Desktop() {
    for (auto* c : clients_) g_object_unref(c);
    if (registry_) g_object_unref(registry_);
  }

  // A local calendar; its id.
  std::string add_calendar(const std::string& name) {
    GError* err = nullptr;
    ESource* s = e_source_new(nullptr, nullptr, &err);
    e_source_set_parent(s, "local-stub");
    e_source_set_display_name(s, name.c_str());
    auto* ext = E_SOURCE_BACKEND(e_source_get_extension(s, E_SOURCE_EXTENSION_CALENDAR));
    e_source_backend_set_backend_name(ext, "local");
    require(e_source_registry_commit_source_sync(registry_, s, nullptr, &err), "adding a calendar", err);
    std::string uid = e_source_get_uid(s);
    g_object_unref(s);
    return uid;
  }
  void make_default(const std::string& uid) {
    ESource* s = e_source_registry_ref_source(registry_, uid.c_str());
    require(s != nullptr, "no calendar " + uid);
    e_source_registry_set_default_calendar(registry_, s);
    g_object_unref(s);
  }

  // `lines` are a VEVENT's properties; `instance`: a change of one occurrence.
  void write(const std::string& calendar, const std::string& lines, bool instance = false) {
    ECalClient* client = open(calendar);
    require(client != nullptr, "opening " + calendar);
    const std::string ics = "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n";
    ICalComponent* comp = i_cal_component_new_from_string(ics.c_str());
    require(comp != nullptr, "parsing " + ics);
    GError* err = nullptr;
    gboolean ok =
        instance ? e_cal_client_modify_object_sync(client, comp, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                   &err)
                 : e_cal_client_create_object_sync(client, comp, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &err);
    g_object_unref(comp);
    require(ok, "writing an event", err);
  }

 private:
  ECalClient* open(const std::string& uid) {
    if (auto it = by_uid_.find(uid); it != by_uid_.end()) return it->second;
    ESource* s = e_source_registry_ref_source(registry_, uid.c_str());
    if (!s) return nullptr;
    GError* err = nullptr;
    EClient* c = e_cal_client_connect_sync(s, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 1, nullptr, &err);
    g_object_unref(s);
    require(c != nullptr, "opening " + uid, err);
    if (c) clients_.push_back(c);
    return by_uid_[uid] = E_CAL_CLIENT(c);
  }
  ESourceRegistry* registry_ = nullptr;
  std::vector<EClient*> clients_;
  std::map<std::string, ECalClient*> by_uid_;
};

// An iCalendar UTC time.
inline std::string at(uint64_t ms) { return eds::ical_utc(ms); }

}  // namespace dravo::os_calendar::eds_test
