/*
 * Checks that the command table and the set of bodies describe the same commands, and that the
 * router refuses unknown or forbidden names with the exact text. The first test needs no router:
 * it walks the table and holds each entry against lookup and the bodies. The other two go through
 * RouterRig, where the third argument of call names the caller that the ACL judges.
 */
#include "app/commands/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "app/commands/router.h"
#include "app/commands/router_test_support.h"

namespace dravo::commands {
namespace {

using testing::err_text;
using testing::RouterRig;

TEST(CommandTable, EveryNameResolvesWithItsKindAndOneBodyOfThatKind) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 155u);
  size_t sync = 0, async = 0;
  std::map<std::string_view, int> bodies;
  // Counting rather than collecting names shows a doubled body as 2; a missing one reads as 0
  // below.
  for (const Body& b : all_bodies()) ++bodies[b.name];
  for (size_t i = 0; i < table.size(); ++i) {
    const CommandSpec& c = table[i];
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, c.name) << "the table must stay sorted for lookup";
    }
    // Comparing addresses proves that lookup returns this very entry, not an equal one elsewhere.
    EXPECT_EQ(find_command(c.name), &c) << c.name;
    (c.kind == Kind::Sync ? sync : async)++;
    EXPECT_EQ(bodies[c.name], 1) << c.name;
    const auto body =
        std::find_if(all_bodies().begin(), all_bodies().end(), [&](const Body& b) { return b.name == c.name; });
    ASSERT_NE(body, all_bodies().end());
    EXPECT_TRUE(c.kind == Kind::Sync ? body->sync != nullptr : body->async != nullptr) << c.name;
  }
  EXPECT_EQ(sync, 83u);
  EXPECT_EQ(async, 72u);
  // The lookups above added any table name that lacked a body, so a size of 156 would mean one
  // body outside the table.
  EXPECT_EQ(bodies.size(), 155u) << "a body names no command";
}

TEST(CommandTable, NearMissesAndRetiredNamesAreNotFound) {
  RouterRig rig;
  // Wrong case, a trailing space and a missing underscore each fail, and the empty name leaves two
  // spaces in the expected text.
  for (std::string name : {"Get_settings", "get_settings ", "getsettings", "get_cleanup_prompt_override_text",
                           "set_cleanup_prompt_override_text", ""}) {
    EXPECT_EQ(rig.call(name), err_text("Command " + name + " not found")) << name;
  }
}

TEST(CommandTable, TheOverlayMayCallOnlyItsOwnCommands) {
  RouterRig rig;
  EXPECT_EQ(rig.call("get_settings", "{}", "overlay"), err_text("Command get_settings not allowed by ACL"));
  // The ACL comes before lookup: an unknown name from the overlay is refused, not "not found".
  EXPECT_EQ(rig.call("no_such_command", "{}", "overlay"), err_text("Command no_such_command not allowed by ACL"));
  EXPECT_EQ(rig.call("quit_dravo", "{}", "overlay"), err_text("Command quit_dravo not allowed by ACL"));
  // The refusal text alone would not show that the body never ran; the untouched quit count does.
  EXPECT_EQ(rig.host->requests().quits, 0);
  for (std::string name : {"keep_recording", "get_applied_overlay_material", "get_reduce_transparency_preferred"}) {
    // Only the ACL answer is ruled out here, so a command may still fail for another reason.
    auto answer = rig.call(name, R"({"epoch": 1})", "overlay");
    EXPECT_NE(answer, err_text("Command " + name + " not allowed by ACL")) << name;
  }
  EXPECT_TRUE(rig.call("get_app_info", "{}", "main").ok);
}

}  // namespace
}  // namespace dravo::commands
