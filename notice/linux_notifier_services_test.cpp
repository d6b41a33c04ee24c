// Runs against the dunst notification server that scripts/with-services activates on
// its private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/log_capture.h"
#include "core/base/ulid.h"
#include "notice/linux_notifier.h"
#include "notice/private_bus_test_support.h"
#include "notice/recording_server_test_support.h"

namespace dravo::notice {
namespace {

using namespace std::chrono_literals;

// Runs a shell command and returns what it printed to standard output. A pipe that can't be opened
// and a command that prints nothing both give an empty string, and the exit status is dropped, so
// callers judge by the text alone.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf{};
  // The byte count from fread decides how much is appended, so the buffer needs no terminator:
  // 5000 bytes of output arrive as 4096 and then 904.
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

// The notices dunst moved to its history (every displayed one after close-all).
std::string closed_history() {
  // Closing comes first because a notice still on screen is not in the history yet. It also clears
  // the screen, so a test takes its on-screen counts before calling this.
  run("dunstctl close-all");
  return run("dunstctl history");
}

// The pages that clicks opened. The click handler pushes from the notifier's signal thread while
// the test thread waits and reads, hence the mutex around each access.
struct Clicks {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint8_t> pages;
  void push(uint8_t page) {
    std::lock_guard lock(mu);
    pages.push_back(page);
    cv.notify_all();
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    // The predicate is checked under the lock before sleeping, so a click that came before the
    // wait counts as well. False means that fewer than `n` had arrived after 5 s.
    return cv.wait_for(lock, 5s, [&] { return pages.size() >= n; });
  }
  std::vector<uint8_t> get() {
    std::lock_guard lock(mu);
    return pages;
  }
};

// Tests against one dunst server that outlives each of them, so banners carry over from test to
// test unless they are closed.
class NotificationServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so dunstctl is
    // not called without the services.
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    // Called for its side effect: banners left by an earlier test would upset the on-screen
    // counts. Their entries stay in the history.
    closed_history();
  }
  // Declared before `notifier_`, whose initializer copies this pointer into the click handler.
  // Building the notifier doesn't touch the bus: its constructor stores the handler and options,
  // and the first call connects.
  std::shared_ptr<Clicks> clicks_ = std::make_shared<Clicks>();
  LinuxNotifier notifier_{[c = clicks_](uint8_t page) { c->push(page); }};
};

TEST_F(NotificationServer, ANoticeIsShownWithItsTitleAndBody) {
  // The ULID makes the title unique, so a match in the history can't come from another test's
  // notice.
  const std::string title = "Dravo: test " + new_ulid_string();
  ASSERT_TRUE(notifier_.show({title, "Your dictation is on the clipboard & ready.", std::nullopt}));
  const std::string history = closed_history();
  EXPECT_NE(history.find(title), std::string::npos) << history;
  // The searched text stops before the ampersand, which a server that reads body markup receives
  // as "&amp;".
  EXPECT_NE(history.find("Your dictation is on the clipboard"), std::string::npos) << history;
}

