/*
 * Checks the driver's line protocol, with three tests holding a driver in the test process and one
 * running the built program through the shell. In-process calls go in through call_line, and their
 * answers and events reach a Lines collector through the sink given at start. An answer is written
 * before its call stops counting as outstanding, so after wait_idle the answers to earlier calls
 * can be read without further waiting. Events have no such barrier, so the level test waits for
 * their text instead. The collector is declared before the driver and so outlives it, which
 * matters because the driver's destructor still writes lines.
 */
#include "tools/command_driver/command_driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/meeting_support.h"
#include "core/base/json.h"
#include "core/base/ulid.h"
#include "core/capture/track_source.h"
#include "core/config/test_files.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::tools {
namespace {

namespace fs = std::filesystem;

// Gathers output lines under a mutex, since answers and events may arrive from other threads while
// the test reads.
class Lines {
 public:
  // The function holds a bare pointer to this object, so the object must stay in place until the
  // driver is destroyed.
  CommandDriver::LineSink sink() {
    return [this](const std::string& line) {
      {
        // The inner scope releases the mutex before the notify, so a woken waiter can take it at
        // once.
        std::lock_guard lock(mu_);
        lines_.push_back(line);
      }
      cv_.notify_all();
    };
  }
  // Returns a copy, so a test can walk the lines while more are being written.
  std::vector<std::string> get() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines holding `part`.
  size_t count(std::string_view part) {
    std::lock_guard lock(mu_);
    return count_locked(part);
  }
  // Waits (at most 10 s) until `n` lines hold `part`.
  bool wait_for(std::string_view part, size_t n) {
    std::unique_lock lock(mu_);
    // The predicate runs with the mutex held, so it must use count_locked: calling count would
    // lock the same non-recursive mutex again. Lines that came before the wait count too, and a
    // timeout gives false.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_locked(part) >= n; });
  }

