// A full disk under dravo-app and scripts/with-services: the meetings folder is a small
// tmpfs that the test fills while a meeting records. The audio stops first, then the
// rows, and the meeting stops itself; the desktop hears it, the last notice saying what
// the banner says: what was lost. The rows the store refused on the way are written once
// there is room again, and then no notice calls the transcript lost.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/testing/notice_watch_test_support.h"
#include "app/testing/page_driver_test_support.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::MeetingRun;
using testing::PageEvent;
using testing::services_and_models;
using testing::wait_for;

constexpr const char* kStopped = "Dravo: the meeting stopped recording";

// A tmpfs of `megabytes` on `dir` for the object's life.
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir, int megabytes) : dir_(dir) {
    fs::create_directories(dir);
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a filler file until the disk is full.
  void fill() {
    std::ofstream out(dir_ / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), block.size())) out.flush();
  }
  // Gives the filler's room back.
  void free() { fs::remove(dir_ / "filler"); }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// The bodies of the notices titled `title`, in the order dbus-monitor saw them.
std::vector<std::string> bodies_of(const std::string& recorded, const std::string& title) {
  std::vector<std::string> bodies;
  const std::string head = "string \"" + title + "\"\n";
  for (size_t at = 0; (at = recorded.find(head, at)) != std::string::npos; ++at) {
    const size_t open = recorded.find("string \"", at + head.size());
    if (open == std::string::npos) break;
    const size_t from = open + 8;
    bodies.push_back(recorded.substr(from, recorded.find("\"\n", from) - from));
  }
  return bodies;
}

// Whether the disk gets room again once the store has refused rows (the user frees
// space): then the refused rows are written after all and no line is lost.
struct DiskCase {
  const char* name;
  bool room_again;
};

class MeetingOnAFullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(MeetingOnAFullDisk, StopsItselfAndItsNoticesSayWhatWasLost) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  testing::DrivenRun driven;
  MeetingRun& run = driven.run;
  SmallDisk disk(run.data / "meetings", 24);
  if (!disk.mounted()) GTEST_SKIP() << "needs the right to mount a tmpfs (root or a mount namespace)";
  testing::NoticeWatch notices(run.root / "notices.txt");
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  std::vector<PageEvent> seen;
  const std::string id = driven.start_meeting(seen);
  ASSERT_FALSE(id.empty()) << file_text(run.log);

  disk.fill();
  // Room again as soon as the store refused a batch, while the meeting stops itself.
  const std::string refused = "the utterance batch could not be written";
  std::atomic<bool> ended{false};
  std::thread freeing;
  if (GetParam().room_again)
    freeing = std::thread([&] {
      while (!ended && !run.logged(refused)) std::this_thread::sleep_for(10ms);
      if (run.logged(refused)) disk.free();
    });
  struct Joined {
    std::thread& t;
    std::atomic<bool>& ended;
    ~Joined() {
      ended = true;
      if (t.joinable()) t.join();
    }
  } joined{freeing, ended};
  run.speak_on_both_tracks();  // rows to write onto the full disk
  // The meeting stops itself.
  EXPECT_TRUE(driven.page.wait_event(seen, 60s, [](const PageEvent& e) { return e.name == "meeting-ended"; }))
      << file_text(run.log);
  ended = true;
  if (freeing.joinable()) freeing.join();
  const std::string not_saved = "This meeting could not be saved. Copy the transcript before closing.";
  const std::string audio_lost = "This meeting's audio could not be recorded, but the transcript is.";

  // Every final line the page showed is kept: in the store, or, while the disk gives the
  // store no room, in the transcript the ended meeting hands the page to copy.
  std::map<std::string, std::string> shown;
  std::string salvage, banner;
  for (const PageEvent& e : seen) {
    if (e.name == "meeting-ended") {
      const json::Value* s = e.payload.find("salvageTranscript");
      if (s && s->as_string()) salvage = *s->as_string();
      if (const json::Value* b = e.payload.find("banner"); b && b->as_string()) banner = *b->as_string();
    }
    const json::Value* row = e.name == "meeting-transcript" ? e.payload.find("row") : nullptr;
    const json::Value* partial = row ? row->find("partial") : nullptr;
    if (row && partial && partial->as_bool() == false)
      shown[*row->find("id")->as_string()] = *row->find("text")->as_string();
  }
  run.stop();
  std::set<std::string> stored;
  if (auto store = dravo::meeting::LmdbMeetingStore::open(run.data / "meetings"))
    if (auto lines = (*store)->utterances(id))
      for (const auto& u : *lines) stored.insert(u.id.to_string());
  size_t missing = 0;
  for (const auto& [row, text] : shown) {
    if (stored.contains(row)) continue;
    ++missing;
    EXPECT_NE(salvage.find(text), std::string::npos) << row << " " << text << "\n" << salvage;
  }
  EXPECT_FALSE(shown.empty()) << file_text(run.log);
  // With room again the refused rows were written after all; without, none was.
  if (GetParam().room_again) EXPECT_EQ(missing, 0u) << file_text(run.log);
  else EXPECT_EQ(missing, shown.size());

  // The meeting says what was lost, and no loss that did not happen.
  std::vector<std::string> said;
  if (missing > 0) {
    EXPECT_EQ(banner, not_saved);
    // The last notice says what the banner says.
    EXPECT_TRUE(wait_for(20s,
                         [&] {
                           said = bodies_of(notices.text(), kStopped);
                           return !said.empty() && said.back() == not_saved;
                         }))
        << notices.text() << file_text(run.log);
  } else {
    EXPECT_NE(banner, not_saved) << stored.size() << " of " << shown.size() << " lines stored";
    EXPECT_TRUE(salvage.empty()) << salvage;
    // The audio stopped first (the spool's writes fail before the rows' batches do).
    EXPECT_EQ(banner, audio_lost);
    EXPECT_TRUE(wait_for(20s,
                         [&] {
                           said = bodies_of(notices.text(), kStopped);
                           return !said.empty() && said.back() == audio_lost;
                         }))
        << notices.text() << file_text(run.log);
  }
  said = bodies_of(notices.text(), kStopped);
  for (const std::string& body : said)
    EXPECT_TRUE(body == audio_lost || (body == not_saved && missing > 0))
        << body << " with " << missing << " lines lost\n"
        << notices.text();
  // Stops told together are one notice: the audio's stop is told on its own only when
  // the rows failed later.
  EXPECT_LE(said.size(), 2u) << notices.text();
  if (said.size() == 2) EXPECT_EQ(said.front(), audio_lost) << notices.text();
}

INSTANTIATE_TEST_SUITE_P(Disks, MeetingOnAFullDisk,
                         ::testing::Values(DiskCase{"StaysFull", false}, DiskCase{"RoomAgain", true}),
                         [](const ::testing::TestParamInfo<DiskCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace dravo::app