TEST_F(NotificationServer, AClickOpensTheTargetPageAndForgedClicksAreIgnored) {
  // Has to be in place before the forged signals go out, since their warning is what the test
  // waits for.
  log::ScopedCapture logs(log::Level::Warn);
  ASSERT_TRUE(notifier_.show({"Dravo: meeting in progress", "Dictation is paused.", uint8_t{4}}));

  // Another connection claims clicks on every recent notice id: never believed.
  GError* error = nullptr;
  // GLib's shared session connection, not the private one the notifier opens for itself. Its
  // unique name differs from that of the server that answered Notify, and this is what the owner
  // check compares.
  GDBusConnection* forger = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(forger, nullptr) << (error ? error->message : "");
  // The forger tries ids 0 to 255 instead of learning the real one. The notice's id must lie in
  // that range: for an unknown id `on_action` returns without a warning.
  for (guint32 id = 0; id < 256; ++id)
    g_dbus_connection_emit_signal(forger, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
  // Emitting only queues the signals; the flush sends them to the bus before the wait starts.
  g_dbus_connection_flush_sync(forger, nullptr, nullptr);
  // Waiting for the warning proves that a forged click reached the notifier and was turned away.
  // Without it, the empty page list could just mean that no signal had arrived yet.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!logs->contains_message("ignored a notice click signal from a sender that does not own the notice") &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(logs->contains_message("ignored a notice click signal from a sender that does not own the notice"));
  EXPECT_TRUE(clicks_->get().empty());

  // The refused signals returned before the click was taken out of its entry, so the real click
  // from dunst still finds it.
  run("dunstctl action 0");
  ASSERT_TRUE(clicks_->wait_for(1));
  EXPECT_EQ(clicks_->get(), std::vector<uint8_t>{4});
}

// Quick repeats of one notice (presses while a dictation finishes) leave one banner;
// another identifier is a notice of its own.
TEST_F(NotificationServer, ANoticeReplacesTheOneShownWithItsIdentifier) {
  // `show` returns after the server's answer is stored, so each round finds the id of the round
  // before: the first sends replaces_id 0, the other 49 the id they got back.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(
        notifier_.show({"Dravo: couldn't start yet", "Dravo was still finishing the last dictation, so try again.",
                        std::nullopt, "previous-dictation-finishing"}));
  // Waiting notices count too, because dunst may queue a banner instead of displaying it, and an
  // unwanted extra one could hide there.
  auto on_screen = [] { return std::stoi(run("dunstctl count displayed")) + std::stoi(run("dunstctl count waiting")); };
  EXPECT_EQ(on_screen(), 1);
  ASSERT_TRUE(notifier_.show({"Dravo: copied to clipboard", "Paste it yourself.", uint8_t{9}, "injection-outcome"}));
  EXPECT_EQ(on_screen(), 2);
  // The replacing notice takes over the click of the one it replaced.
  ASSERT_TRUE(notifier_.show({"Dravo: delivery failed", "It's in your history.", uint8_t{1}, "injection-outcome"}));
  EXPECT_EQ(on_screen(), 2);
  const std::string history = closed_history();
  // A replaced notice is overwritten, not closed, so its title must not turn up in the history.
  EXPECT_EQ(history.find("Dravo: copied to clipboard"), std::string::npos) << history;
  size_t repeats = 0;
  // Stepping one past the start of a match keeps find from returning it again: after a hit at 120
  // the search resumes at 121.
  for (size_t at = 0; (at = history.find("Dravo: couldn't start yet", at)) != std::string::npos; ++at) ++repeats;
  EXPECT_EQ(repeats, 1u) << history;
}

// Only what the body markup reads is escaped: an apostrophe reaches the screen as one.
TEST_F(NotificationServer, ABodyReachesTheScreenAsWritten) {
  const std::string body = "The computer's microphone & <speakers> \"work\".";
  ASSERT_TRUE(notifier_.show({"Dravo: test " + new_ulid_string(), body, std::nullopt}));
  const std::string history = closed_history();
  // The body as the server received it: markup characters escaped, the apostrophe as is.
  EXPECT_NE(history.find("The computer's microphone &amp; &lt;speakers&gt;"), std::string::npos) << history;
  // The named and the numeric entity are both ruled out, as escapers use either for an apostrophe.
  EXPECT_EQ(history.find("computer&apos;s"), std::string::npos) << history;
  EXPECT_EQ(history.find("computer&#39;s"), std::string::npos) << history;
}

