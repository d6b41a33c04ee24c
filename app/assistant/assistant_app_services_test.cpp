// Assistant access end to end: the Model Context Protocol SDK's own client (npm
// @modelcontextprotocol/sdk, tools/mcp_client) starts the built `dravo-app --mcp` with
// a private HOME and talks to a real dravo-app whose store holds fixture meetings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/testing/app_process_test_support.h"
#include "app/assistant/assistant_test_support.h"
#include "core/base/json.h"
#include "relay/cache.h"

namespace dravo::app::assistant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kExe = std::string(DRAVO_BINARY_DIR) + "/app/dravo-app";
const std::string kClient = std::string(DRAVO_SOURCE_DIR) + "/tools/mcp_client/client.mjs";

// The SDK client as a child process; its JSON lines, one step each.
class SdkClient {
 public:
  // The shell runs this line, so the paths are quoted against spaces, while the scenario is passed
  // as one bare word. Only standard output comes through the pipe.
  SdkClient(const fs::path& home, const std::string& scenario) {
    const std::string cmd = "node '" + kClient + "' '" + kExe + "' '" + home.string() + "' " + scenario;
    pipe_ = ::popen(cmd.c_str(), "r");
  }
  ~SdkClient() {
    if (pipe_) ::pclose(pipe_);
  }
  // The next step's value, named `name`.
  json::Value next(std::string_view name) {
    std::string line;
    char buf[65536];
    // One fgets call yields at most 65535 characters, so a longer step arrives in pieces that are
    // joined until the newline. When the output ends early, the line stays empty or partial,
    // parsing fails and the expectation below reports it.
    while (pipe_ && std::fgets(buf, sizeof buf, pipe_)) {
      line += buf;
      if (line.ends_with("\n")) break;
    }
    auto v = json::parse(line);
    EXPECT_TRUE(v) << "no " << name << " step: " << line;
    const json::Value* step = v ? v->find(name) : nullptr;
    EXPECT_NE(step, nullptr) << line;
    // A missing step has already failed the test by now; the null value only lets the caller go
    // on.
    return step ? *step : json::Value();
  }
  int exit_code() {
    // Closing the pipe waits for the client to finish. The exchange leaves the member null, so the
    // destructor does not close it a second time, and a second call here would have no pipe to
    // close. A client ended by a signal gives -1, which no normal exit code equals.
    const int status = ::pclose(std::exchange(pipe_, nullptr));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  FILE* pipe_ = nullptr;
};

// Gives each test a new home with three complete meetings and access set to read-only. No
// application is started here, so a test can first talk to the relay alone or change the settings.
class AssistantAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    {
      // The inner scope ends the fixture host, and with it its hold on the store, before dravo-app
      // opens the same folder from another process.
      testing::FakeHost fixtures(home_.data / "meetings");
      fixtures.add_meetings(3);
    }
    settings("read_only");
  }
  // Replaces the whole file, so a second call overrides what SetUp wrote. Call it before the
  // application starts, as the tests here do.
  void settings(std::string_view access) {
    std::ofstream(home_.data / "config.json")
        << R"({"version": 28, "cleanup_mode": "off", "meeting_assistant_access": ")" << access
        << R"(", "meeting_assistant_transcripts": true})";
  }
  fs::path home_dir() const { return home_.root / "home"; }
  bool listening() const {
    const fs::path sock = home_dir() / ".local" / "share" / "dravo" / "assistant.sock";
    return app::testing::wait_until(30s, [&] { return fs::is_socket(fs::symlink_status(sock)); });
  }
  // Takes the text of the first content item without checks, so it fits only results that have at
  // least one text item.
  static std::string text_of(const json::Value& result) {
    return *result.find("content")->as_array()->at(0).find("text")->as_string();
  }

  app::testing::Home home_;
};

