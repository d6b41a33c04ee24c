// Meetings recorded in dravo-app under scripts/with-services: the generated streaming
// model as the meeting speech model, the tiny model on the placed llama-server as the
// local notes model. The meeting shortcut starts a meeting, espeak-ng speech goes into
// the virtual microphone and to the speakers (the system track), the shortcut stops it,
// and the notes are written in the application; after quitting, the stored meeting has
// its lines and notes. A sleep announced by a fake logind stops a meeting too, with the
// "Dravo: meeting saved" notice after the wake. Through the application's own main page
// (tools/page_driver), a meeting is started and stopped with the Recorder's commands and
// followed by the events the page is sent, then named, given, merged and exported as the
// meeting's page does; the level test is run and stopped the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <cstdlib>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>

#include "app/testing/app_process_test_support.h"
#include "app/testing/notice_watch_test_support.h"
#include "app/testing/page_driver_test_support.h"
#include "app/testing/play_together_test_support.h"
#include "core/capture/second_output_test_support.h"
#include "core/meeting/spool/compress.h"
#include "power/fake_logind_client.h"
#include "tools/dialog_input/paste_path.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::wait_for;
using testing::MeetingRun;
using testing::services_and_models;
using testing::PageDriver;
using testing::PageEvent;

using testing::DrivenRun;

// Reads of the page's JSON: a missing key reads as null.
const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* found = v.find(key);
  return found ? *found : none;
}
std::string text_at(const json::Value& v, std::string_view key) {
  const std::string* s = at(v, key).as_string();
  return s ? *s : std::string();
}
const json::Array& array_at(const json::Value& v, std::string_view key) {
  static const json::Array none;
  const json::Array* a = at(v, key).as_array();
  return a ? *a : none;
}
std::string q(const std::string& text) { return json::to_string(json::Value(text)); }

// What the page shows for a rejection: a refusal object's sentence, else the text.
std::string shown_error(const std::string& rejection) {
  auto v = json::parse(rejection);
  return v && v->is_object() && at(*v, "sentence").as_string() ? *at(*v, "sentence").as_string() : rejection;
}

bool phase_is(const PageEvent& e, std::string_view phase, bool live) {
  return e.name == "meeting-phase" && text_at(e.payload, "phase") == phase && at(e.payload, "live").as_bool() == live;
}

// The stored lines of a meeting detail, and its shown speakers, by what the page reads.
const json::Value* line_with_id(const json::Value& detail, const std::string& id) {
  for (const json::Value& u : array_at(detail, "utterances"))
    if (text_at(u, "id") == id) return &u;
  return nullptr;
}
const json::Value* speaker_named(const json::Value& detail, const std::string& name) {
  for (const json::Value& sp : array_at(detail, "speakers"))
    if (text_at(sp, "displayName") == name) return &sp;
  return nullptr;
}

// The texts of the far side's lines, in stored order.
std::string far_side_text(const json::Value& detail) {
  std::string out;
  for (const json::Value& u : array_at(detail, "utterances"))
    if (text_at(u, "track") == "loopback") out += text_at(u, "text") + "\n";
  return out;
}

// The event a track's level pump sends last, once the pump stops.
std::string closing_level(const std::string& track) {
  return R"({"track":)" + q(track) + R"(,"active":false,"peakDbfs":0,"rmsDbfs":0,"isSilent":true,"state":"silent",)" +
         R"("heard":false,"zoneLowDbfs":)" + (track == "microphone" ? "-35" : "-30") + "}";
}

// The level events as "track state peak" lines, for a failure's message.
std::string level_summary(const std::vector<PageEvent>& events) {
  std::string out;
  for (const PageEvent& e : events)
    if (e.name == "meeting-levels")
      out += text_at(e.payload, "track") + " " + text_at(e.payload, "state") + " " +
             json::to_string(at(e.payload, "peakDbfs")) + " " + json::to_string(at(e.payload, "rmsDbfs")) + "\n";
  return out;
}

// The GTK folder dialog of the application, answered as a user would: out of the recent
// files (where it opens and nothing can be chosen) to the home folder, then the folder's
// path into the location entry, then Enter.
int choose_folder_in_dialog(const std::string& title, const fs::path& folder) {
  const std::string cmd =
      "w=$(timeout 60 xdotool search --sync --onlyvisible --name '^" + title +
      "$' | head -n1) && xdotool windowfocus --sync \"$w\" && xdotool key --clearmodifiers alt+Home && "
      "xdotool key --clearmodifiers ctrl+l && " +
      dravo::testing::paste_path_and_enter(folder.string() + "/");
  return std::system(cmd.c_str());
}

