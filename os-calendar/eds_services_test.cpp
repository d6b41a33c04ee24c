// The bridge against the real desktop calendar service: each test starts a private
// session bus whose activation environment points the service at a fresh data folder,
// creates local calendars through the source registry and writes events into them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "os-calendar/linux_os_calendar.h"

namespace dravo::os_calendar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2027-01-15 (a Friday) 00:00 UTC.
constexpr uint64_t kDay0 = 1'799'971'200'000;
constexpr uint64_t kHour = 3'600'000;
constexpr uint64_t kDay = 24 * kHour;

class PrivateBus {
 public:
  // `with_service`: the bus can start the calendar service; otherwise it knows no services.
  explicit PrivateBus(bool with_service) {
    char tmpl[] = "/tmp/dravo-eds-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char* d : {"data", "config", "cache", "services"}) fs::create_directories(root_ / d);
    // The service and this process read the same folders; the default calendar lives in
    // this process's settings.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    const fs::path conf = root_ / "bus.conf";
    std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:dir=" << root_.string() << "</listen>"
                        << (with_service ? "<standard_session_servicedirs/>"
                                         : "<servicedir>" + (root_ / "services").string() + "</servicedir>")
                        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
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
    EXPECT_FALSE(address.empty()) << "dbus-daemon did not start";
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
    EXPECT_TRUE(registry_) << (err ? err->message : "");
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
    EXPECT_TRUE(e_source_registry_commit_source_sync(registry_, s, nullptr, &err)) << (err ? err->message : "");
    std::string uid = e_source_get_uid(s);
    g_object_unref(s);
    return uid;
  }
  void make_default(const std::string& uid) {
    ESource* s = e_source_registry_ref_source(registry_, uid.c_str());
    ASSERT_TRUE(s);
    e_source_registry_set_default_calendar(registry_, s);
    g_object_unref(s);
  }

  // `lines` are a VEVENT's properties; `instance`: a change of one occurrence.
  void write(const std::string& calendar, const std::string& lines, bool instance = false) {
    ECalClient* client = open(calendar);
    ASSERT_TRUE(client);
    const std::string ics = "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n";
    ICalComponent* comp = i_cal_component_new_from_string(ics.c_str());
    ASSERT_TRUE(comp);
    GError* err = nullptr;
    gboolean ok = instance ? e_cal_client_modify_object_sync(client, comp, E_CAL_OBJ_MOD_THIS,
                                                             E_CAL_OPERATION_FLAG_NONE, nullptr, &err)
                           : e_cal_client_create_object_sync(client, comp, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                             nullptr, &err);
    EXPECT_TRUE(ok) << (err ? err->message : "");
    g_clear_error(&err);
    g_object_unref(comp);
  }

 private:
  ECalClient* open(const std::string& uid) {
    if (auto it = by_uid_.find(uid); it != by_uid_.end()) return it->second;
    ESource* s = e_source_registry_ref_source(registry_, uid.c_str());
    if (!s) return nullptr;
    GError* err = nullptr;
    EClient* c = e_cal_client_connect_sync(s, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 1, nullptr, &err);
    g_object_unref(s);
    EXPECT_TRUE(c) << (err ? err->message : "");
    if (c) clients_.push_back(c);
    return by_uid_[uid] = E_CAL_CLIENT(c);
  }
  ESourceRegistry* registry_ = nullptr;
  std::vector<EClient*> clients_;
  std::map<std::string, ECalClient*> by_uid_;
};

std::string at(uint64_t ms) {
  GDateTime* t = g_date_time_new_from_unix_utc(static_cast<gint64>(ms / 1000));
  gchar* s = g_date_time_format(t, "%Y%m%dT%H%M%SZ");
  std::string out = s;
  g_free(s);
  g_date_time_unref(t);
  return out;
}

TEST(DesktopCalendar, ListsEachCalendarOnceWithItsAccountAndTheDefault) {
  PrivateBus bus(true);
  Desktop desktop;
  const std::string work = desktop.add_calendar("Work");
  const std::string home = desktop.add_calendar("Home");
  desktop.make_default(work);

  LinuxOsCalendar bridge;
  EXPECT_EQ(bridge.authorization_status(), AccessStatus::Granted);
  EXPECT_EQ(bridge.request_access(60s), AccessStatus::Granted);  // never a prompt
  auto got = bridge.calendars();
  ASSERT_TRUE(got) << got.error().to_string();
  int defaults = 0;
  for (const auto& id : {work, home}) {
    auto n = std::count_if(got->begin(), got->end(), [&](const OsCalendar& c) { return c.id == id; });
    EXPECT_EQ(n, 1) << id;
  }
  for (const auto& c : *got) {
    if (c.is_default) ++defaults;
    if (c.id == work || c.id == home) {
      EXPECT_EQ(c.source, "On This Computer") << c.title;
    }
    if (c.id == work) {
      EXPECT_EQ(c.title, "Work");
    }
  }
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(std::find_if(got->begin(), got->end(), [&](const OsCalendar& c) { return c.id == work; })->is_default);
  EXPECT_GT(got->size(), 2u);  // the service's own calendars are listed beside ours
}

