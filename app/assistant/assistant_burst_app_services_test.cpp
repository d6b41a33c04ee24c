// A burst of pipelined requests written in one write straight to a running dravo-app's
// assistant socket while a meeting records: every request is answered once, the
// application stays up, and the meeting goes on, hears the speech that follows and is
// saved whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.h"
#include "core/config/config_file.h"
#include "relay/endpoint.h"
#include "relay/relay_test_support.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app::assistant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::file_text;
using app::testing::wait_for;

TEST(AssistantBurstApp, AHundredThousandRequestsToTheSocketAreAnsweredWhileAMeetingRecords) {
  if (!app::testing::services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  constexpr int kBurst = 100'000;
  app::testing::MeetingRun run;
  {
    // Loads and saves through the configuration code so that the other settings the run prepared
    // are kept. It must happen before the launch for the application to start with access on.
    auto loaded = dravo::config::load_or_default(run.data / "config.json");
    loaded.config.meeting_assistant_access = dravo::config::MeetingAssistantAccess::ReadOnly;
    ASSERT_TRUE(dravo::config::save(run.data / "config.json", loaded.config, loaded.newer_config));
  }
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  ASSERT_TRUE(wait_for(10s, [&] { return !run.logged("meeting shortcut is not registered"); }));
  // The same chord starts the meeting here and stops it near the end, so an extra press would turn
  // the two around.
  run.press_chord();
  ASSERT_TRUE(wait_for(20s, [&] { return run.logged("meeting started"); })) << file_text(run.log);
  const fs::path at = run.root / "home" / ".local" / "share" / "dravo" / relay::endpoint::kSocketName;
  ASSERT_TRUE(wait_for(30s, [&] { return fs::is_socket(fs::symlink_status(at)); })) << file_text(run.log);

  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the structure was zeroed, so the path
  // always ends in a null byte.
  std::strncpy(a.sun_path, at.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string burst =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n";
  // The pings take ids 1 to 100000 and the handshake has id 0, which makes 100001 answers to
  // expect.
  for (int id = 1; id <= kBurst; ++id)
    burst += fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})"
                         "\n",
                         id);
  // Sends from its own thread because a blocking send waits once the socket's buffers are full. If
  // this thread sent everything before reading, both ends could wait for each other. MSG_NOSIGNAL
  // turns a closed peer into an error instead of a signal that would end the test process.
  std::thread writer([&] { (void)!::send(sock, burst.data(), burst.size(), MSG_NOSIGNAL); });
  relay::testing::BlockingLines lines(sock);
  // Indexed by request id, so answers may come in any order while each is still counted once.
  std::vector<bool> answered(kBurst + 1, false);
  int count = 0;
  for (; count <= kBurst; ++count) {
    auto v = json::parse(lines.next());
    const json::Value* id = v ? v->find("id") : nullptr;
    // The order of the checks matters: the id must exist, be an unsigned number and be at most
    // 100000 before it is used as an index. A second answer with id 7 finds its flag already set
    // and fails, as does an error answer.
    if (!id || !id->as_u64() || *id->as_u64() > kBurst || answered[*id->as_u64()] || v->find("error")) {
      ADD_FAILURE() << "answer " << count << " is " << (v ? json::to_string(*v) : "missing");
      break;
    }
    answered[*id->as_u64()] = true;
  }
  EXPECT_EQ(count, kBurst + 1);
  writer.join();
  ::close(sock);
  // With WNOHANG a result of 0 means the child is still running; an ended child would give its
  // pid.
  ASSERT_EQ(::waitpid(run.pid, nullptr, WNOHANG), 0) << "dravo-app ended: " << file_text(run.log);

  // The meeting still records: it hears what is said after the burst.
  run.speak_on_both_tracks();
  run.press_chord();
  ASSERT_TRUE(wait_for(30s, [&] { return run.logged("meeting stop requested"); })) << file_text(run.log);
  // Either message will do, because the test is about the recording and not about whether notes
  // can be made.
  ASSERT_TRUE(wait_for(60s, [&] {
    return run.logged("meeting notes pass started") || run.logged("the meeting notes pass was not started");
  })) << file_text(run.log);
  // The application is stopped before its store is read, so the rows are what it left on disk.
  run.stop();
  const auto rows = run.meetings();
  ASSERT_EQ(rows.size(), 1u) << file_text(run.log);
  EXPECT_EQ(rows[0].state.kind, dravo::meeting::MeetingState::Kind::Complete) << file_text(run.log);
  EXPECT_GT(run.lines_of(rows[0].id), 0u) << file_text(run.log);
}

}  // namespace
}  // namespace dravo::app::assistant