TEST(MeetingApp, TheShortcutRecordsAMeetingWhoseNotesTheApplicationWrites) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  MeetingRun run;
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  ASSERT_TRUE(wait_for(10s, [&] { return !run.logged("meeting shortcut is not registered"); }));

  run.press_chord();
  ASSERT_TRUE(wait_for(20s, [&] { return run.logged("meeting started"); })) << file_text(run.log);
  run.speak_on_both_tracks();
  run.press_chord();
  ASSERT_TRUE(wait_for(30s, [&] { return run.logged("meeting stop requested"); })) << file_text(run.log);
  ASSERT_TRUE(wait_for(60s, [&] { return run.logged("meeting notes pass started"); })) << file_text(run.log);
  // The pass ends with the row's notes stored; the store is read after the quit.
  ASSERT_TRUE(wait_for(180s, [&] { return run.logged("meeting notes pass finished"); })) << file_text(run.log);
  EXPECT_TRUE(run.logged("local-LLM sidecar ready")) << file_text(run.log);
  run.stop();

  const auto rows = run.meetings();
  ASSERT_EQ(rows.size(), 1u) << file_text(run.log);
  const meeting::MeetingRecord& row = rows[0];
  EXPECT_EQ(row.state.kind, meeting::MeetingState::Kind::Complete) << file_text(run.log);
  EXPECT_GT(run.lines_of(row.id), 0u) << file_text(run.log);
  EXPECT_EQ(row.notes, meeting::NotesState::Written) << file_text(run.log);
}

// The root mean square of `samples` over [from, to).
double rms_over(const std::vector<float>& samples, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < std::min(to, samples.size()); ++i, ++n) sum += double(samples[i]) * samples[i];
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The log's lines of the meeting engine's own account of its tracks (the echo stage's
// lag, removal and dry time; gaps, re-anchoring, stalled workers), without colour codes:
// shown ahead of the whole log, which a failure report may cut short.
std::string track_account(const fs::path& log) {
  static const char* const kKeys[] = {"echo",         "anchor", "fan-out", "chain cost",
                                      "did not stop", "gap",    "behind",  "lost"};
  std::string out, line;
  std::istringstream in(file_text(log));
  while (std::getline(in, line)) {
    const std::string plain = testing::without_colours(line);
    for (const char* key : kKeys)
      if (plain.find(key) != std::string::npos && plain.find("meeting_complete") == std::string::npos) {
        out += plain.substr(0, 700) + "\n";
        break;
      }
  }
  return out;
}

// The first sample of the first 10 ms block of `samples` that is not silent.
size_t onset_of(const std::vector<float>& samples) {
  for (size_t at = 0; at + 160 <= samples.size(); at += 160)
    if (rms_over(samples, at, at + 160) > 0.001) return at;
  return samples.size();
}

// A path from the speakers (or another output) to the microphone (a PulseAudio
// loopback, 40 ms late), gone with this object whatever the test's end.
class Room {
 public:
  explicit Room(const std::string& microphone_feed, const std::string& speakers = "dravo_speakers") {
    const std::string load = "pactl load-module module-loopback source=" + speakers +
                             ".monitor sink=" + microphone_feed +
                             " latency_msec=40 source_dont_move=true sink_dont_move=true";
    if (FILE* out = ::popen(load.c_str(), "r")) {
      char line[32] = {};
      const bool read = std::fgets(line, sizeof line, out) != nullptr;
      if (::pclose(out) == 0 && read) module_ = std::atoi(line);
    }
  }
  ~Room() { leave(); }
  bool loaded() const { return module_ > 0; }
  void leave() {
    if (module_ > 0) (void)std::system(("pactl unload-module " + std::to_string(module_)).c_str());
    module_ = -1;
  }

 private:
  int module_ = -1;
};

// Launches the application and starts a meeting with the shortcut; returns once both
// tracks have found their devices.
void start_on_both_tracks(MeetingRun& run) {
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  ASSERT_TRUE(wait_for(10s, [&] { return !run.logged("meeting shortcut is not registered"); }));
  run.press_chord();
  ASSERT_TRUE(wait_for(20s, [&] {
    return run.logged("meeting track resolved its input device") &&
           run.logged("meeting track resolved its loopback device");
  })) << file_text(run.log);
}

// Ends the meeting with the shortcut and the room with it (when there is one), quits once
// the notes pass started, and reads the one stored meeting and its tracks at rest.
struct Stored {
  meeting::MeetingRecord row;
  std::map<meeting::SpoolTrack, std::vector<float>> audio;
  std::vector<meeting::GapEvent> gaps;
  const std::vector<float>& system() { return audio[meeting::SpoolTrack::System]; }
  const std::vector<float>& microphone() { return audio[meeting::SpoolTrack::Microphone]; }
  // The spans of `track` that the capture filled with silence (a stall's, a drop's).
  std::vector<meeting::Range> filled(meeting::SpoolTrack track) const {
    std::vector<meeting::Range> out;
    for (const meeting::GapEvent& g : gaps)
      if (g.track == track && (g.kind == meeting::GapKind::Silent || g.kind == meeting::GapKind::CaptureLoss))
        out.push_back(g.range);
    return out;
  }
};
void end_and_read(MeetingRun& run, Room* room, Stored& stored) {
  meeting::MeetingRecord& row = stored.row;
  auto& audio = stored.audio;
  run.press_chord();
  if (room) room->leave();
  ASSERT_TRUE(wait_for(30s, [&] { return run.logged("meeting stop requested"); })) << file_text(run.log);
  ASSERT_TRUE(wait_for(60s, [&] { return run.logged("meeting notes pass started"); })) << file_text(run.log);
  run.stop();
  const auto rows = run.meetings();
  ASSERT_EQ(rows.size(), 1u) << file_text(run.log);
  row = rows[0];
  ASSERT_EQ(row.tracks.size(), 2u) << file_text(run.log);
  for (const meeting::AudioTrackRef& ref : row.tracks) {
    auto rest = meeting::AtRest::open(run.data / "meetings" / row.id, ref);
    ASSERT_TRUE(rest) << rest.error();
    auto samples = rest->read(0, UINT64_MAX);
    ASSERT_TRUE(samples) << samples.error();
    audio[ref.track] = std::move(*samples);
  }
  auto store = meeting::LmdbMeetingStore::open(run.data / "meetings");
  ASSERT_TRUE(store);
  auto gaps = (*store)->gaps(row.id);
  ASSERT_TRUE(gaps) << gaps.error().to_string();
  stored.gaps = std::move(*gaps);
}

// The far side played on the speakers leaks into the microphone, as from a laptop's speakers, with nobody speaking in the room: the echo canceller keeps
// it out of the microphone's stored track.
TEST(MeetingApp, TheFarSideLeakingIntoTheMicrophoneStaysOutOfItsTrack) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  MeetingRun run;
  start_on_both_tracks(run);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(1500ms);  // room tone first, as a meeting starts

  const fs::path far = run.root / "far.wav";
  ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + far.string() +
                         "' 'I will send the quarterly figures to the whole team on Thursday morning'")
                            .c_str()),
            0);
  // The room: what the speakers play reaches the microphone through a fixed path.
  const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
  const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
  Room room(feed);
  ASSERT_TRUE(room.loaded());
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(std::system(("paplay -d dravo_speakers '" + far.string() + "'").c_str()), 0);
  std::this_thread::sleep_for(1500ms);

  Stored stored;
  end_and_read(run, &room, stored);
  if (HasFatalFailure()) return;
  // From the canceller's first second of the leak on, what is left on the microphone is far
  // below the leak (the far side's level over the same stretch).
  const auto& system = stored.system();
  const auto& microphone = stored.microphone();
  const size_t from = onset_of(system) + 16'000, to = std::min(system.size(), microphone.size());
  ASSERT_LT(from, to) << "the far side was not recorded";
  const double far_side = rms_over(system, from, to);
  const double left = rms_over(microphone, from, to);
  ASSERT_GT(far_side, 0.005) << "the far side was not recorded";
  const double below_leak_db = 20 * std::log10(far_side / std::max(left, 1e-9));
  // On failure the "echo stage ended" line gives the stage's lag, underruns and dry time.
  EXPECT_GE(below_leak_db, 20.0) << "far side " << far_side << ", microphone " << left << "\n"
                                 << track_account(run.log) << "--- the whole log:\n"
                                 << file_text(run.log);

  auto store = meeting::LmdbMeetingStore::open(run.data / "meetings");
  ASSERT_TRUE(store);
  auto lines = (*store)->utterances(stored.row.id);
  ASSERT_TRUE(lines);
  // The far side is transcribed on its own track. (The fixture recogniser writes letters
  // for any sound the detector passes, so the microphone's lines say nothing of words.)
  EXPECT_TRUE(std::any_of(lines->begin(), lines->end(), [](const auto& u) {
    return u.track == meeting::SpoolTrack::System;
  })) << file_text(run.log);
}

