// The meetings store under dravo-app and scripts/with-services. A damaged meetings
// file (cut short, a garbled header, a garbled page) loses no meeting: the file is kept
// aside byte for byte with one desktop notice naming where, every meeting folder and its
// audio stays, Past meetings lists every meeting again and a new meeting records into
// the new store. While a meeting records, the activity marker says "meeting" and the
// device lists name the devices the meeting keeps. A meeting whose sound server is
// killed, or whose microphone goes away, posts one desktop notice saying so (the run
// gets a sound server of its own for that).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "app/testing/notice_watch_test_support.h"
#include "app/testing/page_driver_test_support.h"
#include "core/base/lmdb/test_support.h"
#include "core/base/ulid.h"
#include "core/meeting_records/transcript_test_support.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::MeetingRun;
using testing::PageDriver;
using testing::PageEvent;
using testing::services_and_models;
using testing::wait_for;

// The page's meeting steps over a driven run.
struct Recorder {
  // An aggregate, built as Recorder{driven}: run and page bind to members of that same driven run,
  // so it must outlive the Recorder.
  testing::DrivenRun& driven;
  MeetingRun& run = driven.run;
  PageDriver& page = driven.page;

  // Starts a meeting from the Recorder's command; its id once it records.
  std::string start_meeting(std::vector<PageEvent>& seen) {
    // The checks in these helpers are EXPECT, not ASSERT, because an ASSERT returns no value and
    // so compiles only in a function returning void. After a failure the helper carries on and
    // returns an empty id, which callers must test for.
    const auto started = page.call("start_meeting");
    EXPECT_TRUE(started.ok) << started.value;
    std::string id;
    EXPECT_TRUE(page.wait_event(seen, 20s, [&](const PageEvent& e) {
      // Phases other than "recording" leave id empty, so the wait goes on. The id is taken from
      // the event, not from the command's reply, so a non-empty result means the meeting had
      // reached recording.
      if (e.name == "meeting-phase" && e.payload.find("phase") && e.payload.find("phase")->as_string() &&
          *e.payload.find("phase")->as_string() == "recording")
        id = *e.payload.find("meetingId")->as_string();
      return !id.empty();
    })) << file_text(run.log);
    return id;
  }
  // False means no "meeting-ended" event came within 60 seconds. The events already gathered in
  // seen are handed to the wait as well.
  bool stop_meeting(std::vector<PageEvent>& seen) {
    const auto stopped = page.call("stop_meeting");
    EXPECT_TRUE(stopped.ok) << stopped.value;
    return page.wait_event(seen, 60s, [](const PageEvent& e) { return e.name == "meeting-ended"; });
  }
  std::vector<std::string> listed_ids() {
    // The ids keep the order of the reply's rows, which the damaged-store test relies on when it
    // looks at the front one.
    std::vector<std::string> ids;
    const auto rows = page.call("list_meetings");
    EXPECT_TRUE(rows.ok) << rows.value;
    // Held in a named local because the loop below walks a pointer taken from it.
    const json::Value listed = rows.json();
    if (const json::Array* list = listed.as_array())
      for (const json::Value& row : *list) ids.push_back(*row.find("id")->as_string());
    return ids;
  }
};

// One way to spoil the meetings file. The name becomes the test's suffix, so it may hold only
// letters, digits and underscores; apply is a plain function pointer, so the lambdas given for it
// can't capture anything.
struct StoreDamage {
  const char* name;
  void (*apply)(const fs::path& file);
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const StoreDamage& d, std::ostream* os) { *os << d.name; }

class DamagedMeetingsStore : public ::testing::TestWithParam<StoreDamage> {};

