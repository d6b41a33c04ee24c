// The device-order commands through the router over a fake device source: the reply's
// JSON form and the refusals of each kind.
#include <gtest/gtest.h>

#include "app/base/golden_test_support.h"
#include "app/commands/router_test_support.h"
#include "app/settings/devices.h"

namespace dravo::commands {
namespace {

using testing::err_text;
using testing::RouterRig;

// Sends the device-order commands through the router and checks the reply and the orders left in
// the config. Each rig holds the same saved orders and the same set of connected devices, so an
// expectation follows from comparing those two. One test pins the exact JSON of a listing; the
// other runs a table of edits and refusals, with a new rig per row because an accepted edit
// changes the saved order.
class FakeDevices final : public app::settings::DeviceSource {
 public:
  // The kind is ignored, so input and output commands see the same connected devices.
  app::settings::DeviceSnapshot snapshot(app::settings::DeviceKind) override { return now; }
  app::settings::DeviceSnapshot now;
};

// The transport is fixed to Usb here, which is why pulse:c is listed as "usb" although its
// snapshot row leaves that field empty.
config::InputDeviceEntry saved(std::string id, std::string name) {
  return config::InputDeviceEntry::of({std::move(id), std::move(name), config::InputTransport::Usb, 10});
}

struct DeviceRig {
  DeviceRig() {
    // Members are initialised before this body runs, so `devices` already exists although it is
    // declared further down.
    rig.states->manage<app::settings::DeviceSource>(devices);
    EXPECT_TRUE(rig.app_state->update_config([](config::AppConfig& c) {
      // The system default's place draws the line: A, B and the default get ranks 1 to 3, while C
      // after it gets a null rank and "belowLine".
      c.input_device_order = {saved("pulse:a", "A"), saved("pulse:b", "B"), config::InputDeviceEntry::system_default(),
                              saved("pulse:c", "C")};
      c.output_device_order = c.input_device_order;
    }));
    // pulse:a is left out and so counts as not connected, which makes pulse:b, next in the order,
    // the one in use.
    devices->now = {{{"pulse:b", "B", {}, capture::InputTransport::Usb}, {"pulse:c", "C", {}, {}}}, "pulse:c"};
  }
  RouterRig rig;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
};

TEST(DeviceCommands, ListingJsonForTheInterface) {
  DeviceRig d;
  const auto answer = d.rig.call("list_input_devices");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(
      answer.json,
      R"({"rows":[)"
      R"({"key":"pulse:a","name":"A","transport":"usb","connected":false,"isNew":false,"inUse":false,"rank":1,"belowLine":false},)"
      R"({"key":"pulse:b","name":"B","transport":"usb","connected":true,"isNew":false,"inUse":true,"rank":2,"belowLine":false},)"
      R"({"key":"system_default","name":"System default","transport":"other","connected":true,"isNew":false,"inUse":false,"rank":3,"belowLine":false},)"
      R"({"key":"pulse:c","name":"C","transport":"usb","connected":true,"isNew":false,"inUse":false,"rank":null,"belowLine":true}],)"
      R"("systemDefaultNow":"C","keptByMeeting":null})");
  // A failed EXPECT_EQ does not end the test, so this receives the actual reply even when the text
  // above differs.
  testing::write_golden("device-listing.json", answer.json);
}

TEST(DeviceCommands, EditsAnswerTheNewListingOrTheKindsSentence) {
  // The order with pulse:a twice has the right length of four but lacks pulse:b, so comparing
  // counts alone would let it through.
  const struct {
    std::string command, args;
    bool ok;
    std::string expect;  // the rejection sentence, or the first row's key
  } cases[] = {
      {"use_input_device_now", R"({"key":"pulse:c"})", true, "pulse:a"},
      {"use_output_device_now", R"({"key":"pulse:a"})", false, "That device isn't connected."},
      {"use_input_device_now", R"({"key":"pulse:a"})", false, "That microphone isn't connected."},
      {"forget_input_device", R"({"key":"pulse:a"})", true, "pulse:b"},
      {"forget_input_device", R"({"key":"system_default"})", false,
       "Only a microphone that is not connected can be forgotten."},
      {"forget_output_device", R"({"key":"pulse:b"})", false, "Only a device that is not connected can be forgotten."},
      {"forget_input_device", R"({"key":"pulse:zz"})", false, "That order doesn't match your microphones."},
      {"set_input_device_order", R"({"keys":["system_default","pulse:c","pulse:b","pulse:a"]})", true,
       "system_default"},
      {"set_input_device_order", R"({"keys":["pulse:a","pulse:a","system_default","pulse:c"]})", false,
       "That order doesn't match your microphones."},
      {"set_output_device_order", R"({"keys":["pulse:a","pulse:b","system_default"]})", false,
       "That order doesn't match your audio devices."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    DeviceRig d;
    // A copy, so that a refusal can be shown to leave both orders alone, not just the one its
    // command names.
    const auto before = d.rig.app_state->config();
    const auto answer = d.rig.call(c.command, c.args);
    if (!c.ok) {
      EXPECT_EQ(answer, err_text(c.expect));
      EXPECT_EQ(d.rig.app_state->config().input_device_order, before.input_device_order);
      EXPECT_EQ(d.rig.app_state->config().output_device_order, before.output_device_order);
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.json;
    auto parsed = json::parse(answer.json);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed->find("rows")->as_array()->front().find("key"), json::Value(c.expect));
  }
}

}  // namespace
}  // namespace dravo::commands
