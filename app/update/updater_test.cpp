/*
 * Runs the update flow end to end against a local release server, a scratch installation and real
 * signatures, after two plain tests of the recorded state and the status object. The fixture's
 * hooks write down events and the restart instead of acting on them, so a finished install returns
 * to the test. Most install tests then look at the same things: the answer, the program in the
 * installation folder, the state file and the number of leftover folders. The flags for meeting
 * and capture are flipped from the tests or from inside a download.
 */
#include "app/update/updater.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/base/runtime.h"
#include "core/update/update_test_support.h"

namespace dravo::app::updater {
namespace {

namespace fs = std::filesystem;
using update::CheckOutcome;
using update::testing::read_file;
using update::testing::SigningKey;
using update::testing::write_file;

// The unknown icon and pane make sure the lenient reader is the one in use. With 2.10.4 running,
// the fixes of 2.11.0 and 2.10.5 are due, while "old fix" belongs to the running version and must
// stay out.
constexpr const char* kNotes211 =
    R"({"version":"2.11.0","headline":"Faster","features":[{"title":"t","body":"b","icon":"rocket","pane":"nowhere"}],)"
    R"("fixes":{"2.10.5":["fix five"],"2.11.0":["fix eleven"],"2.10.4":["old fix"]}})";

TEST(UpdaterRecord, AFailureKeepsTheOfferAndUpToDateClearsIt) {
  UpdaterState s;
  // The braces give kind, version, notes and error, in that order.
  record_outcome(s, {CheckOutcome::Kind::Available, "2.11.0", std::string(kNotes211), {}}, 100);
  EXPECT_EQ(s.available_version, "2.11.0");
  record_outcome(s, {CheckOutcome::Kind::Failed, {}, std::nullopt, "no network"}, 200);
  EXPECT_EQ(s.last_check_unix_secs, 200u);
  EXPECT_EQ(s.available_version, "2.11.0");
  EXPECT_EQ(s.available_notes, std::string(kNotes211));
  EXPECT_EQ(s.last_check_error, "no network");
  record_outcome(s, {CheckOutcome::Kind::UpToDate, {}, std::nullopt, {}}, 300);
  EXPECT_EQ(s.available_version, std::nullopt);
  EXPECT_EQ(s.available_notes, std::nullopt);
  EXPECT_EQ(s.last_check_error, std::nullopt);
}

TEST(UpdaterStatus, TheWaitingVersionWithItsNotesAndFixes) {
  UpdaterState s;
  s.last_check_unix_secs = 1700000000;
  s.available_version = "2.11.0";
  s.available_notes = kNotes211;
  // The whole text is compared, so the order of the keys is tested along with their values. The
  // fixes come newest first although the notes list 2.10.5 before 2.11.0.
  EXPECT_EQ(
      json::to_string(status_value(s, "2.10.4", true, "https://u.example/download", std::nullopt)),
      R"({"lastCheckUnixSecs":1700000000,"lastCheckError":null,"availableVersion":"2.11.0","availableLabel":"2.11",)"
      R"("availableNotes":{"version":"2.11.0","headline":"Faster","features":[{"icon":"sparkle","title":"t",)"
      R"("body":"b","pane":null}],"also":null},"availableFixes":["fix eleven","fix five"],)"
      R"("platformSupportsInstall":true,"releasePageUrl":"https://u.example/download","installWaits":null,)"
      R"("checksForUpdates":true})");

  // Notes not newer than the running version: no notes, the fixes stay.
  s.available_notes = R"({"version":"2.10.4","headline":"h","features":[],"fixes":{"2.11.0":["a"]}})";
  // The headline belongs to the running version and goes, while the fix filed under 2.11.0 is
  // still ahead of 2.10.4 and stays.
  auto status = status_value(s, "2.10.4", true, "", std::string_view(kMeetingWaits));
  EXPECT_TRUE(status.find("availableNotes")->is_null());
  EXPECT_EQ(json::to_string(*status.find("availableFixes")), R"(["a"])");
  EXPECT_EQ(*status.find("installWaits")->as_string(), kMeetingWaits);
  // The running version itself is no update.
  s.available_version = "2.10.4";
  EXPECT_TRUE(status_value(s, "2.10.4", true, "", std::nullopt).find("availableVersion")->is_null());
  EXPECT_EQ(reopen_for("2.11.0", std::string(kNotes211), "2.10.4"), "2.11.0");
  EXPECT_EQ(reopen_for("2.11.0", std::nullopt, "2.10.4"), std::nullopt);
}

// A loopback release server: latest.json and the archive.
class ReleaseServer {
 public:
  // The handlers run on the server's side while a test may be changing the offer, so they take the
  // lock before copying the text out. The first route is the path that the check asks for below
  // the base address.
  ReleaseServer() {
    server_.http().Get("/stable/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(manifest_, "application/json");
    });
    server_.http().Get("/dravo.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(archive_, "application/octet-stream");
    });
    server_.start();
  }
  std::string base() const { return server_.base(); }
  // Archive and signature are taken as given and not compared, which lets a test offer a pair that
  // does not match. The address in the manifest points back at this server.
  void offer(const std::string& version, const std::string& archive, const std::string& minisig) {
    json::Value m = json::Value::object();
    m.set("version", version);
    m.set("notes", kNotes211);
    m.set("url", base() + "/dravo.tar.gz");
    m.set("signature", minisig);
    std::lock_guard lock(mu_);
    manifest_ = json::to_string(m);
    archive_ = archive;
  }

