// Setting commands called from a real page: the web view's bridge hands them to the
// router exactly as dravo-app's windows do (private display of scripts/with-services).
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/base/bridge.h"
#include "app/commands/router_test_support.h"
#include "app/shell/context.h"
#include "app/shell/linux_shell.h"
#include "core/config/memory_key_store.h"

namespace dravo::commands {
namespace {

using namespace std::chrono_literals;
using shell::LinuxShell;

// Follows a call the whole way: script in the page, bridge, dispatcher, command body, and back as
// a settled promise. Results are then checked in the settings file or key store as well.
TEST(SettingCommandsFromThePage, SettersAnswerThePagesPromises) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  ASSERT_TRUE(LinuxShell::init_display());
  testing::RouterRig rig;
  auto keys = std::make_shared<config::MemoryKeyStore>();
  rig.states->manage<config::KeyStore>(keys);
  auto shell = LinuxShell::create(shell::build_context(), app::bridge_to(rig.router->dispatcher()));
  ASSERT_TRUE(shell->build_window(shell::kMainLabel));
  // The calls need a loaded page to run in, so the loop is pumped until the main window reports
  // it, for at most 30 seconds.
  ASSERT_TRUE(LinuxShell::pump_until([&] { return shell->page_loaded(shell::kMainLabel); }, 30s));

  // The settle of one call: {"ok": value} or {"err": text}.
  auto call = [&](const std::string& cmd, const std::string& args) {
    std::optional<std::pair<bool, std::string>> out;
    // `cmd` and `args` are pasted in as JavaScript source, which is why the arguments below have
    // keys without quotes. The `catch` turns a rejected promise into an `err` value, so the script
    // itself succeeds even when the command is refused.
    shell->call_script(shell::kMainLabel,
                       "try { return {ok: await window.webkit.messageHandlers.dravo.postMessage({cmd: '" + cmd +
                           "', args: " + args + "})}; } catch (e) { return {err: String(e && e.message || e)}; }",
                       [&](bool ok, std::string json) { out.emplace(ok, std::move(json)); });
    // The script's result arrives through a callback, so the loop has to be pumped until it has
    // filled `out`.
    EXPECT_TRUE(LinuxShell::pump_until([&] { return out.has_value(); }, 20s)) << cmd;
    // A false here means that the script failed to run, not that the command was refused.
    EXPECT_TRUE(out && out->first) << cmd;
    return out ? json::parse(out->second).value_or(json::Value()) : json::Value();
  };

  json::Value named = call("set_user_name", R"({name: "  Ada Lovelace  "})");
  ASSERT_NE(named.find("ok"), nullptr) << json::to_string(named);
  EXPECT_EQ(*named.find("ok")->find("userName")->as_string(), "Ada Lovelace");
  // Read again from the file, so the trimmed name is known to be saved and not just shown in the
  // reply.
  EXPECT_EQ(config::load_or_default(rig.config_path()).config.user_name, "Ada Lovelace");

  // The page gets the command's own sentence as its error text, with the word in lower case.
  json::Value refused = call("set_paste_combo", R"({combo: "Foo"})");
  ASSERT_NE(refused.find("err"), nullptr) << json::to_string(refused);
  EXPECT_EQ(*refused.find("err")->as_string(),
            "unknown paste combo \"foo\" (expected one of: standard, terminal_ctrl_shift_v)");

  json::Value key = call("set_api_key", R"({provider: "anthropic", key: " sk-page "})");
  ASSERT_NE(key.find("ok"), nullptr) << json::to_string(key);
  // The spaces around the key are gone by the time it reaches the store.
  EXPECT_EQ(*keys->get(config::KeyProvider::Anthropic), "sk-page");

  json::Value word = call("add_snippet", R"({trigger: "my address", expansion: "1 Main St"})");
  ASSERT_NE(word.find("ok"), nullptr) << json::to_string(word);
  EXPECT_EQ(config::load_or_default(rig.config_path()).config.snippets.size(), 1u);
}

}  // namespace
}  // namespace dravo::commands