// The stretches in which `samples` sound (10 ms blocks), pauses under 400 ms bridged.
// Silence the capture filled in (`filled`, its listed stalls and drops) is no pause: a
// stall's fill stands for audio that came late or not at all.
std::vector<std::pair<size_t, size_t>> sounding(const std::vector<float>& samples,
                                                const std::vector<meeting::Range>& filled = {}) {
  auto pause = [&](uint64_t from, uint64_t to) {
    uint64_t n = to - from;
    for (const meeting::Range& r : filled) {
      const uint64_t s = std::max(from, r.start), e = std::min(to, r.end);
      if (e > s) n -= e - s;
    }
    return n;
  };
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
    if (rms_over(samples, at, at + 160) <= 0.001) continue;
    if (!out.empty() && pause(out.back().second, at) <= 6'400) out.back().second = at + 160;
    else out.emplace_back(at, at + 160);
  }
  return out;
}

// "a..b c..d" for a failure's message.
template <typename Spans>
std::string spans_text(const Spans& spans) {
  std::string out;
  for (const auto& span : spans) {
    if (!out.empty()) out += ' ';
    if constexpr (std::is_same_v<std::decay_t<decltype(span)>, meeting::Range>)
      out += std::to_string(span.start) + ".." + std::to_string(span.end);
    else out += std::to_string(span.first) + ".." + std::to_string(span.second);
  }
  return out;
}