 private:
  update::testing::LoopbackServer server_;
  std::mutex mu_;
  std::string manifest_ = "{}", archive_;
};

// Refusing the exchange leaves plain renames as the only way to swap. The second rename fails with
// EXDEV and the others go through, so the swap breaks halfway but the step that puts the old
// folder back can still work.
class FailSecondRename final : public update::FileSystem {
 public:
  int exchange(const fs::path&, const fs::path&) override { return EINVAL; }
  int rename(const fs::path& from, const fs::path& to) override {
    if (++renames == 2) return EXDEV;
    return update::real_file_system().rename(from, to);
  }
  int renames = 0;
};

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so a machine without the minisign
    // tool reports this one cause.
    ASSERT_TRUE(key_.ok()) << "needs minisign";
    fs::create_directories(installed_);
    write_program(installed_, "2.10.4");
    // The marker makes the folder count as an installation that may update itself; without it each
    // install would be refused at once.
    write_file(installed_ / ".dravo-install", "");
    env_.state_file = root_ / "data" / "updater-state.json";
    env_.running = "2.10.4";
    env_.base = server_.base();
    env_.public_key = key_.public_file();
    env_.install_dir = installed_;
    env_.client = *http::Client::create();
    env_.meeting_busy = [this] { return meeting_->load(); };
    env_.capture_busy = [this] { return capture_->load(); };
    // Events arrive from the runtime while the test thread reads them, hence the lock here and in
    // events().
    env_.emit = [this](std::string_view event, std::string payload) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(event) + " " + payload);
    };
    // The real hook does not come back on success. This one returns a word, so the answer
    // "restarted" proves that an install got through to its last step.
    env_.restart = [this](const fs::path& program) {
      restarted_ = program;
      return std::string("restarted");
    };
    env_.now = [] { return uint64_t{1700000000}; };
  }
  void TearDown() override { fs::remove_all(root_); }

  // The program is a shell script that prints its name and version, which is enough for the check
  // of a staged program to start it and read the answer. It needs the execute bits for that.
  static void write_program(const fs::path& dir, const std::string& version) {
    write_file(dir / "dravo-app", "#!/bin/sh\necho 'dravo-app " + version + "'\n");
    fs::permissions(dir / "dravo-app", fs::perms(0755));
  }
  // A release archive of a folder holding a program that prints `printed`.
  std::string release(const std::string& printed, bool with_program = true) {
    // Fresh names let one test build several releases without mixing their files.
    const fs::path dir = root_ / ("release-" + new_ulid_string());
    fs::create_directories(dir / "llama-runtime");
    if (with_program) write_program(dir, printed);
    write_file(dir / "llama-runtime" / "README", "runtime");
    const fs::path tarball = root_ / ("r-" + new_ulid_string() + ".tar.gz");
    // Packing "." from inside the folder puts the program at the top of the archive, with no
    // folder around it.
    EXPECT_EQ(std::system(("tar -C '" + dir.string() + "' -czf '" + tarball.string() + "' .").c_str()), 0);
    return tarball.string();
  }
  // Signs the archive that is offered, but leaves the signed comment to the caller, so a test can
  // name another version in it.
  void offer(const std::string& version, const std::string& tarball, const std::string& comment) {
    server_.offer(version, read_file(tarball), key_.sign(tarball, comment));
  }
  // A coroutine lambda keeps its captures in the closure, not in its own frame. The closure is a
  // temporary that lives to the end of this statement, and block_on waits for the result within
  // it. The environment is copied at the call, so hooks must be set before it.
  std::string install() {
    return rt_
        .block_on([env = env_]() -> rt::Task<std::string> {
          auto t = install_update(env);
          co_return co_await std::move(t);
        })
        .value();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  rt::Runtime rt_{rt::RuntimeOptions{"updater-test", 1}};
  // For an install started inside the download hook of another one: blocking on rt_ there would
  // wait for the very runtime that is running the hook.
  rt::Runtime other_rt_{rt::RuntimeOptions{"updater-test-2", 1}};
  SigningKey key_;
  ReleaseServer server_;
  fs::path root_ = fs::path(DRAVO_BINARY_DIR) / ("updater-" + new_ulid_string());
  fs::path installed_ = root_ / "lib" / "dravo";
  UpdaterEnv env_;
  // Atomic because a test or a hook sets it while an install may be reading it.
  std::shared_ptr<std::atomic<bool>> meeting_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> capture_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu_;
  std::vector<std::string> events_;
  fs::path restarted_;
};