// A notice shown by another connection (as an earlier run of the app was) is withdrawn by
// its id; an id the server does not know is no error.
TEST_F(NotificationServer, AWithdrawnNoticeLeavesTheScreen) {
  GError* error = nullptr;
  // Sent over another connection, the notice has no entry in the notifier's own maps, so
  // `withdraw` has nothing but the id to go by.
  GDBusConnection* other = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(other, nullptr);
  // The arguments follow Notify's signature: 0 replaces nothing, the two null pointers stand for
  // an empty action list and an empty hint map, and -1 leaves the expiry to the server.
  GVariant* reply =
      g_dbus_connection_call_sync(other, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "Notify",
                                  g_variant_new("(susssasa{sv}i)", "Dravo", 0u, "", "Dravo: update ready",
                                                "Restart to update.", nullptr, nullptr, -1),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  auto displayed = [] { return run("dunstctl count displayed"); };
  // The answer to Notify may come before the banner is drawn, so the count is polled. dunstctl
  // ends its output with a newline, which the comparison includes.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (displayed() != "1\n" && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(displayed(), "1\n");

  ASSERT_TRUE(notifier_.withdraw(id));
  EXPECT_EQ(displayed(), "0\n");
  // No notice has this id. The close must still succeed, and the notifier then finds nothing of
  // its own to forget.
  EXPECT_TRUE(notifier_.withdraw(id + 1000));
  g_object_unref(other);
}

// A notice's own callback runs on a click on the banner; its picture copy goes with the
// banner.
TEST_F(NotificationServer, AClickRunsTheNoticesOwnCallbackAndAClosedNoticeTakesItsPictureAlong) {
  const auto dir = std::filesystem::path(DRAVO_BINARY_DIR) / ("notice-pictures-" + new_ulid_string());
  // Creates the parent folder along with "in". "out" is left to the notifier, whose mkdir makes a
  // single level and so needs the parent to exist.
  std::filesystem::create_directories(dir / "in");
  std::filesystem::copy_file(DRAVO_SOURCE_DIR "/app/tray/tray_icon.png", dir / "in" / "thumb.png");
  LinuxNotifier notifier({}, LinuxNotifierOptions{{}, std::chrono::milliseconds(5000), dir / "out"});
  // Atomic because the callback runs on the notifier's signal thread, and shared because the
  // request and the notifier each hold a copy of the callback.
  auto runs = std::make_shared<std::atomic<int>>(0);
  NoticeRequest request{"Dravo: standup in 5 minutes", "Join from here.", std::nullopt, "dravo-calendar"};
  request.action = "Join";
  request.thumbnail = dir / "in" / "thumb.png";
  request.on_click = [runs] { runs->fetch_add(1); };
  auto id = notifier.show(request);
  ASSERT_TRUE(id) << id.error().message;
  // Id 0 means "replaces nothing" in a Notify call, so a shown notice can't have it.
  EXPECT_GT(*id, 0u);
  // The copy is made before Notify is sent, so it is there as soon as `show` returns.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 1);

  run("dunstctl action 0");
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (runs->load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runs->load(), 1);
  run("dunstctl close-all");
  // A default-constructed iterator is the end, so the inequality means the folder still holds
  // something. The iterator is rebuilt on each pass to read the folder afresh.
  while (std::filesystem::directory_iterator(dir / "out") != std::filesystem::directory_iterator() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 0);
  EXPECT_EQ(runs->load(), 1);
  std::filesystem::remove_all(dir);
}

// Tests on a private bus with a recording server in place of dunst: what the notifier sent can be
// checked field by field, and server signals are emitted when a test wants them.
class OwnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must hold before a test goes on: given an empty address, the notifier would fall back to the
    // login's session bus.
    ASSERT_FALSE(bus_.address().empty());
    ASSERT_TRUE(server_.up());
    std::filesystem::create_directories(dir_ / "in");
    // Only the extension is judged and the bytes are copied unread, so any text will do as a
    // picture.
    std::ofstream(dir_ / "in" / "notice-thumb.png") << "picture bytes";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  size_t copies() const {
    // The folder appears with the first copied picture, and iterating over a missing one would
    // throw.
    if (!std::filesystem::exists(dir_ / "out")) return 0;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_ / "out"), {}));
  }
  // Waits up to 5 s for `done`.
  template <typename F>
  static bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // Asked once more after the loop, so a condition that came true during the last sleep still
    // counts.
    return done();
  }

  // The order of these members matters: the server and the notifier take the bus address when
  // built, and destruction in reverse disconnects them before the bus goes.
  testing::PrivateBus bus_;
  testing::RecordingServer server_{bus_.address()};
  std::filesystem::path dir_ = std::filesystem::path(DRAVO_BINARY_DIR) / ("notice-own-" + new_ulid_string());
  std::shared_ptr<Clicks> pages_ = std::make_shared<Clicks>();
  LinuxNotifier notifier_{[p = pages_](uint8_t page) { p->push(page); },
                          LinuxNotifierOptions{bus_.address(), std::chrono::milliseconds(5000), dir_ / "out"}};
};