// A conversation as a laptop hears it: the far side, played on the speakers, leaks into
// the microphone; the user answers between its turns. The microphone's lines are the
// user's turns only: none lies in a turn of the far side, and each of the user's turns
// has its line.
TEST(MeetingApp, InTheLeakScriptTheMicrophoneLinesAreTheUsersTurnsOnly) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  MeetingRun run;
  const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
  const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
  const char* const turns[][2] = {
      {"dravo_speakers", "I will send the quarterly figures to the whole team on Thursday morning"},
      {"mic", "Please send the report before Friday"},
      {"dravo_speakers", "The budget review moves to the week after next"},
      {"mic", "That works for me"},
      {"dravo_speakers", "Then we meet again in two weeks"},
  };
  std::vector<fs::path> said;
  for (size_t i = 0; i < std::size(turns); ++i) {
    said.push_back(run.root / ("turn" + std::to_string(i) + ".wav"));
    ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + said.back().string() + "' '" + turns[i][1] + "'").c_str()), 0);
  }
  start_on_both_tracks(run);
  if (HasFatalFailure()) return;
  Room room(feed);
  ASSERT_TRUE(room.loaded());
  std::this_thread::sleep_for(1500ms);  // room tone first, as a meeting starts
  for (size_t i = 0; i < std::size(turns); ++i) {
    const std::string sink = std::string(turns[i][0]) == "mic" ? feed : turns[i][0];
    ASSERT_EQ(std::system(("paplay -d " + sink + " '" + said[i].string() + "'").c_str()), 0);
    std::this_thread::sleep_for(1200ms);  // a pause between turns
  }
  Stored stored;
  end_and_read(run, &room, stored);
  if (HasFatalFailure()) return;
  const auto& system = stored.system();
  // The far side's turns as the system track recorded them; its echo lasts a little past
  // each turn's end.
  const auto filled = stored.filled(meeting::SpoolTrack::System);
  const auto far_turns = sounding(system, filled);
  ASSERT_EQ(far_turns.size(), 3u) << "the far side's turns were not recorded apart: sounding " << spans_text(far_turns)
                                  << "; filled by the capture " << spans_text(filled) << "\n"
                                  << track_account(run.log);
  auto store = meeting::LmdbMeetingStore::open(run.data / "meetings");
  ASSERT_TRUE(store);
  auto lines = (*store)->utterances(stored.row.id);
  ASSERT_TRUE(lines);
  std::string account;
  std::vector<int> user_turn_lines(2, 0);
  int far_lines = 0;
  for (const auto& u : *lines) {
    if (u.track != meeting::SpoolTrack::Microphone) continue;
    uint64_t in_far = 0;
    for (const auto& [from, to] : far_turns) {
      const uint64_t s = std::max<uint64_t>(u.samples.start, from), e = std::min<uint64_t>(u.samples.end, to + 4'800);
      if (e > s) in_far += e - s;
    }
    const bool far_only = in_far * 2 >= u.samples.length();
    far_lines += far_only;
    if (!far_only) {
      // The user's first turn lies between the far side's first two, the second after them.
      if (u.samples.end > far_turns[0].second && u.samples.start < far_turns[1].first) ++user_turn_lines[0];
      if (u.samples.end > far_turns[1].second && u.samples.start < far_turns[2].first) ++user_turn_lines[1];
    }
    account += std::to_string(u.samples.start) + ".." + std::to_string(u.samples.end) + (far_only ? " far " : " ") +
               u.text + "\n";
  }
  for (const auto& [from, to] : far_turns)
    account += "far turn " + std::to_string(from) + ".." + std::to_string(to) + "\n";
  // Each message says first, in one line, what failed: a cut report keeps at least that.
  account += "system track filled by the capture: " + spans_text(filled) + "\n";
  EXPECT_EQ(far_lines, 0) << far_lines << " microphone line(s) in the far side's turns\n"
                          << account << track_account(run.log);
  EXPECT_GE(user_turn_lines[0], 1) << "no microphone line in the user's first turn\n"
                                   << account << track_account(run.log);
  EXPECT_GE(user_turn_lines[1], 1) << "no microphone line in the user's second turn\n"
                                   << account << track_account(run.log);
}