TEST_F(Install, AVerifiedReleaseReplacesTheInstallationAndRestarts) {
  const std::string tarball = release("2.11.0");
  offer("2.11.0", tarball, "dravo 2.11.0 linux x86_64");
  EXPECT_EQ(install(), "restarted");
  EXPECT_EQ(restarted_, installed_ / "dravo-app");
  EXPECT_NE(read_file(installed_ / "dravo-app").find("dravo-app 2.11.0"), std::string::npos);
  EXPECT_TRUE(fs::exists(installed_ / ".dravo-install"));
  EXPECT_EQ(read_file(installed_ / "llama-runtime" / "README"), "runtime");
  // The state is what a newly started program would find: the notes are to be opened for 2.11.0
  // and the offer is gone.
  const UpdaterState after = load_state(*env_.state_file);
  EXPECT_EQ(after.reopen_whats_new, "2.11.0");
  EXPECT_EQ(after.available_version, std::nullopt);
  const auto ev = events();
  ASSERT_FALSE(ev.empty());
  // The last progress report must show the full size on both sides, so the interface ends at a
  // complete bar.
  const std::string size = std::to_string(fs::file_size(tarball));
  EXPECT_EQ(ev.back(), "update-download-progress {\"downloadedBytes\":" + size + ",\"totalBytes\":" + size + "}");
  // The old tree is swept at the next start.
  EXPECT_EQ(update::sweep_leftovers(installed_), 1u);
}

// Each case breaks one step of the install, and after each the old program, the state and the
// parent folder must look as if nothing had happened.
TEST_F(Install, ABadReleaseLeavesTheInstallationAsItWas) {
  const auto before = read_file(installed_ / "dravo-app");
  SigningKey other;
  ASSERT_TRUE(other.ok());
  const std::string good = release("2.11.0");
  std::string flipped = read_file(good);
  // Flips one bit in the middle: the size stays the same and just the signature can tell.
  flipped[flipped.size() / 2] ^= 1;
  struct Case {
    std::function<void()> offer;
    std::string answer;
  };
  // The first three cases stop at the signature, before anything is unpacked. The last two are
  // properly signed and fail on the staged program, one missing and one reporting 2.12.0, so there
  // an unpacked tree has to be removed again.
  const Case cases[] = {
      {[&] { server_.offer("2.11.0", flipped, key_.sign(good, "dravo 2.11.0 linux x86_64")); },
       "the update's signature does not match the download"},
      {[&] { server_.offer("2.11.0", read_file(good), other.sign(good, "dravo 2.11.0 linux x86_64")); },
       "the update is signed with another key"},
      {[&] { offer("2.11.0", good, "dravo 2.10.9 linux x86_64"); }, "the update's signature names another version"},
      {[&] { offer("2.11.0", release("", false), "dravo 2.11.0 linux x86_64"); },
       "the update's program does not start"},
      {[&] { offer("2.11.0", release("2.12.0"), "dravo 2.11.0 linux x86_64"); },
       "the update's program is not version 2.11.0"},
  };
  for (const auto& c : cases) {
    c.offer();
    const std::string answer = install();
    // Compared by its start, as an answer may carry details after the sentence.
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    EXPECT_EQ(read_file(installed_ / "dravo-app"), before) << c.answer;
    EXPECT_EQ(load_state(*env_.state_file).reopen_whats_new, std::nullopt) << c.answer;
    EXPECT_EQ(update::sweep_leftovers(installed_), 0u) << c.answer;
    EXPECT_TRUE(restarted_.empty());
  }
}