TEST_F(OwnServer, ARequestCarriesItsActionsThreadAndAPrivatePictureCopy) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  NoticeRequest request{"Dravo: standup", "Starts in 5 minutes.", std::nullopt, "dravo-calendar"};
  request.action = "Join";
  request.thumbnail = dir_ / "in" / "notice-thumb.png";
  request.thread_id = "calendar-01";
  request.on_click = [runs] { runs->fetch_add(1); };
  auto first = notifier_.show(request);
  ASSERT_TRUE(first) << first.error().message;

  auto got = server_.notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].replaces_id, 0u);
  EXPECT_EQ(got[0].app_icon, "dravo");
  // A flat list of key and label pairs: "default"/"Open" because the notice has a callback,
  // "open"/"Join" from its action label.
  EXPECT_EQ(got[0].actions, (std::vector<std::string>{"default", "Open", "open", "Join"}));
  EXPECT_EQ(got[0].hints["x-dravo-thread-id"], "calendar-01");
  EXPECT_EQ(got[0].hints["desktop-entry"], "dravo");
  EXPECT_EQ(got[0].expire_timeout, -1);  // the server's own time
  const std::string uri = got[0].hints["image-path"];
  const std::string prefix = "file://" + (dir_ / "out").string() + "/dravo-notice-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(uri.starts_with(prefix) && uri.ends_with(".png")) << uri;
  const std::filesystem::path copy = uri.substr(7);
  struct stat st {};
  // lstat doesn't follow links, so a link in place of the copy would fail the regular-file check.
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir_ / "out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "in" / "notice-thumb.png"));  // never handed over itself

  // The same identifier replaces the notice: its id goes as replaces_id, and the old
  // picture copy is no longer needed.
  auto second = notifier_.show(request);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  got = server_.notices();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].replaces_id, *first);
  // No wait is needed: `show` removes the replaced copy before it returns. The new copy has a
  // higher number in its name, so the two never share a file.
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(copies(), 1u);

  // The button and the banner run the callback once between them; the close drops the
  // picture.
  server_.emit_action(*first, "open");
  ASSERT_TRUE(eventually([&] { return runs->load() == 1; }));
  // The first click took the callback out of the entry, so this one finds none. Signals are
  // handled in order on one thread: once the close has removed the picture, this click has been
  // handled too, and the run count is final.
  server_.emit_action(*first, "default");
  server_.emit_closed(*first);
  ASSERT_TRUE(eventually([&] { return copies() == 0; }));
  EXPECT_EQ(runs->load(), 1);

  // Closed, the identifier starts a new notice.
  ASSERT_TRUE(notifier_.show(request));
  // `forget` deletes the picture and the identifier's entry under one lock, which `show` also
  // takes before looking the identifier up. Seeing the picture gone is therefore enough to expect
  // 0 here.
  EXPECT_EQ(server_.notices().back().replaces_id, 0u);

  // One that waits for an answer asks the server never to close it itself.
  request.stays_until_answered = true;
  ASSERT_TRUE(notifier_.show(request));
  EXPECT_EQ(server_.notices().back().expire_timeout, 0);
}