TEST(DesktopCalendar, ReadsSeriesMovedRemovedAndCancelledOccurrences) {
  PrivateBus bus(true);
  Desktop desktop;
  const std::string cal = desktop.add_calendar("Work");
  const uint64_t ten = kDay0 + 10 * kHour;
  desktop.write(cal, "UID:series-1\r\nSUMMARY:Weekly sync\r\nDTSTART:" + at(ten) + "\r\nDTEND:" +
                         at(ten + kHour / 2) + "\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\nEXDATE:" + at(ten + 21 * kDay) +
                         "\r\n");
  // The second week's occurrence moved to 14:00; the third's removed; the fifth cancelled.
  desktop.write(cal,
                "UID:series-1\r\nSUMMARY:Weekly sync\r\nRECURRENCE-ID:" + at(ten + 7 * kDay) + "\r\nDTSTART:" +
                    at(ten + 7 * kDay + 4 * kHour) + "\r\nDTEND:" + at(ten + 7 * kDay + 4 * kHour + kHour / 2) +
                    "\r\n",
                true);
  desktop.write(cal,
                "UID:series-1\r\nSUMMARY:Weekly sync\r\nSTATUS:CANCELLED\r\nRECURRENCE-ID:" + at(ten + 28 * kDay) +
                    "\r\nDTSTART:" + at(ten + 28 * kDay) + "\r\nDTEND:" + at(ten + 28 * kDay + kHour / 2) + "\r\n",
                true);

  LinuxOsCalendar bridge;
  auto two_weeks = bridge.events({cal}, kDay0, kDay0 + 14 * kDay);
  ASSERT_TRUE(two_weeks) << two_weeks.error().to_string();
  ASSERT_EQ(two_weeks->size(), 2u);
  for (const auto& e : *two_weeks) {
    EXPECT_EQ(e.event_id, "series-1");
    EXPECT_TRUE(e.recurring);
    EXPECT_EQ(e.calendar_id, cal);
    EXPECT_EQ(e.title, "Weekly sync");
  }
  EXPECT_EQ((*two_weeks)[0].start_ms, ten);
  EXPECT_EQ((*two_weeks)[1].start_ms, ten + 7 * kDay + 4 * kHour);  // at its new time

  auto five_weeks = bridge.events({cal}, kDay0, kDay0 + 35 * kDay);
  ASSERT_TRUE(five_weeks);
  std::vector<uint64_t> starts;
  for (const auto& e : *five_weeks) starts.push_back(e.start_ms);
  EXPECT_EQ(starts, (std::vector<uint64_t>{ten, ten + 7 * kDay + 4 * kHour, ten + 14 * kDay, ten + 28 * kDay}));
  EXPECT_TRUE(five_weeks->back().cancelled);
  EXPECT_FALSE((*five_weeks)[2].cancelled);

  // Ids are matched exactly; no id, no read.
  EXPECT_EQ(bridge.events({}, kDay0, kDay0 + 35 * kDay)->size(), 0u);
  std::string upper = cal;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  if (upper != cal) {
    EXPECT_EQ(bridge.events({upper}, kDay0, kDay0 + 35 * kDay)->size(), 0u);
  }
}

TEST(DesktopCalendar, AnEventAddedWhileWatchingRunsTheCallback) {
  PrivateBus bus(true);
  Desktop desktop;
  const std::string cal = desktop.add_calendar("Work");
  LinuxOsCalendar bridge;
  std::mutex m;
  std::condition_variable cv;
  int changes = 0;
  ASSERT_TRUE(bridge.watch_changes([&] {
    std::lock_guard lock(m);
    ++changes;
    cv.notify_all();
  }));
  ASSERT_TRUE(bridge.events({cal}, kDay0, kDay0 + kDay));  // opens the calendar

  desktop.write(cal, "UID:new-1\r\nSUMMARY:Standup\r\nDTSTART:" + at(kDay0 + 9 * kHour) + "\r\nDTEND:" +
                         at(kDay0 + 9 * kHour + kHour / 4) + "\r\n");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return changes > 0; })) << "no change was reported";
  }
  auto got = bridge.events({cal}, kDay0, kDay0 + kDay);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].title, "Standup");
}

TEST(DesktopCalendar, WithoutTheServiceAccessIsDenied) {
  PrivateBus bus(false);
  LinuxOsCalendar bridge;
  EXPECT_EQ(bridge.authorization_status(), AccessStatus::Denied);
  EXPECT_EQ(bridge.request_access(60s), AccessStatus::Denied);
  EXPECT_EQ(bridge.calendars().error(), OsCalendarError::not_allowed());
  EXPECT_EQ(bridge.events({"system-calendar"}, kDay0, kDay0 + kDay).error(), OsCalendarError::not_allowed());
  EXPECT_TRUE(bridge.watch_changes([] {}));
}

}  // namespace
}  // namespace dravo::os_calendar
