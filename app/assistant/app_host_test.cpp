/*
 * Runs the real start-up step against a fake shell and a private HOME, then plays the relay by
 * hand over the Unix socket. The test follows one connection from listening, through an unnamed
 * and a named client, to access switched off, and compares both the polled facts and the recorded
 * events with exact JSON. Because the service works on other threads, each stage is polled for
 * before the next one begins.
 */
#include "app/assistant/app_host.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <thread>

#include "app/assistant/assistant_test_support.h"
#include "app/base/application.h"
#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/shell/fake_shell.h"
#include "app/state/test_app_state.h"
#include "relay/relay_test_support.h"

namespace dravo::app::assistant {
namespace {

namespace fs = std::filesystem;

// Points HOME at another folder for one scope. The environment belongs to the whole process, so
// the scope must cover everything that resolves a path under HOME.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& home) {
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  // Empty when HOME was not set at all, which lets the destructor unset it again instead of
  // leaving it as an empty string.
  std::optional<std::string> old_;
};

// The start-up step over a settings file with access on: a relay's connection that
// says it is Claude Code shows as such both in the `assistant_connections` answer and
// in the "assistant-connections" events sent to the interface.
TEST(StartAssistant, TheInterfaceIsToldWhichClientConnected) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "data");
  std::ofstream(dir.path() / "data" / "config.json")
      << R"({"version": 28, "cleanup_mode": "off", "meeting_assistant_access": "read_only"})";
  // Must come before start_assistant: no endpoint folder is passed, so the socket's place is
  // worked out from HOME.
  ScopedHome home(dir.path() / "home");
  const fs::path sock = dir.path() / "home" / ".local" / "share" / "dravo" / "assistant.sock";

  // Declared before the application so that it is destroyed after it; the event sender holds a
  // plain pointer to this shell.
  shell::FakeShell shell;
  Application app;
  app.shell = &shell;
  auto state = init_test_app_state(dir.path());
  ASSERT_TRUE(state) << state.error();
  app.state = std::shared_ptr<AppState>(std::move(*state));
  start_assistant(app);
  // The socket is opened on the blocking pool, so the lookup works at once, but the listening
  // state has to be waited for before connecting.
  auto connection = app.managed_states->get<commands::AssistantConnection>();
  ASSERT_TRUE(connection);
  while (connection->connections_json() != R"({"listener":{"state":"listening"},"rows":[]})") std::this_thread::yield();
  ASSERT_TRUE(fs::is_socket(fs::symlink_status(sock)));

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, sock.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  const std::string init =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"claude-code","version":"2.1.0"}}})"
      "\n";
  // The trailing newline ends the message; the service reads one JSON request per line.
  ASSERT_EQ(::write(fd, init.data(), init.size()), ssize_t(init.size()));
  relay::testing::BlockingLines lines(fd);
  EXPECT_NE(lines.next().find("\"protocolVersion\":\"2025-11-25\""), std::string::npos);

  const std::string named =
      R"({"listener":{"state":"listening"},"rows":[{"client":"claude_code","name":"Claude Code","lastReadUnixMs":null}]})";
  while (connection->connections_json() != named) std::this_thread::yield();
  ASSERT_TRUE(connection->apply(config::MeetingAssistantAccess::Off));
  // Switching access off also closes connections already open: the reader gets an empty line at
  // the end of the stream.
  EXPECT_EQ(lines.next(), "");
  ::close(fd);
  const std::string off = R"({"listener":{"state":"off"},"rows":[]})";
  while (fs::exists(fs::symlink_status(sock)) || connection->connections_json() != off) std::this_thread::yield();

  // The registry tells the shell under its lock, so every event is in by now: the
  // unrecognised row first, then Claude Code, and the closing facts last.
  std::vector<std::string> sent;
  for (const auto& [event, payload] : shell.events)
    if (event == "assistant-connections") sent.push_back(payload);
  // Gives the position of the first equal payload, or the size of the list when there is none.
  // That is why both positions are checked against the size before they are compared; a missing
  // payload would otherwise count as a late one.
  const auto at = [&](const std::string& p) { return std::find(sent.begin(), sent.end(), p) - sent.begin(); };
  const std::string unnamed =
      R"({"listener":{"state":"listening"},"rows":[{"client":null,"name":"An assistant","lastReadUnixMs":null}]})";
  ASSERT_LT(at(unnamed), ssize_t(sent.size()));
  ASSERT_LT(at(named), ssize_t(sent.size()));
  EXPECT_LT(at(unnamed), at(named));
  EXPECT_EQ(sent.back(), off);
}

}  // namespace
}  // namespace dravo::app::assistant
