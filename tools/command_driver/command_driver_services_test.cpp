// The driver program over a real application state under scripts/with-services, with
// the desktop's key ring and with no Secret Service on its bus: the settings snapshot,
// the usage summary, the diagnostics snapshot (the real sound server's microphone), the
// credits, the own-server check and a support bundle all answer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/base/json.h"
#include "core/config/test_files.h"

namespace dravo::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScript =
    R"({"id":1,"cmd":"get_settings"}
{"id":2,"cmd":"usage_summary","args":{"days":7,"utcOffsetMinutes":60}}
{"id":3,"cmd":"get_diagnostics_snapshot"}
{"id":4,"cmd":"third_party_licences"}
{"id":5,"cmd":"verify_own_server","args":{"draft":{"baseUrl":"http://127.0.0.1:9","credential":{"kind":"useSaved"},"checkStructured":false}}}
{"id":6,"cmd":"export_debug_bundle"}
)";

// Runs the program with `env` in front over a fresh home; the answers by id.
std::map<uint64_t, json::Value> drive(const fs::path& dir, const std::string& env) {
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const fs::path script = dir / "script.jsonl", out = dir / "out.jsonl";
  std::ofstream(script) << kScript;
  const std::string command =
      "env " + env + " HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "data").string() + "' XDG_STATE_HOME='" +
      (home / "state").string() + "' XDG_CONFIG_HOME='" + (home / "config").string() +
      "' '" DRAVO_BINARY_DIR "/tools/command_driver/dravo-command-driver' --secret-service < '" + script.string() +
      "' > '" + out.string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  std::map<uint64_t, json::Value> answers;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto v = json::parse(line);
    EXPECT_TRUE(v) << line;
    if (!v || !v->find("id")) continue;
    const json::Value* ok = v->find("ok");
    EXPECT_TRUE(ok) << line;
    if (ok) answers[*v->find("id")->as_u64()] = *ok;
  }
  return answers;
}

class DriverOverTheDesktop : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  }
};

TEST_P(DriverOverTheDesktop, EveryReplyAnswers) {
  const bool key_ring = GetParam();
  config::testing::ScopedTestDir dir("dravo-driver-services-");
  // Without the key ring the program's session bus has no Secret Service behind it.
  const std::string env = key_ring ? "" : "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
  auto answers = drive(dir.path(), env);
  ASSERT_EQ(answers.size(), 6u);

  const json::Value& settings = answers[1];
  // Key presence is unknown (null) without the key ring, and every flag reads then.
  const json::Value* keys = settings.find("apiKeys");
  ASSERT_NE(keys, nullptr);
  for (std::string_view flag : {"openRouter", "openAi", "anthropic"}) {
    const json::Value* v = keys->find(flag);
    ASSERT_NE(v, nullptr) << flag;
    EXPECT_EQ(v->is_null(), !key_ring) << flag;
  }
  EXPECT_EQ(settings.find("ownServerKeySet")->is_null(), !key_ring);
  // The driver starts no push-to-talk, so no history is being kept.
  EXPECT_EQ(*answers[2].find("counting"), json::Value(false));
  EXPECT_EQ(answers[2].find("week")->size(), 7u);
  const json::Value& diagnostics = answers[3];
  EXPECT_EQ(*diagnostics.find("micDeviceName"), json::Value("Dravo-Microphone"));
  EXPECT_EQ(*diagnostics.find("micDeviceFound"), json::Value(true));
  EXPECT_GT(answers[4].find("packages")->size(), 10u);
  // No saved server: refused before any request.
  EXPECT_EQ(*answers[5].find("chat"), *json::parse(R"({"state":"failed","kind":"unauthorized"})"));
  const fs::path bundle = *answers[6].as_string();
  EXPECT_TRUE(fs::is_regular_file(bundle)) << bundle;
  EXPECT_EQ(bundle.parent_path().filename(), "debug-bundles");
}

INSTANTIATE_TEST_SUITE_P(KeyRing, DriverOverTheDesktop, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithKeyRing" : "WithoutKeyRing"; });

}  // namespace
}  // namespace dravo::tools