TEST_F(OwnServer, APageNoticeOpensItsPageAndAPlainOneHasNoActions) {
  auto page_notice = show_plain(notifier_, "Dravo: recording started", "Open the recorder.", uint8_t{4});
  ASSERT_TRUE(page_notice);
  ASSERT_TRUE(show_plain(notifier_, "Dravo: copied", "Paste it yourself.", std::nullopt));
  auto got = server_.notices();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(got[0].hints["x-dravo-thread-id"], "dravo-delivery");
  EXPECT_TRUE(got[1].actions.empty());
  EXPECT_EQ(got[1].replaces_id, *page_notice);  // one "dravo-delivery" banner at a time
  EXPECT_EQ(got[1].hints.count("image-path"), 0u);
  // The replacing notice has no click: the old page is not opened.
  server_.emit_action(*page_notice, "default");
  ASSERT_TRUE(show_plain(notifier_, "Dravo: recording started", "Open the recorder.", uint8_t{4}));
  server_.emit_action(*page_notice, "default");
  ASSERT_TRUE(pages_->wait_for(1));
  // A second 4 would mean that the click on the plain notice had still opened the old page.
  EXPECT_EQ(pages_->get(), std::vector<uint8_t>{4});
}

TEST_F(OwnServer, AWithdrawnNoticeDropsItsCallbackAndPicture) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  NoticeRequest request{"Dravo: update ready", "Click to see what's new.", std::nullopt, "dravo-update"};
  request.thumbnail = dir_ / "in" / "notice-thumb.png";
  request.on_click = [runs] { runs->fetch_add(1); };
  auto id = notifier_.show(request);
  ASSERT_TRUE(id);
  EXPECT_EQ(copies(), 1u);
  ASSERT_TRUE(notifier_.withdraw(*id));
  ASSERT_TRUE(server_.wait_for_closes(1));
  // Checked without polling, because `withdraw` forgets the notice itself and doesn't wait for the
  // server's closed signal.
  EXPECT_EQ(copies(), 0u);
  server_.emit_action(*id, "default");
  // A later notice's click proves the signal thread has seen the first one.
  auto later = notifier_.show({"Dravo: later", "body", uint8_t{2}});
  ASSERT_TRUE(later);
  server_.emit_action(*later, "default");
  ASSERT_TRUE(pages_->wait_for(1));
  EXPECT_EQ(runs->load(), 0);
}

// A picture that cannot be copied safely leaves the notice without one.
TEST_F(OwnServer, APictureWithoutAnExtensionOrSafeFolderIsLeftOut) {
  std::ofstream(dir_ / "in" / "README") << "x";
  // Here the only dot is the name's first character, so ".png" counts as a name without an
  // extension.
  std::ofstream(dir_ / "in" / ".png") << "x";
  std::filesystem::create_directories(dir_ / "elsewhere");
  std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "linked");
  struct Case {
    std::filesystem::path thumbnail;
    std::filesystem::path folder;
  };
  // The first two thumbnails have no usable extension and the third can't be opened. The last is a
  // good picture, but its folder is a link: mkdir reports that it exists, and the open with
  // O_NOFOLLOW then fails.
  const Case cases[] = {{dir_ / "in" / "README", dir_ / "out"},
                        {dir_ / "in" / ".png", dir_ / "out"},
                        {dir_ / "in" / "missing.png", dir_ / "out"},
                        {dir_ / "in" / "notice-thumb.png", dir_ / "linked"}};
  for (const auto& c : cases) {
    LinuxNotifier notifier({}, LinuxNotifierOptions{bus_.address(), std::chrono::milliseconds(5000), c.folder});
    NoticeRequest request{"Dravo: test", "body", std::nullopt};
    request.thumbnail = c.thumbnail;
    // A picture that can't be used must not cost the notice itself.
    ASSERT_TRUE(notifier.show(request)) << c.thumbnail;
    EXPECT_EQ(server_.notices().back().hints.count("image-path"), 0u) << c.thumbnail;
  }
  EXPECT_EQ(copies(), 0u);
  // Nothing may have been written through the link either.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "elsewhere"));
}