// Fills a store with five meetings, damages its file while nobody has it open, lets the
// application start on it, records a sixth meeting, then opens the store again after the
// application has stopped and compares each old meeting with what was held before the damage.
TEST_P(DamagedMeetingsStore, LosesNoMeetingAndRecordsTheNextOne) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  testing::DrivenRun driven;
  MeetingRun& run = driven.run;
  Recorder recorder{driven};
  const fs::path meetings = run.data / "meetings";
  std::vector<std::string> ids;
  // One meeting as the store itself returned it before the damage, so the comparison at the end is
  // between two reads, not between a read and what was passed in.
  struct Held {
    meeting::MeetingRecord row;
    std::vector<meeting::Utterance> lines;
    std::optional<meeting::NotesRecord> notes;
  };
  std::map<std::string, Held> before;
  {
    // The block closes this handle before the file is damaged and before the application opens the
    // same folder.
    auto store = meeting::LmdbMeetingStore::open(meetings);
    ASSERT_TRUE(store) << store.error().to_string();
    for (uint64_t i = 1; i <= 5; ++i) {
      // Starts lie an hour apart and each meeting lasts ten minutes, so none overlap: i = 1 starts
      // at 1'790'003'600'000 and ends at 1'790'004'200'000.
      const uint64_t start = 1'790'000'000'000 + i * 3'600'000;
      // The id is made from the start time and i, so the five ids differ and are the same on each
      // run.
      ids.push_back(Ulid::from_parts(start, 7, i).value().to_string());
      meeting::MeetingRecord row;
      row.id = ids.back();
      row.started_at_unix_ms = start;
      row.ended_at_unix_ms = start + 600'000;
      row.duration_ms = 600'000;
      row.state = meeting::MeetingState::complete();
      row.title = "Meeting " + std::to_string(i);
      // Kept past the daily sweep: the audio is checked below.
      row.retention = meeting::MeetingAudioRetention::UntilDeleted;
      // Has to come before the audio files are written: an ofstream creates no directories, so the
      // meeting's folder must be there by then.
      ASSERT_TRUE((*store)->insert_meeting(row));
      // The content is not real audio but the id followed by the file name. It is different for
      // each file, so the later check also notices files swapped between meetings or tracks.
      for (const char* name : {"mic.flac", "system.flac"}) std::ofstream(meetings / row.id / name) << row.id << name;
      std::vector<meeting::Utterance> lines;
      // Each line is half a second long at 16 samples a millisecond, with half a second between
      // lines: seq 3 covers samples 48'000 to 56'000.
      for (uint64_t seq = 1; seq <= 12; ++seq)
        lines.push_back(meeting::testing::utterance(row.id, seq, meeting::SpoolTrack::Microphone,
                                                    {16'000 * seq, 16'000 * seq + 8'000},
                                                    "line " + std::to_string(seq)));
      ASSERT_TRUE((*store)->write_utterance_batch(lines));
      ASSERT_TRUE((*store)->replace_notes(
          row.id, meeting::NotesRecord{row.id, *row.title, "short", "long", "v3", "m", start + 600'000, 1}));
      before[row.id] = {(*store)->meeting(row.id).value().value(), (*store)->utterances(row.id).value(),
                        (*store)->notes(row.id).value()};
    }
  }
  const fs::path file = meetings / "meetings.redb";
  GetParam().apply(file);
  // Read after the damage and before the application starts, so the copy kept aside is compared
  // with exactly the bytes the application found.
  const std::string damaged = lmdb::testing::read_bytes(file);

  // Set up before the application starts, because the damage notice may be posted while it is
  // still starting.
  testing::NoticeWatch notices(run.root / "notices.txt");
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  std::vector<std::string> listed = recorder.listed_ids();
  // Compared as sets, so order doesn't matter here. A meeting listed twice would pass this check
  // but not the count of six further down.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), std::set<std::string>(ids.begin(), ids.end()))
      << file_text(run.log);

  // The rest of the kept file's name isn't known to the test, so the file is looked for by its
  // prefix; the path stays empty if there is none.
  fs::path kept;
  for (const auto& e : fs::directory_iterator(meetings))
    if (e.path().filename().string().starts_with("meetings.redb.damaged-")) kept = e.path();
  ASSERT_FALSE(kept.empty()) << file_text(run.log);
  EXPECT_EQ(lmdb::testing::read_bytes(kept), damaged);
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  // Read and write for the owner and nothing for others; the mask removes the file type bits from
  // st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& id : ids)
    for (const char* name : {"mic.flac", "system.flac"})
      EXPECT_EQ(lmdb::testing::read_bytes(meetings / id / name), id + name) << id;

  // A new meeting goes into the new store, beside the five taken back.
  std::vector<PageEvent> seen;
  const std::string fresh = recorder.start_meeting(seen);
  ASSERT_FALSE(fresh.empty());
  ASSERT_TRUE(recorder.stop_meeting(seen)) << file_text(run.log);
  listed = recorder.listed_ids();
  EXPECT_EQ(listed.size(), 6u) << file_text(run.log);
  EXPECT_EQ(listed.front(), fresh);

  // The notice must name the full path of the kept file. Waiting for that first means the count on
  // the next line isn't taken before the notice has arrived.
  EXPECT_TRUE(wait_for(10s, [&] { return notices.text().find(kept.string()) != std::string::npos; })) << notices.text();
  EXPECT_EQ(notices.count("Dravo: meetings file was damaged"), 1u) << notices.text();
  run.stop();

  // Every meeting was rebuilt from its folder as it ended: its row (title, state and
  // outcome), every line and its notes.
  auto store = meeting::LmdbMeetingStore::open(meetings);
  ASSERT_TRUE(store) << store.error().to_string();
  // Covers the five meetings from before the damage; the one recorded afterwards isn't in the map.
  // Whole records are compared, so a single field lost in the rebuild fails the test.
  for (const auto& [id, was] : before) {
    auto row = (*store)->meeting(id).value();
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(*row, was.row) << id;
    EXPECT_EQ((*store)->utterances(id).value(), was.lines) << id;
    EXPECT_EQ((*store)->notes(id).value(), was.notes) << id;
  }
}

// The cases damage different depths of the file. LMDB keeps its two meta pages first, so with
// 4096-byte pages a cut at 8192 leaves both of them and no data page, while "header" garbles the
// start and "empty" leaves nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedMeetingsStore,
    ::testing::Values(StoreDamage{"truncated", [](const fs::path& f) { fs::resize_file(f, 8192); }},
                      StoreDamage{"header", [](const fs::path& f) { lmdb::testing::garble(f, 0, 300); }},
                      StoreDamage{"garbled_page",
                                  [](const fs::path& f) {
                                    // A page number times the page size is the page's byte offset:
                                    // page 5 with 4096-byte pages starts at byte 20'480. Just the
                                    // root page of the "meetings" table is garbled, so the file's
                                    // header stays readable.
                                    const uint32_t ps = lmdb::testing::page_size_of(f);
                                    lmdb::testing::garble(f, lmdb::testing::table_root_page(f, "meetings") * ps, ps);
                                  }},
                      StoreDamage{"half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
                      StoreDamage{"empty", [](const fs::path& f) { fs::resize_file(f, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives an empty string when the text doesn't parse or holds no capability string, so a caller
// polling with wait_for simply tries again.
std::string activity_capability(const fs::path& crashes) {
  auto v = json::parse(file_text(crashes / "activity.json"));
  if (!v || !v->find("capability") || !v->find("capability")->as_string()) return "";
  return *v->find("capability")->as_string();
}

TEST(MeetingActivity, ARecordingMeetingIsMarkedAndKeepsItsDevicesInTheLists) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  testing::DrivenRun driven;
  MeetingRun& run = driven.run;
  Recorder recorder{driven};
  const fs::path crashes = run.root / "state" / "dravo" / "logs" / "crashes";
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  // Seeing "idle" first shows that the later "meeting" is a change brought about by the recording.
  EXPECT_TRUE(wait_for(20s, [&] { return activity_capability(crashes) == "idle"; }))
      << file_text(crashes / "activity.json");

  std::vector<PageEvent> seen;
  ASSERT_FALSE(recorder.start_meeting(seen).empty()) << file_text(run.log);
  EXPECT_TRUE(wait_for(10s, [&] { return activity_capability(crashes) == "meeting"; }))
      << file_text(crashes / "activity.json");
  for (const char* cmd : {"list_input_devices", "list_output_devices"}) {
    // Each track names its device once it has opened it.
    json::Value v;
    // The last reply is kept outside the lambda for the checks and messages that follow. The
    // result of the wait is not used, because the ASSERT after it looks at the same reply.
    std::string shown;
    wait_for(20s, [&] {
      const auto listing = driven.page.call(cmd);
      shown = listing.value;
      v = listing.json();
      const json::Value* kept = v.find("keptByMeeting");
      return kept && kept->as_string();
    });
    // Looked up again, since the pointer inside the lambda is gone and v was assigned anew on each
    // poll.
    const json::Value* kept = v.find("keptByMeeting");
    ASSERT_TRUE(kept && kept->as_string()) << cmd << " " << shown << file_text(run.log);
    bool listed = false;
    // The device kept by the meeting must be one of the rows offered, compared by its key.
    for (const json::Value& row : *v.find("rows")->as_array()) listed |= *row.find("key") == *kept;
    EXPECT_TRUE(listed) << cmd << " " << shown;
  }

  ASSERT_TRUE(recorder.stop_meeting(seen)) << file_text(run.log);
  EXPECT_TRUE(wait_for(10s, [&] { return activity_capability(crashes) == "idle"; }))
      << file_text(crashes / "activity.json");
  const auto after = driven.page.call("list_input_devices");
  ASSERT_TRUE(after.ok) << after.value;
  // After the meeting the key is still in the reply, with a null value, so the page can read it
  // without testing for its presence.
  EXPECT_TRUE(after.json().find("keptByMeeting")->is_null()) << after.value;
  run.stop();
}

// A sound server for one test, on a socket of its own, with the speakers, the
// microphone feed and the microphone of scripts/with-services.
class OwnSoundServer {
 public:
  // Starts the server as a child process and polls until it answers. A constructor can't report
  // failure by a return value, so the test has to check ready() before using the server.
  explicit OwnSoundServer(const fs::path& dir) : dir_(dir), socket_(dir / "pulse" / "native") {
    fs::create_directories(dir / "pulse");
    // With --daemonize=no the server stays in the process that execlp replaces, so pid_ is the
    // server itself and kill() reaches it. If execlp fails the child leaves through _exit, which
    // skips the exit handlers copied from the test process, and ready_ ends up false when the wait
    // runs out.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
      ::setenv("HOME", dir.c_str(), 1);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the suite's own server holds the bus name
      const std::string out = (dir / "pulse.log").string();
      // The server's stderr goes to the file that log() reads; if it can't be opened, stderr stays
      // that of the test.
      if (FILE* f = std::fopen(out.c_str(), "w")) ::dup2(::fileno(f), 2);
      const std::string native = "module-native-protocol-unix socket=" + socket_.string();
      ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
               "--use-pid-file=no", "-L", native.c_str(), "-L",
               "module-null-sink sink_name=dravo_speakers sink_properties=device.description=Dravo-Speakers", "-L",
               "module-null-sink sink_name=dravo_mic_feed sink_properties=device.description=Dravo-Mic-Feed", "-L",
               "module-remap-source master=dravo_mic_feed.monitor source_name=dravo_mic "
               "source_properties=device.description=Dravo-Microphone",
               nullptr);
      ::_exit(127);
    }
    ready_ = wait_for(10s, [&] { return pactl("info") == 0; });
    // The server answers before its defaults are set, so ready_ is decided anew here: both devices
    // must become the defaults for the server to count as ready.
    if (ready_) ready_ = pactl("set-default-sink dravo_speakers") == 0 && pactl("set-default-source dravo_mic") == 0;
  }
  ~OwnSoundServer() { kill(); }
  bool ready() const { return ready_; }
  std::string address() const { return "unix:" + socket_.string(); }
  // The address is passed with -s, so the command reaches this server whatever PULSE_SERVER holds.
  // The result is 0 on success, and the output is dropped.
  int pactl(const std::string& args) const {
    return std::system(("pactl -s '" + address() + "' " + args + " >/dev/null 2>&1").c_str());
  }
  void kill() {
    // Makes a second call harmless, as when a test has killed the server and the destructor runs
    // later. It also keeps -1 from reaching ::kill, where it would mean every process the user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The child has been reaped by now and its number may be given to another process, so it must
    // not be signalled again.
    pid_ = -1;
  }
  std::string log() const { return file_text(dir_ / "pulse.log"); }

 private:
  fs::path dir_, socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Points this process's sound server variable (which the application's environment is
// copied from) elsewhere for the test's length.
class ScopedPulseServer {
 public:
  explicit ScopedPulseServer(const std::string& address) {
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    if (const char* was = std::getenv("PULSE_SERVER")) was_ = was;
    ::setenv("PULSE_SERVER", address.c_str(), 1);
  }
  // A variable that wasn't set before is removed, not left empty, so the tests that follow see the
  // environment as it was.
  ~ScopedPulseServer() {
    if (was_) ::setenv("PULSE_SERVER", was_->c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
  }

 private:
  std::optional<std::string> was_;
};

// One way for a recording meeting to lose its sound, with the same limits on name and function
// pointer as StoreDamage.
struct LostSound {
  const char* name;
  void (*lose)(OwnSoundServer& server);
};
void PrintTo(const LostSound& l, std::ostream* os) { *os << l.name; }

class MeetingLosesItsSound : public ::testing::TestWithParam<LostSound> {};

TEST_P(MeetingLosesItsSound, OneDesktopNoticeSaysTheMeetingStoppedRecording) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  testing::DrivenRun driven;
  MeetingRun& run = driven.run;
  Recorder recorder{driven};
  OwnSoundServer server(run.root / "sound");
  ASSERT_TRUE(server.ready()) << server.log();
  // Must stand before driven.start(), as the application takes its environment from this process
  // when it is launched. Being declared after the server, it restores the variable before the
  // server is taken down.
  ScopedPulseServer pointed(server.address());
  testing::NoticeWatch notices(run.root / "notices.txt");
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  std::vector<PageEvent> seen;
  ASSERT_FALSE(recorder.start_meeting(seen).empty()) << file_text(run.log);

  GetParam().lose(server);
  // The notice says what the Recorder's banner says once the recording stopped.
  std::vector<std::string> banners;
  // True once the notice's title has appeared together with the text of some banner seen so far.
  // The banner is searched for inside string "...", the form in which the watcher's text shows it,
  // so it must match as a whole and not as part of a longer message.
  auto said_by_notice = [&] {
    const std::string text = notices.text();
    if (text.find("Dravo: the meeting stopped recording") == std::string::npos) return false;
    return std::any_of(banners.begin(), banners.end(),
                       [&](const std::string& b) { return text.find("string \"" + b + "\"") != std::string::npos; });
  };
  EXPECT_TRUE(wait_for(30s,
                       [&] {
                         // The banner event and the notice may come in either order, so banners
                         // are gathered across polls and compared again each time.
                         for (PageEvent& e : driven.page.events()) {
                           const json::Value* b = e.name == "meeting-phase" ? e.payload.find("banner") : nullptr;
                           if (b && b->as_string()) banners.push_back(*b->as_string());
                           // Comes after the banner is copied, because b points into e. The events
                           // taken here are kept in seen so that the wait for "meeting-ended"
                           // below can still find one that came early.
                           seen.push_back(std::move(e));  // the meeting's end may be among them
                         }
                         return said_by_notice();
                       }))
      << notices.text() << file_text(run.log);
  (void)driven.page.call("stop_meeting");
  // The result isn't checked; the wait gives the meeting time to end, so that a second notice
  // posted on the way would be counted below.
  driven.page.wait_event(seen, 60s, [](const PageEvent& e) { return e.name == "meeting-ended"; });
  EXPECT_EQ(notices.count("Dravo: the meeting stopped recording"), 1u) << notices.text();
  run.stop();
}

INSTANTIATE_TEST_SUITE_P(Losses, MeetingLosesItsSound,
                         ::testing::Values(LostSound{"sound_server_killed", [](OwnSoundServer& s) { s.kill(); }},
                                           LostSound{"microphone_unloaded",
                                                     [](OwnSoundServer& s) {
                                                       // Takes away the microphone source while the server
                                                       // and the speakers stay up, unlike the other case,
                                                       // where the whole server goes.
                                                       EXPECT_EQ(s.pactl("unload-module module-remap-source"), 0);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravo::app