// The default output changes while a meeting records: the two tracks stay in step. What
// is played into the microphone and to the speakers at once lies as far apart on the
// stored tracks after the switch as before it.
TEST(MeetingApp, ADefaultOutputSwitchKeepsTheTracksInStep) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  capture::testing::SecondOutput other;
  ASSERT_TRUE(other.loaded());
  // A tone to the speakers and speech into the microphone (which the denoiser keeps and
  // the echo canceller leaves alone).
  const fs::path tone = ::testing::TempDir() + "/switch_tone.wav", voice = ::testing::TempDir() + "/switch_voice.wav";
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 '" + tone.string() + "' synth 0.8 sine 440 vol 0.4").c_str()), 0);
  ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + voice.string() + "' 'Please send the report'").c_str()), 0);
  const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
  const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
  // Both start at once: what lies between them on the stored tracks is the tracks' own step.
  auto play_both = [&](const std::string& sink) { return testing::play_together({{feed, voice}, {sink, tone}}); };
  // Whether the application records the monitor of `sink`.
  auto recording = [](const std::string& sink) {
    auto column = [](const std::string& line, int k) {
      std::istringstream columns(line);
      std::string c;
      for (int i = 0; i <= k; ++i) std::getline(columns, c, '\t');
      return c;
    };
    std::string monitor;
    std::istringstream sources(testing::command_output("pactl list short sources"));
    for (std::string line; std::getline(sources, line);)
      if (column(line, 1) == sink + ".monitor") monitor = column(line, 0);
    std::istringstream outputs(testing::client_source_outputs());
    for (std::string line; std::getline(outputs, line);)
      if (!monitor.empty() && column(line, 1) == monitor) return true;
    return false;
  };

  MeetingRun run;
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  ASSERT_TRUE(wait_for(10s, [&] { return !run.logged("meeting shortcut is not registered"); }));
  run.press_chord();
  ASSERT_TRUE(wait_for(20s, [&] {
    return run.logged("meeting track resolved its loopback device") && recording("dravo_speakers");
  })) << file_text(run.log);
  std::this_thread::sleep_for(1500ms);  // past the streams' first second
  ASSERT_TRUE(play_both("dravo_speakers"));
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(std::system("pactl set-default-sink dravo_other"), 0);
  ASSERT_TRUE(wait_for(20s, [&] { return recording("dravo_other"); })) << "the system track never followed the default";
  std::this_thread::sleep_for(2000ms);  // the move's own loss passes
  ASSERT_TRUE(play_both("dravo_other"));
  std::this_thread::sleep_for(1000ms);
  Stored stored;
  end_and_read(run, nullptr, stored);
  if (HasFatalFailure()) return;
  const auto mic = sounding(stored.microphone());
  const auto sys = sounding(stored.system());
  std::string stretches;
  for (const auto* t : {&mic, &sys}) {
    stretches += t == &mic ? "microphone:" : "\nsystem:";
    for (const auto& [from, to] : *t) stretches += " " + std::to_string(from) + ".." + std::to_string(to);
  }
  ASSERT_EQ(mic.size(), 2u) << stretches << "\n" << track_account(run.log);
  ASSERT_EQ(sys.size(), 2u) << stretches << "\n" << track_account(run.log);
  const int64_t before = int64_t(sys[0].first) - int64_t(mic[0].first);
  const int64_t after = int64_t(sys[1].first) - int64_t(mic[1].first);
  EXPECT_LT(std::abs(after - before), 1600) << "the system track lies " << before / 16 << " ms after the microphone "
                                            << "before the switch, " << after / 16 << " ms after it\n"
                                            << track_account(run.log);
}

// The far side leaks into the microphone from whichever output is the default: after a
// switch the canceller still keeps the leak out of the microphone's track, as before it.
TEST(MeetingApp, AfterADefaultOutputSwitchTheCancellerRemovesTheLeakAsBefore) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  capture::testing::SecondOutput other;
  ASSERT_TRUE(other.loaded());
  const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
  const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
  const fs::path far = ::testing::TempDir() + "/switch_far.wav";
  ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + far.string() +
                         "' 'I will send the quarterly figures to the whole team on Thursday morning'")
                            .c_str()),
            0);
  MeetingRun run;
  start_on_both_tracks(run);
  if (HasFatalFailure()) return;
  Room room(feed), other_room(feed, "dravo_other");
  ASSERT_TRUE(room.loaded() && other_room.loaded());
  std::this_thread::sleep_for(1500ms);  // room tone first, as a meeting starts
  ASSERT_EQ(std::system(("paplay -d dravo_speakers '" + far.string() + "'").c_str()), 0);
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(std::system("pactl set-default-sink dravo_other"), 0);
  std::this_thread::sleep_for(3000ms);  // the system track follows the default
  ASSERT_EQ(std::system(("paplay -d dravo_other '" + far.string() + "'").c_str()), 0);
  std::this_thread::sleep_for(1000ms);
  other_room.leave();
  Stored stored;
  end_and_read(run, &room, stored);
  if (HasFatalFailure()) return;
  const auto& system = stored.system();
  const auto& microphone = stored.microphone();
  const auto turns = sounding(system);
  ASSERT_EQ(turns.size(), 2u) << track_account(run.log);
  // Below the leak over each turn, from its second second on (the canceller's first
  // second of a turn is its own).
  double below[2];
  for (size_t i = 0; i < 2; ++i) {
    const size_t from = turns[i].first + 16'000, to = turns[i].second;
    ASSERT_LT(from, to);
    below[i] = 20 * std::log10(rms_over(system, from, to) / std::max(rms_over(microphone, from, to), 1e-9));
  }
  for (double db : below)
    EXPECT_GE(db, 20.0) << "the leak was " << below[0] << " dB down before the switch, " << below[1] << " dB after\n"
                        << track_account(run.log);
}

TEST(MeetingApp, ASleepStopsTheMeetingAndSaysItWasSaved) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SYSTEM_BUS"), "1") << "run under scripts/with-services --system-bus";
  power::testing::FakeLogind logind(DRAVO_FAKE_LOGIND);
  ASSERT_TRUE(logind.ok()) << logind.error();
  MeetingRun run;
  testing::NoticeWatch notices(run.root / "notices.txt");
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  ASSERT_TRUE(power::testing::eventually([&] { return logind.inhibitors().held == 1; })) << file_text(run.log);

  run.press_chord();
  ASSERT_TRUE(wait_for(20s, [&] { return run.logged("meeting started"); })) << file_text(run.log);
  run.speak_on_both_tracks();
  logind.announce(true);
  // The row is sealed before the sleep goes; the meeting finishes after the wake.
  EXPECT_TRUE(power::testing::eventually([&] { return logind.inhibitors().held == 0; })) << file_text(run.log);
  EXPECT_TRUE(run.logged("the computer is going to sleep")) << file_text(run.log);
  logind.announce(false);
  EXPECT_TRUE(wait_for(30s, [&] { return notices.text().find("Dravo: meeting saved") != std::string::npos; }))
      << notices.text() << file_text(run.log);
  EXPECT_NE(notices.text().find("Your meeting stopped and was saved when your computer went to sleep."),
            std::string::npos)
      << notices.text();
  EXPECT_TRUE(wait_for(180s, [&] { return run.logged("meeting notes pass finished"); })) << file_text(run.log);
  run.stop();

  const auto rows = run.meetings();
  ASSERT_EQ(rows.size(), 1u) << file_text(run.log);
  EXPECT_EQ(rows[0].state.kind, meeting::MeetingState::Kind::Complete) << file_text(run.log);
}

