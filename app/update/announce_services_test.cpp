// The update announcement over the real notice sender, on a private bus with the stand-in
// notification server: what reaches the screen and what is recorded when notices are
// allowed, denied to this program, not served at all, or never answered.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/update/announce.h"
#include "core/base/log_capture.h"
#include "core/base/ulid.h"
#include "notice/linux_notifier.h"
#include "notice/private_bus_test_support.h"
#include "notice/recording_server_test_support.h"

namespace dravo::app::updater {
namespace {

// This one instant is both the last check time and the updater's clock, so the recorded notice
// time can be compared exactly.
constexpr uint64_t kNow = 1'700'000'000;

// A case has its own bus, server and state file, so a notice or record left by one case cannot
// satisfy the checks of the next.
TEST(AnnounceOverTheBus, EachPermissionPathShowsOrSettlesAsItShould) {
  using Refusal = notice::testing::RecordingServer::Refusal;
  using Answers = notice::testing::RecordingServer::Answers;
  struct Case {
    const char* what;
    bool server;
    // With no refusal the server takes the notice. The value is unused when `server` is false,
    // because no server is built then.
    std::optional<Refusal> refusal;
    Answers answers;
    bool shown;
    // Not compared when `line` is empty, as in the denied case.
    log::Level level;  // of the line that says what happened
    std::string line;  // empty: nothing is said
  };
  const Case cases[] = {
      {"allowed", true, std::nullopt, Answers::Always, true, log::Level::Info, "announced an update"},
      {"denied", true, Refusal{"org.freedesktop.DBus.Error.AccessDenied", "notices from dravo are off"},
       Answers::Always, false, log::Level::Debug, ""},
      {"no notification server", false, std::nullopt, Answers::Always, false, log::Level::Debug,
       "no update notice: not allowed or not supported here"},
      {"not answered", true, std::nullopt, Answers::Never, false, log::Level::Warn,
       "the update notice could not be shown"},
  };
  const std::filesystem::path dir = std::filesystem::path(DRAVO_BINARY_DIR) / ("announce-bus-" + new_ulid_string());
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    notice::testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // Left empty, nothing on the private bus serves notifications, which is the "no notification
    // server" case.
    std::optional<notice::testing::RecordingServer> server;
    if (c.server) {
      server.emplace(bus.address(), c.refusal, c.answers);
      ASSERT_TRUE(server->up()) << c.what;
    }
    const auto file = dir / (std::string("state-") + new_ulid_string() + ".json");
    UpdaterState waiting;
    waiting.last_check_unix_secs = kNow;
    waiting.available_version = "2.11.0";
    waiting.available_notes = R"({"version":"2.11.0","headline":"h","features":[{"title":"t","body":"b"}]})";
    save_state(file, waiting);
    AnnounceEnv env;
    env.updater.state_file = file;
    env.updater.running = "2.10.4";
    env.updater.now = [] { return kNow; };
    // The notifier gets the private bus address, so the desktop's own session is not touched. The
    // 300 ms limit keeps the unanswered case short.
    env.notifier = std::make_shared<notice::LinuxNotifier>(
        notice::ClickHandler{}, notice::LinuxNotifierOptions{bus.address(), std::chrono::milliseconds(300)});
    env.on_click = [] {};

    // The capture must begin before announce() runs, and at Debug, because the line expected
    // without a server is logged at that level.
    log::ScopedCapture logs(log::Level::Debug);
    announce(env);
    if (server) {
      const auto notices = server->notices();
      ASSERT_EQ(notices.size(), c.shown ? 1u : 0u) << c.what;
      if (c.shown) {
        EXPECT_EQ(notices[0].title, "Dravo 2.11 is ready");
        EXPECT_EQ(notices[0].body, "Click to see what's new.");
        // The notification protocol sends actions as one flat list of key and label pairs:
        // "default" with "Open", then "open" with "See what's new".
        EXPECT_EQ(notices[0].actions, (std::vector<std::string>{"default", "Open", "open", "See what's new"}));
      }
    }
    // Every path settles these notes: the quiet period starts, nothing is retried.
    const UpdaterState after = load_state(file);
    EXPECT_EQ(after.notified_version, "2.11.0") << c.what;
    EXPECT_EQ(after.notified_at_unix_secs, kNow) << c.what;
    if (!c.line.empty()) {
      const auto said = logs->events_with(c.line);
      // Exactly one line is wanted, so a path that logs its outcome twice fails too.
      ASSERT_EQ(said.size(), 1u) << c.what << ": no \"" << c.line << "\"";
      EXPECT_EQ(said[0].level, c.level) << c.what;
      EXPECT_EQ(said[0].target, kLogTarget) << c.what;
    } else {
      // A denied notice has no expected line, but it must not be logged as a success.
      EXPECT_TRUE(logs->events_with("announced an update").empty()) << c.what;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dravo::app::updater
