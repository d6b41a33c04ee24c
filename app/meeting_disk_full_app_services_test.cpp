// A full disk under dravo-app and scripts/with-services: the meetings folder is a small
// tmpfs that the test fills while a meeting records. The audio stops first, then the
// rows, and the meeting stops itself; the desktop hears it, the last notice saying what
// the banner says: the meeting stopped and only the transcript on screen is left. The
// rows the store refused on the way are written once there is room again.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <map>
#include <set>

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

TEST(MeetingOnAFullDisk, StopsItselfAndItsLastNoticeSaysSo) {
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
  run.speak_on_both_tracks();  // rows to write onto the full disk
  // The meeting stops itself.
  EXPECT_TRUE(driven.page.wait_event(seen, 60s, [](const PageEvent& e) { return e.name == "meeting-ended"; }))
      << file_text(run.log);
  const std::string not_saved = "This meeting could not be saved. Copy the transcript before closing.";
  std::vector<std::string> said;
  EXPECT_TRUE(wait_for(20s,
                       [&] {
                         said = bodies_of(notices.text(), kStopped);
                         return !said.empty() && said.back() == not_saved;
                       }))
      << notices.text() << file_text(run.log);
  ASSERT_FALSE(said.empty()) << notices.text();
  // The audio's stop is told on its own only when the rows failed later; stops that came
  // together are one notice.
  if (said.size() > 1) {
    EXPECT_EQ(said.front(), "This meeting's audio could not be recorded, but the transcript is.");
  }
  EXPECT_LE(said.size(), 2u) << notices.text();

  // Every final line the page showed is kept: in the store, or, while the disk gives the
  // store no room, in the transcript the ended meeting hands the page to copy.
  std::map<std::string, std::string> shown;
  std::string salvage;
  for (const PageEvent& e : seen) {
    if (e.name == "meeting-ended") {
      const json::Value* s = e.payload.find("salvageTranscript");
      if (s && s->as_string()) salvage = *s->as_string();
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
  for (const auto& [row, text] : shown)
    EXPECT_TRUE(stored.contains(row) || salvage.find(text) != std::string::npos) << row << " " << text << "\n"
                                                                                 << salvage;
}

}  // namespace
}  // namespace dravo::app
