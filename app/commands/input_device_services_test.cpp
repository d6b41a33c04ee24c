// The microphone order commands against the PulseAudio server of scripts/with-services:
// the first listing, a source loaded later, and the refusals, with sources added and
// removed through pactl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/commands/router_test_support.h"
#include "core/base/child_process.h"

namespace dravo::commands {
namespace {

using testing::err_text;
using testing::RouterRig;

// pactl's output, or "" when it failed.
std::string pactl(std::vector<std::string> args) {
  // A failed start and a non-zero exit both come back as empty text, so callers test for emptiness
  // instead of handling two kinds of error.
  auto ran = run_child(ChildCommand{"/usr/bin/pactl", std::move(args)});
  if (!ran || !ran->exited_with(0)) return {};
  return ran->output;
}

// The rows of a listing by key.
std::map<std::string, json::Value> rows_of(const testing::Answer& a) {
  std::map<std::string, json::Value> rows;
  auto v = json::parse(a.json);
  // EXPECT records the failure but does not stop the function, so the same condition is tested
  // again below before anything is dereferenced. The caller then gets an empty map.
  EXPECT_TRUE(v && v->find("rows")) << a.json;
  if (!v || !v->find("rows")) return rows;
  // The rows are copied into the map, so they outlive the parsed document.
  for (const auto& row : *v->find("rows")->as_array()) rows[*row.find("key")->as_string()] = row;
  return rows;
}

class MicrophoneOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves out the test body, but TearDown still runs, which is one reason it
    // checks for an empty `module_`.
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  }
  void TearDown() override {
    if (!module_.empty()) pactl({"unload-module", module_});
  }
  // A new source over the microphone feed, gone again at the end of the test.
  void load_source(const std::string& name) {
    // On success pactl prints the index of the new module, and TearDown needs it to unload that
    // module. The loop below strips the trailing newline, which would otherwise become part of the
    // unload argument.
    module_ = pactl({"load-module", "module-remap-source", "master=dravo_mic_feed.monitor", "source_name=" + name,
                     "source_properties=device.description=" + name});
    while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' ')) module_.pop_back();
    // A failed ASSERT leaves only this helper; the calling test carries on and then fails when it
    // looks for the row.
    ASSERT_FALSE(module_.empty());
  }

  RouterRig rig_;
  std::string module_;
};

TEST_F(MicrophoneOrder, TheFirstListingIsBelowTheLineAndALaterSourceIsNew) {
  const auto first = rig_.call("list_input_devices");
  ASSERT_TRUE(first.ok) << first.json;
  auto rows = rows_of(first);
  ASSERT_TRUE(rows.count("pulse:dravo_mic")) << first.json;
  // On the first listing every device is already known and unranked: below the line and not marked
  // new. The `system_default` row is left out because it stands for a choice rather than one
  // particular source.
  for (const auto& [key, row] : rows) {
    if (key == "system_default") continue;
    EXPECT_EQ(*row.find("belowLine"), json::Value(true)) << key;
    EXPECT_EQ(*row.find("isNew"), json::Value(false)) << key;
    EXPECT_EQ(*row.find("connected"), json::Value(true)) << key;
  }

  // The process id keeps the name apart from sources loaded by other runs on the same server.
  const std::string extra = "dravo_extra_mic_" + std::to_string(::getpid());
  load_source(extra);
  const auto later = rig_.call("list_input_devices");
  ASSERT_TRUE(later.ok) << later.json;
  rows = rows_of(later);
  ASSERT_TRUE(rows.count("pulse:" + extra)) << later.json;
  // New means new since the earlier listing: the extra source is marked, while the microphone seen
  // before is not.
  EXPECT_EQ(*rows["pulse:" + extra].find("isNew"), json::Value(true));
  EXPECT_EQ(*rows["pulse:dravo_mic"].find("isNew"), json::Value(false));
}

TEST_F(MicrophoneOrder, RefusalsNameTheReason) {
  // The first listing comes before the order is read, so `before` already reflects any change that
  // listing makes to the settings.
  ASSERT_TRUE(rig_.call("list_input_devices").ok);
  const auto before = rig_.app_state->config().input_device_order;
  // Names the same microphone twice, so it is not a proper ordering of the rows.
  EXPECT_EQ(rig_.call("set_input_device_order", R"({"keys":["pulse:dravo_mic","pulse:dravo_mic","system_default"]})"),
            err_text("That order doesn't match your microphones."));
  EXPECT_EQ(rig_.call("forget_input_device", R"({"key":"pulse:dravo_mic"})"),
            err_text("Only a microphone that is not connected can be forgotten."));
  // Checked once after both refusals: neither may leave a partly changed order behind.
  EXPECT_EQ(rig_.app_state->config().input_device_order, before);
}

}  // namespace
}  // namespace dravo::commands