 private:
  size_t count_locked(std::string_view part) const {
    size_t n = 0;
    // Adds 0 or 1 per line, so a line holding the text twice still counts once.
    for (const std::string& line : lines_) n += line.find(part) != std::string::npos;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A driver whose home is `dir`, writing its lines to `out`.
Result<std::unique_ptr<CommandDriver>, std::string> start_in(const config::testing::ScopedTestDir& dir, Lines& out) {
  DriverOptions options;
  // With a root set, settings, data and the assistant socket stay in the test folder. The key
  // store is left unset, which selects the in-memory one.
  options.root = dir.path();
  return CommandDriver::start(options, out.sink());
}

TEST(CommandDriver, AnswersEachCallOnceAndForwardsEvents) {
  config::testing::ScopedTestDir dir("dravo-driver-");
  Lines out;
  auto driver = start_in(dir, out);
  ASSERT_TRUE(driver) << driver.error();
  (*driver)->call_line(R"({"id": "a", "cmd": "set_meeting_assistant_transcripts", "args": {"enabled": true}})");
  (*driver)->wait_idle();
  (*driver)->call_line(R"({"id": 2, "cmd": "get_settings", "window": "overlay"})");
  (*driver)->call_line(R"({"id": 3, "cmd": "Get_settings"})");
  (*driver)->call_line("not json");
  (*driver)->wait_idle();
  (*driver)->host().emit("settings-changed", "");
  (*driver)->host().emit("app-navigate", R"("settings_general")");
  const auto lines = out.get();
  // Four answers and two events. The first call is waited for so that its answer is surely first,
  // and the events are read straight after emit, with no wait in between.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with(R"({"id":"a","ok":{"launchAtLogin":)")) << lines[0];
  EXPECT_NE(lines[0].find(R"("meetingAssistantTranscripts":true)"), std::string::npos);
  // The same command is allowed from the main window, which is the default when a call names none;
  // here the overlay asks.
  EXPECT_EQ(lines[1], R"({"id":2,"err":"Command get_settings not allowed by ACL"})");
  EXPECT_EQ(lines[2], R"({"id":3,"err":"Command Get_settings not found"})");
  EXPECT_TRUE(lines[3].starts_with(R"({"id":null,"err":"not a JSON line: )")) << lines[3];
  // An empty payload is written as null, while the next event's payload is already JSON and is
  // inserted as it stands.
  EXPECT_EQ(lines[4], R"({"event":"settings-changed","payload":null})");
  EXPECT_EQ(lines[5], R"({"event":"app-navigate","payload":"settings_general"})");
  EXPECT_TRUE((*driver)->app_state().config().meeting_assistant_transcripts);
}

// The stored meetings of the driver's own data folder answer the meeting commands.
TEST(CommandDriver, MeetingCommandsReadTheStoredMeetings) {
  config::testing::ScopedTestDir dir("dravo-driver-meetings-");
  Lines out;
  auto driver = start_in(dir, out);
  ASSERT_TRUE(driver) << driver.error();
  // Fixed parts give the same id on every run, and its time matches the row's start.
  const std::string id = Ulid::from_parts(1'700'000'000'000, 1, 2).value().to_string();
  {
    // This is the folder the driver's meeting state reads. The enclosing scope closes the store
    // before the first meeting command, because LMDB must not have one environment open twice in a
    // process.
    auto store = meeting::LmdbMeetingStore::open((*driver)->app_state().config_path().parent_path() / "meetings");
    ASSERT_TRUE(store) << store.error().to_string();
    meeting::MeetingRecord row;
    row.id = id;
    row.started_at_unix_ms = 1'700'000'000'000;
    row.ended_at_unix_ms = 1'700'000'060'000;
    // Agrees with the two times above: 1'700'000'060'000 - 1'700'000'000'000 = 60'000 ms.
    row.duration_ms = 60'000;
    row.state = meeting::MeetingState::complete();
    row.title = "Budget review";
    ASSERT_TRUE((*store)->insert_meeting(row));
  }
  (*driver)->call_line(R"({"id": 1, "cmd": "list_meetings"})");
  (*driver)->call_line(R"({"id": 2, "cmd": "meeting_detail", "args": {"meetingId": ")" + id + R"("}})");
  (*driver)->call_line(R"({"id": 3, "cmd": "set_meeting_tags", "args": {"meetingId": ")" + id +
                       R"(", "tags": ["q3"]}})");
  (*driver)->wait_idle();
  (*driver)->call_line(R"({"id": 4, "cmd": "list_meetings"})");
  (*driver)->wait_idle();
  // Keyed by id because calls 1 to 3 are made without waiting in between, so the test does not
  // rely on their order.
  std::map<uint64_t, json::Value> ok;
  for (const std::string& line : out.get()) {
    auto v = json::parse(line);
    ASSERT_TRUE(v) << line;
    ASSERT_NE(v->find("ok"), nullptr) << line;
    ok[*v->find("id")->as_u64()] = *v->find("ok");
  }
  ASSERT_EQ(ok[1].size(), 1u);
  EXPECT_EQ(*ok[1].as_array()->at(0).find("title"), json::Value("Budget review"));
  EXPECT_EQ(*ok[2].find("row")->find("id"), json::Value(id));
  // Call 4 was made after wait_idle, so the tags set by call 3 must be in its list. Call 1 is not
  // checked for tags, as it precedes the change.
  EXPECT_EQ(json::to_string(*ok[4].as_array()->at(0).find("tags")), R"(["q3"])");
}

// A level test track that sends one reading when it opens and counts what is asked of it.
struct TalliedTrack final : capture::TrackControl {
  // The counters are shared with the test because the track itself is gone by the time they are
  // read.
  std::shared_ptr<std::atomic<int>> stops;
  std::shared_ptr<std::atomic<int>> finishes;
  void request_stop() override { stops->fetch_add(1); }
  // Ignores the time limit and reports success at once, so shutting down does not wait on a real
  // device.
  capture::CaptureResult<capture::TrackReport> finish(std::chrono::nanoseconds) override {
    finishes->fetch_add(1);
    return capture::TrackReport{};
  }
};

// A level test still running when the driver goes (the end of the program's input):
// its tracks are stopped and finished, and its pump sends its closing events, before
// the driver is gone, rather than capturing on while the process exits.
TEST(CommandDriver, ALevelTestStillRunningEndsWithTheDriver) {
  config::testing::ScopedTestDir dir("dravo-driver-levels-");
  Lines out;
  auto driver = start_in(dir, out);
  ASSERT_TRUE(driver) << driver.error();
  auto stops = std::make_shared<std::atomic<int>>(0);
  auto finishes = std::make_shared<std::atomic<int>>(0);
  auto tracks = std::make_shared<commands::LevelTestTracks>();
  tracks->start_track =
      [stops, finishes](
          capture::TrackSpec spec, capture::TrackSelection, capture::Sender<capture::StampedChunk>,
          capture::CaptureFailureWatch) -> capture::CaptureResult<std::unique_ptr<capture::TrackControl>> {
    (void)spec.level_tap->try_send(capture::LevelTick{-20.0, -30.0, false});
    auto track = std::make_unique<TalliedTrack>();
    track->stops = stops;
    track->finishes = finishes;
    return std::unique_ptr<capture::TrackControl>(std::move(track));
  };
  // Registered before the call, so the level test opens these tracks instead of capturing sound.
  ASSERT_TRUE((*driver)->states().manage(tracks));
  (*driver)->call_line(R"({"id": 1, "cmd": "test_meeting_levels"})");
  ASSERT_TRUE(out.wait_for(R"("event":"meeting-levels","payload":{"track")", 2)) << "both tracks report";
  // The reply is written once the call returns, which may be after the tracks' first events.
  ASSERT_TRUE(out.wait_for(R"("id":1,"ok":null)", 1)) << "the call's reply";
  EXPECT_EQ(out.count(R"("id":1,"ok":null)"), 1u);

  // Destroys the driver itself, not the result around it. The destructor ends the level test
  // before returning, so the checks below need no wait: two tracks with one stop and one finish
  // each give 2 and 2.
  driver->reset();
  EXPECT_EQ(stops->load(), 2);
  EXPECT_EQ(finishes->load(), 2);
  EXPECT_EQ(out.count(R"("active":false)"), 2u) << "the closing event of each track";
}

// The program, driven by a script with one call per command and minimal valid arguments.
TEST(CommandDriverProgram, AScriptWithOneCallPerCommandGetsOneAnswerPerCall) {
  config::testing::ScopedTestDir dir("dravo-driver-program-");
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  const fs::path script = dir.path() / "script.jsonl";
  {
    std::ifstream in(DRAVO_SOURCE_DIR "/tools/command_driver/testdata/one_call_per_command.jsonl");
    // The scope closes the file, and so flushes it, before the program reads it. If the source
    // script is missing or empty, copying its buffer sets the stream's fail state, nothing more is
    // written, and the answer count below fails.
    std::ofstream o(script);
    o << in.rdbuf() << R"({"id": 156, "cmd": "get_app_info"})"
      << "\n";
  }
  const fs::path out = dir.path() / "out.jsonl";
  // Setting the XDG variables as well as HOME keeps inherited values from leading the program to
  // folders outside the test's own.
  const std::string command = "env HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                              "' XDG_STATE_HOME='" + (home / "state").string() + "' XDG_CONFIG_HOME='" +
                              (home / "config").string() +
                              "' '" DRAVO_BINARY_DIR "/tools/command_driver/dravo-command-driver' < '" +
                              script.string() + "' > '" + out.string() + "' 2>/dev/null";
  // This is a wait status, not an exit code, hence the macros. A program killed by a signal
  // usually shows as the shell's exit code 128 plus the signal, such as 139 for signal 11, which
  // the zero check catches.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::map<uint64_t, int> answers;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto v = json::parse(line);
    ASSERT_TRUE(v) << line;
    const json::Value* id = v->find("id");
    if (id == nullptr) continue;  // an event
    // A line the driver could not take as a call is answered with a null id, so a malformed script
    // line stops the test here.
    ASSERT_TRUE(id->as_u64()) << line;
    ++answers[*id->as_u64()];
    if (const json::Value* err = v->find("err")) {
      const std::string text = err->is_string() ? *err->as_string() : json::to_string(*err);
      // An error answer is acceptable in itself, since a command may fail for want of a device or
      // a model. These texts are not: they mean the call was refused or broke down.
      for (std::string_view refused : {"invalid args", "failed unexpectedly", "is not registered", "not found"})
        EXPECT_EQ(text.find(refused), std::string::npos) << line;
    } else {
      EXPECT_NE(v->find("ok"), nullptr) << line;
    }
  }
  // Counts distinct ids; together with the next check it proves 156 answers with no duplicates.
  ASSERT_EQ(answers.size(), 156u);
  for (const auto& [id, n] : answers) EXPECT_EQ(n, 1) << "id " << id;
  EXPECT_TRUE(answers.count(156)) << "the driver stayed up after every command";
}

}  // namespace
}  // namespace dravo::tools