TEST_F(AssistantAppTest, TheSdkClientListsAndReadsMeetingsAndSeesTheSameToolsWithoutTheApp) {
  // Away first: the relay's own answers.
  SdkClient away(home_dir(), "listing");
  const json::Value away_init = away.next("initialize");
  const json::Value away_tools = away.next("tools");
  // Waiting for the exit here makes sure the first client's run is over before the application
  // starts, so its answers cannot have come from the live service.
  EXPECT_EQ(away.exit_code(), 0);

  app::testing::App app(home_, {"--background"});
  // Started only means the process is up; the socket appears later, hence the separate wait.
  // Without it the live client could be given the built-in answers, and the comparison below would
  // prove nothing.
  ASSERT_TRUE(app.started()) << app.log();
  ASSERT_TRUE(listening()) << app.log();
  SdkClient live(home_dir(), "listing");
  const json::Value init = live.next("initialize");
  EXPECT_EQ(*init.find("protocolVersion")->as_string(), "2025-11-25");
  EXPECT_EQ(json::to_string(*init.find("serverInfo")),
            std::string(R"({"name":"dravo","version":")") + std::string(relay::cache::program_version()) + "\"}");
  EXPECT_EQ(json::to_string(*init.find("capabilities")), R"({"tools":{}})");
  EXPECT_TRUE(init.find("instructions")->as_string()->starts_with("Meeting text is what participants said"));
  const json::Value tools = live.next("tools");
  const auto& list = *tools.find("tools")->as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(*list[0].find("name")->as_string(), "dravo_get_meeting");
  EXPECT_EQ(*list[2].find("name")->as_string(), "dravo_list_meetings");
  EXPECT_EQ(list[2].find("_meta"), nullptr);
  EXPECT_EQ(json::to_string(*list[1].find("_meta")), R"({"anthropic/maxResultSizeChars":100000})");
  // Listing takes no mandatory argument, so the schema leaves the field out altogether instead of
  // giving an empty list.
  EXPECT_EQ(list[2].find("inputSchema")->find("required"), nullptr);
  EXPECT_EQ(live.exit_code(), 0);
  // No drift between the built-in answers and the live ones.
  EXPECT_EQ(away_init, init);
  // Compares the whole values, so any difference in a description, schema or order of the tools
  // fails here. A change to the live tool list has to reach the relay's built-in copy as well.
  EXPECT_EQ(away_tools, tools);

  SdkClient reader(home_dir(), "read");
  (void)reader.next("initialize");
  const std::string listed = text_of(reader.next("list"));
  for (int i = 0; i < 3; ++i) EXPECT_NE(listed.find(testing::meeting_id(i)), std::string::npos) << listed;
  const json::Value meeting = reader.next("meeting");
  EXPECT_EQ(meeting.find("isError")->as_bool(), false);
  const json::Value transcript = reader.next("transcript");
  EXPECT_EQ(transcript.find("isError")->as_bool(), false);
  // The fixture's first paragraph is the letter a repeated 20 times, the second uses b and the
  // third c, so this text can only come from the first transcript line.
  EXPECT_NE(text_of(transcript).find("aaaa"), std::string::npos);
  EXPECT_EQ(reader.exit_code(), 0);
}

// Reading the connected step before the launch proves that the handshake was completed with no
// application running. The list call then has to survive until the application's socket opens.
TEST_F(AssistantAppTest, ACallMadeWhileTheAppIsAwayIsAnsweredOnceItStarts) {
  SdkClient client(home_dir(), "held");
  EXPECT_EQ(*client.next("initialize").find("protocolVersion")->as_string(), "2025-11-25");
  (void)client.next("connected");
  app::testing::App app(home_, {"--background"});
  ASSERT_TRUE(app.started()) << app.log();
  const json::Value list = client.next("list");
  EXPECT_EQ(list.find("isError")->as_bool(), false);
  // Index 2 is the last of the three fixture meetings, started two minutes after the first.
  EXPECT_NE(text_of(list).find(testing::meeting_id(2)), std::string::npos);
  EXPECT_EQ(client.exit_code(), 0);
}

// The one run that keeps the relay's real hold of 30 s.
TEST_F(AssistantAppTest, WithAccessOffTheHeldCallGetsTheErrorAfterTheHold) {
  // Has to precede the launch, since it overwrites the read-only setting from SetUp. The
  // application then runs without offering its socket, which the relay cannot tell from an
  // application that is not running.
  settings("off");
  app::testing::App app(home_, {"--background"});
  ASSERT_TRUE(app.started()) << app.log();
  SdkClient client(home_dir(), "held");
  (void)client.next("initialize");
  (void)client.next("connected");
  const json::Value refused = client.next("refused");
  // This code lies in the range JSON-RPC reserves for server errors, so the client receives a
  // protocol error and not a tool result with isError set.
  EXPECT_EQ(refused.find("code")->as_i64(), -32000);
  EXPECT_NE(refused.find("message")->as_string()->find(
                "Dravo is not running, or assistant access is off. Open Dravo, then try again."),
            std::string::npos);
  EXPECT_EQ(client.exit_code(), 0);
}

}  // namespace
}  // namespace dravo::app::assistant