TEST_F(Install, CapturesAndASecondInstallAreRefused) {
  offer("2.11.0", release("2.11.0"), "dravo 2.11.0 linux x86_64");
  capture_->store(true);
  EXPECT_EQ(install(), kCaptureRefusal);
  capture_->store(false);
  meeting_->store(true);
  EXPECT_EQ(install(), kMeetingWaits);
  meeting_->store(false);
  EXPECT_TRUE(events().empty());  // nothing was downloaded

  // A meeting that starts while the archive downloads.
  env_.emit = [this](std::string_view, std::string) { meeting_->store(true); };
  EXPECT_EQ(install(), kMeetingWaits);
  EXPECT_NE(read_file(installed_ / "dravo-app").find("dravo-app 2.10.4"), std::string::npos);
  EXPECT_EQ(update::sweep_leftovers(installed_), 0u);

  // Another install under way (started from the first one's download, on a runtime of
  // its own).
  meeting_->store(false);
  // The outer install holds the slot during its download, so the inner one is refused before it
  // downloads. That also ends the nesting: its copy of the environment carries this same hook,
  // which would otherwise start another install.
  env_.emit = [this](std::string_view, std::string) {
    std::string inner = other_rt_
                            .block_on([env = env_]() -> rt::Task<std::string> {
                              auto t = install_update(env);
                              co_return co_await std::move(t);
                            })
                            .value();
    std::lock_guard lock(mu_);
    events_.push_back(inner);
  };
  (void)install();
  // No earlier step of this test stored an event, so the first entry is the inner install's
  // answer.
  EXPECT_EQ(events().front(), kInstallRunning);
}

TEST_F(Install, AFailedSwapPutsTheOldFolderBack) {
  offer("2.11.0", release("2.11.0"), "dravo 2.11.0 linux x86_64");
  FailSecondRename fsys;
  // A pointer to a local is enough, since install() waits for the end of the update.
  env_.fs = &fsys;
  const std::string answer = install();
  EXPECT_TRUE(answer.starts_with("could not put the update in place")) << answer;
  EXPECT_NE(read_file(installed_ / "dravo-app").find("dravo-app 2.10.4"), std::string::npos);
  // The request to open the notes was written before the swap and has to be withdrawn; the staged
  // tree must be gone as well.
  EXPECT_EQ(load_state(*env_.state_file).reopen_whats_new, std::nullopt);
  EXPECT_EQ(update::sweep_leftovers(installed_), 0u);
}

TEST_F(Install, OnlyAMarkedInstallationUpdatesItself) {
  fs::remove(installed_ / ".dravo-install");
  // No release is offered here, because the refusal comes before the server is asked.
  EXPECT_EQ(install(), "This copy of Dravo was not installed, so it cannot update itself.");
}

TEST_F(Install, CheckNowRecordsPublishesAndAnswers) {
  offer("2.11.0", release("2.11.0"), "dravo 2.11.0 linux x86_64");
  std::optional<std::string> tray;
  // Set before the call below copies the environment; the hook writes to the local by reference,
  // which outlives the blocking call.
  env_.set_tray_label = [&](std::optional<std::string> label) { tray = label; };
  auto reply = rt_.block_on([env = env_]() -> rt::Task<json::Value> {
                    auto t = check_now(env);
                    co_return co_await std::move(t);
                  })
                   .value();
  EXPECT_EQ(*reply.find("outcome")->find("status")->as_string(), "available");
  EXPECT_EQ(*reply.find("availableLabel")->as_string(), "2.11");
  EXPECT_EQ(tray, "2.11");
  EXPECT_EQ(load_state(*env_.state_file).available_version, "2.11.0");
  ASSERT_FALSE(events().empty());
  // The time is the fixed one of the now hook, so the event was built after the check had been
  // recorded.
  EXPECT_TRUE(events().back().starts_with("updater-status-changed {\"lastCheckUnixSecs\":1700000000"));
}

TEST_F(Install, WithoutAnUpdateAddressNothingIsAskedOrRecorded) {
  // An empty base stands for a build without an update address. The reply still says failed, but
  // this failure must not show up as a last check or an error in the state, and no event may go
  // out.
  env_.base.clear();
  const size_t before = events().size();
  auto reply = rt_.block_on([env = env_]() -> rt::Task<json::Value> {
                    auto t = check_now(env);
                    co_return co_await std::move(t);
                  })
                   .value();
  EXPECT_EQ(*reply.find("outcome")->find("status")->as_string(), "failed");
  const UpdaterState after = load_state(*env_.state_file);
  EXPECT_EQ(after.last_check_unix_secs, std::nullopt);
  EXPECT_EQ(after.last_check_error, std::nullopt);
  EXPECT_EQ(events().size(), before);
  // The status tells this case apart from a build that has not checked yet: both have no last
  // check, but here checksForUpdates is false.
  const json::Value status = current_status(env_);
  EXPECT_FALSE(*status.find("checksForUpdates")->as_bool());
  EXPECT_TRUE(status.find("lastCheckUnixSecs")->is_null());
}

}  // namespace
}  // namespace dravo::app::updater