TEST(NoNotificationServer, ShowingFailsWithAClearError) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  LinuxNotifier notifier({}, LinuxNotifierOptions{bus.address()});
  // The capability query fails first, which merely counts as "no markup"; the error reported here
  // comes from the Notify call after it.
  auto shown = notifier.show({"Dravo: test", "body", uint8_t{1}});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().kind, NoticeError::Kind::NoServer);
  // Only the start is compared, as the rest is the bus's own wording.
  EXPECT_TRUE(shown.error().message.starts_with(
      "no notification server is running (org.freedesktop.DBus.Error.ServiceUnknown: "))
      << shown.error().message;
}

// Each way a desktop may not show a notice, on a bus of its own with the stand-in
// server: the permission the sender reads and what `show` reports.
TEST(NoticePermissionPaths, EachIsReadAndReportedAsTheDesktopAnswers) {
  using Refusal = testing::RecordingServer::Refusal;
  using Answers = testing::RecordingServer::Answers;
  struct Case {
    const char* what;
    bool server;
    std::optional<Refusal> refusal;
    Answers answers;
    NoticePermission permission;
    std::optional<NoticeError::Kind> kind;  // none: shown
    std::string message{};                  // the start of the report
  };
  // Only AccessDenied reads as Denied. Any other error, a missing server and silence all read as
  // Unreadable, and the kind that `show` reports tells them apart further.
  const Case cases[] = {
      {"a server that answers", true, std::nullopt, Answers::Always, NoticePermission::Allowed, std::nullopt},
      {"no server", false, std::nullopt, Answers::Always, NoticePermission::Unreadable, NoticeError::Kind::NoServer,
       "no notification server is running (org.freedesktop.DBus.Error.ServiceUnknown: "},
      {"notices denied to this program", true,
       Refusal{"org.freedesktop.DBus.Error.AccessDenied", "notices from dravo are off"}, Answers::Always,
       NoticePermission::Denied, NoticeError::Kind::NotAllowed,
       "notifications are not allowed for this app (org.freedesktop.DBus.Error.AccessDenied: notices from dravo are "
       "off)"},
      {"another refusal", true, Refusal{"org.example.Error.Full", "too many notices"}, Answers::Always,
       NoticePermission::Unreadable, NoticeError::Kind::Refused,
       "the notification server refused the notice (org.example.Error.Full: too many notices)"},
      {"a server that never answers", true, std::nullopt, Answers::Never, NoticePermission::Unreadable,
       NoticeError::Kind::Refused, "the notification server did not answer within 300 ms"},
  };
  for (const auto& c : cases) {
    testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // Empty in the case without a server. Declared after the bus, so it is destroyed before it.
    std::optional<testing::RecordingServer> server;
    if (c.server) {
      server.emplace(bus.address(), c.refusal, c.answers);
      ASSERT_TRUE(server->up()) << c.what;
    }
    // The short timeout keeps the silent server's case quick, since each unanswered call waits it
    // out in full. The 300 also appears in that case's expected message.
    LinuxNotifier notifier({}, LinuxNotifierOptions{bus.address(), std::chrono::milliseconds(300)});
    EXPECT_EQ(notifier.permission(), c.permission) << c.what;
    auto shown = notifier.show({"Dravo 2.11 is ready", "Click to see what's new.", uint8_t{13}});
    if (!c.kind) {
      // The streamed text is evaluated only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(shown) << c.what << ": " << shown.error().message;
      ASSERT_EQ(server->notices().size(), 1u);
      EXPECT_EQ(server->notices()[0].title, "Dravo 2.11 is ready");
      continue;
    }
    ASSERT_FALSE(shown) << c.what;
    EXPECT_EQ(shown.error().kind, *c.kind) << c.what;
    EXPECT_TRUE(shown.error().message.starts_with(c.message)) << c.what << ": " << shown.error().message;
    if (server) {
      EXPECT_TRUE(server->notices().empty()) << c.what;  // nothing reached the screen
    }
  }
}

}  // namespace
}  // namespace dravo::notice
