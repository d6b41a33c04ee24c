/*
 * Drives the decision to announce an update and the announcement itself against a fake notifier.
 * The first tests call check_due() and should_announce() on states in memory, with fixed times
 * around the limits. The fixture tests go through announce(), which reads the state file, may show
 * a notice and writes back what it settled. Tests therefore reload the file to see the outcome,
 * and a second announce() on the same file shows whether the first one left the notes due.
 */
#include "app/update/announce.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/base/ulid.h"
#include "notice/fake_notifier.h"

namespace dravo::app::updater {
namespace {

constexpr uint64_t kNow = 1'700'000'000;
constexpr const char* kNotes = R"({"version":"2.11.0","headline":"h","features":[{"title":"t","body":"b"}]})";

// The state in which a notice is due: an update above the running 2.10.4, notes for it, and no
// record of a notice or of the notes being seen. Tests start from it and change what they are
// about.
UpdaterState waiting() {
  UpdaterState s;
  s.last_check_unix_secs = kNow;
  s.available_version = "2.11.0";
  s.available_notes = kNotes;
  return s;
}

TEST(Announce, TheDailyCheckIsDueAfterADay) {
  UpdaterState s;
  // With no check recorded, one is due at once.
  EXPECT_TRUE(check_due(s, kNow));
  s.last_check_unix_secs = kNow - 23 * 3600;
  EXPECT_FALSE(check_due(s, kNow));
  // The limit is inclusive: 86,400 s after the last check is due, while 82,800 s above is not.
  s.last_check_unix_secs = kNow - 24 * 3600;
  EXPECT_TRUE(check_due(s, kNow));
  s.last_check_unix_secs = kNow + 3600;  // in the future: no time has passed
  EXPECT_FALSE(check_due(s, kNow));
  // Here the clock is behind the recorded check. Plain unsigned subtraction would wrap to a huge
  // elapsed time and make the check due.
  EXPECT_FALSE(check_due(s, 0));  // a clock before 1970
}

TEST(Announce, OncePerNotesVersionNotWhenSeenAndAtMostWeekly) {
  struct Case {
    // Applied to a fresh waiting() state, so a row differs from a due state just by its own edit.
    std::function<void(UpdaterState&)> edit;
    bool shown;
    const char* what;
  };
  // The malformed "2.11" is not taken as a record of "2.11.0", so the notice is still due. The two
  // rows with 2.10.9 record a notice for older notes, which leaves its age to decide: 7 * 86,400 =
  // 604,800 s is enough, and one second less is not.
  const Case cases[] = {
      {[](UpdaterState&) {}, true, "a waiting update with newer notes"},
      {[](UpdaterState& s) { s.available_notes.reset(); }, false, "no notes"},
      {[](UpdaterState& s) { s.notified_version = "2.11.0"; }, false, "notified for these notes"},
      {[](UpdaterState& s) { s.notified_version = "2.11"; }, true, "a malformed notified version"},
      {[](UpdaterState& s) { s.seen_notes_version = "2.11.0"; }, false, "seen"},
      {[](UpdaterState& s) {
         s.notified_version = "2.10.9";
         s.notified_at_unix_secs = kNow - 604'799;
       },
       false, "a notice 604,799 s ago"},
      {[](UpdaterState& s) {
         s.notified_version = "2.10.9";
         s.notified_at_unix_secs = kNow - 604'800;
       },
       true, "a notice 604,800 s ago"},
      {[](UpdaterState& s) { s.available_version = "2.10.4"; }, false, "the running version"},
  };
  for (const auto& c : cases) {
    UpdaterState s = waiting();
    c.edit(s);
    const auto got = should_announce(s, "2.10.4", kNow);
    EXPECT_EQ(got.has_value(), c.shown) << c.what;
    if (got) {
      // The first part is the short label used in the notice's title, the second the full version
      // that is recorded as notified.
      EXPECT_EQ(*got, (Announcement{"2.11", "2.11.0"})) << c.what;
    }
  }
}

// Gives a test its own folder with a due state file, and an environment whose callbacks write to
// counters the test can read. A test that needs another situation changes the file, the busy flag
// or the notifier before calling announce().
class Announcing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    save_state(file_, waiting());
    env_.updater.state_file = file_;
    env_.updater.running = "2.10.4";
    env_.updater.now = [] { return kNow; };
    // The callbacks hold shared pointers instead of the fixture, so a copy kept by the notifier
    // stays valid. The flag is read at call time, which lets a test change it between two
    // announcements.
    env_.updater.capture_busy = [busy = busy_] { return busy->load(); };
    env_.notifier = notifier_;
    env_.on_click = [clicks = clicks_] { clicks->fetch_add(1); };
    env_.notice_shown = [ids = ids_](uint32_t id) { ids->push_back(id); };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Must stay above `file_`, which is built from it: members are initialised in the order they are
  // declared. GoogleTest makes a new fixture object for a test, so the folder name is new as well.
  std::filesystem::path dir_ = std::filesystem::path(DRAVO_BINARY_DIR) / ("announce-" + new_ulid_string());
  std::filesystem::path file_ = dir_ / "updater-state.json";
  std::shared_ptr<notice::FakeNotifier> notifier_ = std::make_shared<notice::FakeNotifier>();
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> clicks_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<uint32_t>> ids_ = std::make_shared<std::vector<uint32_t>>();
  AnnounceEnv env_;
};

TEST_F(Announcing, TheNoticeNamesTheVersionAndItsClickOpensWhatsNew) {
  announce(env_);
  ASSERT_EQ(notifier_->shown().size(), 1u);
  const notice::NoticeRequest r = notifier_->shown()[0];
  EXPECT_EQ(r.title, "Dravo 2.11 is ready");
  EXPECT_EQ(r.body, "Click to see what's new.");
  EXPECT_EQ(r.action, "See what's new");
  EXPECT_EQ(r.identifier, "dravo-update");
  // Plays the user's click on the first notice, which must reach `on_click` through the handler
  // given with the notice.
  ASSERT_TRUE(notifier_->click(0));
  EXPECT_EQ(clicks_->load(), 1);
  // The id of the shown notice is passed on through `notice_shown`; the fake's first id is 1.
  EXPECT_EQ(*ids_, std::vector<uint32_t>{1});
  const UpdaterState after = load_state(file_);
  EXPECT_EQ(after.notified_version, "2.11.0");
  EXPECT_EQ(after.notified_at_unix_secs, kNow);

  announce(env_);  // once per notes version
  EXPECT_EQ(notifier_->shown().size(), 1u);
}

TEST_F(Announcing, ACaptureWaitsAndARefusalSettlesTheNotes) {
  busy_->store(true);
  announce(env_);
  EXPECT_TRUE(notifier_->shown().empty());
  // A busy capture leaves the file unrecorded, so the same notes are still due when the capture
  // ends.
  EXPECT_EQ(load_state(file_).notified_version, std::nullopt);

  busy_->store(false);
  notifier_->fail_with(notice::NoticeError{notice::NoticeError::Kind::Refused, "refused"});
  announce(env_);
  // The fake lists attempts, refused ones included, so 1 here means the notice was tried and not
  // that it appeared.
  EXPECT_EQ(notifier_->shown().size(), 1u);
  EXPECT_EQ(load_state(file_).notified_version, "2.11.0");
  // A refused notice has no id to hand on, so `notice_shown` must not run.
  EXPECT_TRUE(ids_->empty());
}

// Each permission the desktop may answer: what the user gets (a notice or none) and
// whether the notes are settled (recorded, so the quiet period starts).
TEST_F(Announcing, ThePermissionDecidesWhetherTheNoticeIsTried) {
  using P = notice::NoticePermission;
  using K = notice::NoticeError::Kind;
  struct Case {
    P permission;
    std::optional<notice::NoticeError> failure;
    // Attempts seen by the fake, whether or not they fail. Denied is the one row with 0, as the
    // notice is not even tried.
    size_t tried;
    bool settled;
    const char* what;
  };
  const Case cases[] = {
      {P::Allowed, std::nullopt, 1, true, "allowed: shown"},
      {P::Unreadable, std::nullopt, 1, true, "unreadable: tried, and shown"},
      {P::Unreadable, notice::NoticeError{K::NoServer, "no notification server is running"}, 1, true,
       "unreadable and no server"},
      {P::Allowed, notice::NoticeError{K::NotAllowed, "notifications are not allowed for this app"}, 1, true,
       "refused as not allowed"},
      {P::Allowed, notice::NoticeError{K::Refused, "the notification server did not answer within 5000 ms"}, 1, true,
       "no answer"},
      {P::Denied, std::nullopt, 0, true, "denied: settled unshown"},
  };
  for (const auto& c : cases) {
    // The previous row settled the notes in this file. Without a fresh state, announce() would
    // find nothing due and the row would test nothing.
    save_state(file_, waiting());
    // A new fake starts its attempt and request counts at zero.
    auto notifier = std::make_shared<notice::FakeNotifier>();
    notifier->set_permission(c.permission);
    notifier->fail_with(c.failure);
    env_.notifier = notifier;
    announce(env_);
    EXPECT_EQ(notifier->shown().size(), c.tried) << c.what;
    const UpdaterState after = load_state(file_);
    EXPECT_EQ(after.notified_version == "2.11.0", c.settled) << c.what;
    // Version and time are compared apart, so recording one without the other fails.
    EXPECT_EQ(after.notified_at_unix_secs == kNow, c.settled) << c.what;
    // These permissions are already decided or cannot be read, and neither may lead to a question
    // to the user.
    EXPECT_EQ(notifier->permission_requests(), 0u) << c.what;
  }
}

TEST_F(Announcing, AnUndecidedPermissionIsAskedForAndTheNextTickShows) {
  notifier_->set_permission(notice::NoticePermission::NotDetermined);
  notifier_->answer_requests_with(notice::NoticePermission::Allowed);
  announce(env_);
  // The request must have been made before the checks below mean anything. The first call asks and
  // shows nothing, even though the answer will be Allowed.
  ASSERT_TRUE(notifier_->wait_for_requests(1));
  EXPECT_TRUE(notifier_->shown().empty());
  EXPECT_EQ(load_state(file_).notified_version, std::nullopt);  // still due
  announce(env_);
  EXPECT_EQ(notifier_->shown().size(), 1u);
  // Still 1: the second call finds the permission granted and does not ask again.
  EXPECT_EQ(notifier_->permission_requests(), 1u);
  EXPECT_EQ(load_state(file_).notified_version, "2.11.0");
}

}  // namespace
}  // namespace dravo::app::updater