TEST(MeetingApp, ThePageStartsAMeetingFollowsItLiveAndEditsItAfterwards) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  DrivenRun driven;
  MeetingRun& run = driven.run;
  PageDriver& page = driven.page;
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  std::vector<PageEvent> seen;

  // Started from the Recorder's button; a second start is refused while it records.
  const auto started = page.call("start_meeting");
  ASSERT_TRUE(started.ok) << started.value << file_text(run.log);
  EXPECT_EQ(started.value, "null");
  const auto again = page.call("start_meeting");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(shown_error(again.value), "A meeting is already being recorded.");
  EXPECT_EQ(text_at(json::parse(again.value).value_or(json::Value()), "exit"), "dismiss") << again.value;
  std::string id;
  ASSERT_TRUE(page.wait_event(seen, 20s, [&](const PageEvent& e) {
    if (phase_is(e, "recording", true)) id = text_at(e.payload, "meetingId");
    return !id.empty();
  })) << file_text(run.log);
  ASSERT_EQ(id.size(), 26u) << id;

  // Level ticks from both tracks (speech starts once both meters move), then live rows
  // with words from both.
  std::set<std::string> levels_on, rows_on;
  ASSERT_TRUE(page.wait_event(seen, 20s,
                              [&](const PageEvent& e) {
                                static const std::set<std::string> states{"silent", "quiet", "good", "loud"};
                                if (e.name == "meeting-levels" && at(e.payload, "active").as_bool() == true &&
                                    states.count(text_at(e.payload, "state")))
                                  levels_on.insert(text_at(e.payload, "track"));
                                return levels_on.size() == 2;
                              }))
      << level_summary(seen) << file_text(run.log);
  run.speak_on_both_tracks();
  EXPECT_TRUE(page.wait_event(seen, 30s,
                              [&](const PageEvent& e) {
                                if (e.name == "meeting-transcript" && text_at(e.payload, "kind") == "utterance" &&
                                    !text_at(at(e.payload, "row"), "text").empty())
                                  rows_on.insert(text_at(at(e.payload, "row"), "track"));
                                return rows_on.size() == 2;
                              }))
      << "rows on " << rows_on.size() << " tracks\n"
      << file_text(run.log);

  const auto stopped = page.call("stop_meeting");
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value, "null");
  json::Value ended;
  ASSERT_TRUE(page.wait_event(seen, 60s, [&](const PageEvent& e) {
    if (e.name == "meeting-ended") ended = e.payload;
    return e.name == "meeting-ended";
  })) << file_text(run.log);
  EXPECT_EQ(text_at(ended, "meetingId"), id);
  EXPECT_EQ(at(ended, "storeSettled").as_bool(), true) << json::to_string(ended);
  EXPECT_EQ(json::to_string(at(ended, "stalePartialIds")), "[]");

  // The notes are written by the tiny model on the placed llama-server.
  std::string notes;
  ASSERT_TRUE(wait_for(180s,
                       [&] {
                         const auto rows = page.call("list_meetings");
                         const json::Value listed = rows.json();
                         const json::Array* list = listed.as_array();
                         notes = list && list->size() == 1 ? text_at((*list)[0], "notes") : rows.value;
                         return notes == "written";
                       }))
      << notes << "\n"
      << file_text(run.log);
  EXPECT_TRUE(run.logged("local-LLM sidecar ready")) << file_text(run.log);
  // The forwarder's last phase, once before and once after the end; the notes pass ends
  // with one more.
  bool after_end = false;
  size_t ended_after = 0;
  EXPECT_TRUE(page.wait_event(seen, 30s, [&](const PageEvent& e) {
    if (e.name == "meeting-ended") after_end = true;
    return after_end && phase_is(e, "ended", false) && ++ended_after == 2;
  })) << file_text(run.log);

  const auto opened = page.call("meeting_detail", R"({"meetingId":)" + q(id) + "}");
  ASSERT_TRUE(opened.ok) << opened.value;
  json::Value detail = opened.json();
  const json::Array& lines = array_at(detail, "utterances");
  EXPECT_EQ(at(ended, "utteranceCount").as_u64(), lines.size());
  EXPECT_EQ(text_at(at(detail, "row"), "notes"), "written");
  // Each stored line is what the page was last sent live for it.
  std::vector<std::string> far_ids;
  for (const json::Value& line : lines) {
    std::string live;
    for (const PageEvent& e : seen)
      if (e.name == "meeting-transcript" && text_at(at(e.payload, "row"), "id") == text_at(line, "id") &&
          at(at(e.payload, "row"), "partial").as_bool() == false)
        live = text_at(at(e.payload, "row"), "text");
    EXPECT_EQ(live, text_at(line, "text")) << json::to_string(line);
    if (text_at(line, "track") == "loopback") far_ids.push_back(text_at(line, "id"));
  }
  ASSERT_FALSE(far_ids.empty()) << opened.value;
  std::sort(far_ids.begin(), far_ids.end());
  const std::string far_text = far_side_text(detail);

  // Without the speaker models the far side's lines have no speaker yet: they are given
  // to a new name, whose speaker is then named; given again to another new name, whose
  // speaker is then merged into the named one.
  auto give_far_side = [&](const std::string& name) {
    const json::Value now = page.call("meeting_detail", R"({"meetingId":)" + q(id) + "}").json();
    std::string pieces;
    for (const json::Value& line : array_at(now, "utterances"))
      if (text_at(line, "track") == "loopback")
        pieces += (pieces.empty() ? "" : ",") + std::string(R"({"rowId":)") + q(text_at(line, "id")) +
                  R"(,"revision":)" + json::to_string(at(line, "revision")) + R"(,"start":0,"end":)" +
                  std::to_string(text_at(line, "text").size()) + "}";
    return page.call("give_meeting_words", R"({"meetingId":)" + q(id) + R"(,"pieces":[)" + pieces +
                                               R"(],"to":{"kind":"name","name":)" + q(name) + "}}");
  };
  auto ids_of = [](const testing::PageAnswer& a) {
    std::vector<std::string> ids;
    const json::Value v = a.json();
    if (const json::Array* list = v.as_array())
      for (const json::Value& e : *list) ids.push_back(e.as_string() ? *e.as_string() : json::to_string(e));
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  const auto given = give_far_side("Robin");
  ASSERT_TRUE(given.ok) << given.value;
  EXPECT_EQ(ids_of(given), far_ids) << given.value;
  detail = page.call("meeting_detail", R"({"meetingId":)" + q(id) + "}").json();
  const json::Value* robin = speaker_named(detail, "Robin");
  ASSERT_NE(robin, nullptr) << json::to_string(at(detail, "speakers"));
  const uint64_t named_local = at(*robin, "localId").as_u64().value();
  const auto named =
      page.call("name_meeting_speaker", R"({"meetingId":)" + q(id) + R"(,"localId":)" + std::to_string(named_local) +
                                            R"(,"name":"Dana Whitfield","remember":false})");
  ASSERT_TRUE(named.ok) << named.value;
  EXPECT_EQ(named.value, "null");

  const auto given_again = give_far_side("Sam");
  ASSERT_TRUE(given_again.ok) << given_again.value;
  EXPECT_EQ(ids_of(given_again), far_ids) << given_again.value;
  detail = page.call("meeting_detail", R"({"meetingId":)" + q(id) + "}").json();
  const json::Value* sam = speaker_named(detail, "Sam");
  ASSERT_NE(sam, nullptr) << json::to_string(at(detail, "speakers"));
  EXPECT_EQ(speaker_named(detail, "Dana Whitfield"), nullptr) << "a speaker without lines is not shown";
  const auto merged = page.call("merge_meeting_speakers", R"({"meetingId":)" + q(id) + R"(,"fromLocal":)" +
                                                              std::to_string(at(*sam, "localId").as_u64().value()) +
                                                              R"(,"intoLocal":)" + std::to_string(named_local) + "}");
  ASSERT_TRUE(merged.ok) << merged.value;
  EXPECT_EQ(merged.value, "null");

  // Read again, the far side's words are all Dana Whitfield's, unchanged.
  detail = page.call("meeting_detail", R"({"meetingId":)" + q(id) + "}").json();
  for (const json::Value& line : array_at(detail, "utterances")) {
    if (text_at(line, "track") != "loopback") continue;
    EXPECT_EQ(text_at(line, "displayName"), "Dana Whitfield") << json::to_string(line);
    EXPECT_EQ(at(line, "provisional").as_bool(), false) << json::to_string(line);
  }
  EXPECT_EQ(far_side_text(detail), far_text);
  EXPECT_NE(speaker_named(detail, "Dana Whitfield"), nullptr) << json::to_string(at(detail, "speakers"));
  EXPECT_EQ(speaker_named(detail, "Sam"), nullptr) << json::to_string(at(detail, "speakers"));

  // Filed under a project, exported as one file into a folder chosen in the real dialog.
  const auto filed = page.call("set_meeting_project", R"({"meetingId":)" + q(id) + R"(,"project":"Quarterly launch"})");
  ASSERT_TRUE(filed.ok) << filed.value;
  EXPECT_EQ(filed.value, R"("Quarterly launch")");
  const fs::path folder = run.root / "exports";
  fs::create_directories(folder);
  auto exported = std::async(std::launch::async, [&] {
    PageDriver second(driven.socket);
    if (!second.connect()) return testing::PageAnswer{false, "no second connection"};
    return second.call("export_project_folder", R"({"project":"Quarterly launch","withTranscript":true})");
  });
  EXPECT_EQ(choose_folder_in_dialog("Choose a folder for Quarterly launch", folder), 0);
  ASSERT_EQ(exported.wait_for(60s), std::future_status::ready) << "the dialog was not answered";
  const auto reply = exported.get();
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(text_at(reply.json(), "folder"), folder.string()) << reply.value;
  EXPECT_EQ(at(reply.json(), "files").as_u64(), 1u) << reply.value;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".md");
  const std::string markdown = file_text(files[0]);
  EXPECT_NE(markdown.find("Project: Quarterly launch"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("Dana Whitfield"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find(text_at(*line_with_id(detail, far_ids[0]), "text")), std::string::npos) << markdown;

  // Nothing after the notes pass sent another ended phase.
  for (auto& e : page.events()) seen.push_back(std::move(e));
  const auto end_event =
      std::find_if(seen.begin(), seen.end(), [](const PageEvent& e) { return e.name == "meeting-ended"; });
  ASSERT_NE(end_event, seen.end());
  EXPECT_EQ(std::count_if(end_event, seen.end(), [](const PageEvent& e) { return phase_is(e, "ended", false); }), 2);
  const auto last_phase = std::find_if(std::make_reverse_iterator(end_event), seen.rend(),
                                       [](const PageEvent& e) { return e.name == "meeting-phase"; });
  ASSERT_NE(last_phase, seen.rend());
  EXPECT_TRUE(phase_is(*last_phase, "ended", false)) << json::to_string(last_phase->payload);
  EXPECT_EQ(std::count_if(seen.begin(), end_event, [](const PageEvent& e) { return phase_is(e, "ended", false); }), 1);
  EXPECT_EQ(std::count_if(seen.begin(), end_event,
                          [](const PageEvent& e) {
                            return e.name == "meeting-phase" && at(e.payload, "live").as_bool() == false;
                          }),
            1);
  // The meeting's level pump closed each track once the meeting ended.
  for (const char* track : {"microphone", "loopback"}) {
    auto last = std::find_if(seen.rbegin(), seen.rend(), [&](const PageEvent& e) {
      return e.name == "meeting-levels" && text_at(e.payload, "track") == track;
    });
    ASSERT_NE(last, seen.rend()) << track;
    EXPECT_EQ(json::to_string(last->payload), closing_level(track));
  }
}

TEST(MeetingApp, TheLevelTestHearsBothTracksUntilItIsStopped) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  DrivenRun driven;
  MeetingRun& run = driven.run;
  PageDriver& page = driven.page;
  ASSERT_TRUE(driven.start()) << file_text(run.log);

  const fs::path speech = run.root / "speech.wav", tone = run.root / "tone.wav";
  ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Testing my microphone'").c_str()), 0);
  ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 '" + tone.string() + "' synth 3 sine 440 vol 0.3").c_str()), 0);
  const auto started = page.call("test_meeting_levels");
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value, "null");
  // Sound is played once both meters move, as a user speaks once they see them.
  std::vector<PageEvent> seen;
  std::set<std::string> moving;
  ASSERT_TRUE(page.wait_event(seen, 20s,
                              [&](const PageEvent& e) {
                                if (e.name == "meeting-levels") moving.insert(text_at(e.payload, "track"));
                                return moving.size() == 2;
                              }))
      << level_summary(seen) << file_text(run.log);
  const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
  const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
  EXPECT_EQ(std::system(("paplay -d " + feed + " '" + speech.string() + "'").c_str()), 0);
  EXPECT_EQ(std::system(("paplay -d dravo_speakers '" + tone.string() + "'").c_str()), 0);

  bool mic_good = false, loopback_heard = false;
  EXPECT_TRUE(page.wait_event(seen, 20s,
                              [&](const PageEvent& e) {
                                if (e.name == "meeting-levels" && at(e.payload, "active").as_bool() == true &&
                                    text_at(e.payload, "state") == "good") {
                                  if (text_at(e.payload, "track") == "microphone") mic_good = true;
                                  if (text_at(e.payload, "track") == "loopback" &&
                                      at(e.payload, "heard").as_bool() == true)
                                    loopback_heard = true;
                                }
                                return mic_good && loopback_heard;
                              }))
      << "microphone good " << mic_good << ", loopback heard " << loopback_heard << "\n"
      << level_summary(seen) << file_text(run.log);

  // A second call stops the test: each track's last event says it has gone quiet.
  const auto stopped = page.call("test_meeting_levels");
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_TRUE(run.logged("meeting level test stopped")) << file_text(run.log);
  size_t closed = 0;
  EXPECT_TRUE(page.wait_event(seen, 10s, [&](const PageEvent& e) {
    return e.name == "meeting-levels" && at(e.payload, "active").as_bool() == false && ++closed == 2;
  }));
  for (auto& e : page.events()) seen.push_back(std::move(e));
  for (const std::string track : {"microphone", "loopback"}) {
    const std::string event = closing_level(track);
    std::vector<std::string> of_track;
    for (const PageEvent& e : seen)
      if (e.name == "meeting-levels" && text_at(e.payload, "track") == track)
        of_track.push_back(json::to_string(e.payload));
    ASSERT_FALSE(of_track.empty()) << track;
    EXPECT_EQ(of_track.back(), event);
    EXPECT_EQ(std::count(of_track.begin(), of_track.end(), event), 1) << track;
  }
}

}  // namespace
}  // namespace dravo::app
