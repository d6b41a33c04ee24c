/*
 * Runs the settings operations against a fake device source and an AppState in a scratch
 * directory, checking both the returned listing and the config the state holds. The fixture gives
 * both kinds the same four-entry order, and tests steer the outcome through the fake's device list
 * and the clock. The last test calls build_listing directly and needs no state.
 */
#include "app/settings/devices.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/state/test_app_state.h"
#include "core/config/test_files.h"

namespace dravo::app::settings {
namespace {
namespace fs = std::filesystem;

class FakeDevices final : public DeviceSource {
 public:
  // Ignores the kind, so inputs and outputs see the same devices. Changing now affects the next
  // operation.
  DeviceSnapshot snapshot(DeviceKind) override { return now; }
  DeviceSnapshot now;
};

capture::EnumeratedDevice live(std::string id, std::string name) { return {std::move(id), std::move(name), {}, {}}; }
config::InputDeviceEntry saved(std::string id, std::string name, uint64_t first_seen) {
  return config::InputDeviceEntry::of({std::move(id), std::move(name), config::InputTransport::Usb, first_seen});
}

class DeviceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = init_test_app_state(dir_.path());
    ASSERT_TRUE(started) << started.error();
    state_ = std::move(*started);
    // [A (gone), B, SystemDefault, C]
    ASSERT_TRUE(state_->update_config([](config::AppConfig& c) {
      // First seen at 10, well before the clock's 1000, so a device discovered during a test is
      // later than all of these.
      c.input_device_order = {saved("pulse:a", "A", 10), saved("pulse:b", "B", 10),
                              config::InputDeviceEntry::system_default(), saved("pulse:c", "C", 10)};
      c.output_device_order = c.input_device_order;
    }));
    // A is absent, which makes B at index 1 the first connected entry. C sits below the line but
    // is also the server's default.
    devices_.now = {{live("pulse:b", "B"), live("pulse:c", "C")}, "pulse:c"};
  }
  // Flattens an order to plain strings, so that tests can compare positions directly.
  std::vector<std::string> keys(const std::vector<config::InputDeviceEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.device ? e.device->id : "system_default");
    return out;
  }

  // Declared before state_, so the state is destroyed before the directory object.
  config::testing::ScopedTestDir dir_{"dravo-devices-"};
  std::unique_ptr<AppState> state_;
  FakeDevices devices_;
  uint64_t clock_ = 1000;
  // The lambda reads clock_ at each call, so a test can move time between operations. The empty
  // last member covers the case of no meeting callback.
  DeviceContext ctx_{devices_, [this] { return clock_; }, {}};
};

TEST_F(DeviceSettingsTest, UseNowMovesTheDeviceToWhereItIsFirstConnected) {
  auto listing = use_device_now(*state_, ctx_, DeviceKind::Input, "pulse:c");
  ASSERT_TRUE(listing) << listing.error();
  // B was in use at index 1, so C takes that place and B and the default each move down one.
  EXPECT_EQ(keys(state_->config().input_device_order),
            (std::vector<std::string>{"pulse:a", "pulse:c", "pulse:b", "system_default"}));
  EXPECT_EQ(state_->config().input_device_order_edited_ms, 1000u);
  ASSERT_EQ(listing->rows.size(), 4u);
  EXPECT_TRUE(listing->rows[1].in_use);
  EXPECT_FALSE(listing->rows[0].connected);
  // The default is now at index 3, so it is still ranked, as number 4.
  EXPECT_EQ(listing->rows[3].rank, 4);
  EXPECT_EQ(listing->system_default_now, "C");

  // Already in use: saved unchanged, edit time kept.
  clock_ = 2000;
  // The order comes back equal, so edit() doesn't stamp 2000.
  ASSERT_TRUE(use_device_now(*state_, ctx_, DeviceKind::Input, "pulse:c"));
  EXPECT_EQ(state_->config().input_device_order_edited_ms, 1000u);
}

TEST_F(DeviceSettingsTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<Result<DeviceListing, std::string>()> run;
    std::string error;
  };
  // The cases cover the three messages in both wordings, except the microphone and output variants
  // that would only repeat a path.
  const std::vector<Case> cases = {
      {"forget the system default", [&] { return forget_device(*state_, ctx_, DeviceKind::Input, "system_default"); },
       "Only a microphone that is not connected can be forgotten."},
      {"forget a connected device", [&] { return forget_device(*state_, ctx_, DeviceKind::Output, "pulse:b"); },
       "Only a device that is not connected can be forgotten."},
      {"forget an unknown key", [&] { return forget_device(*state_, ctx_, DeviceKind::Input, "pulse:zz"); },
       "That order doesn't match your microphones."},
      {"use an unknown output", [&] { return use_device_now(*state_, ctx_, DeviceKind::Output, "pulse:zz"); },
       "That device isn't connected."},
      {"use a gone microphone", [&] { return use_device_now(*state_, ctx_, DeviceKind::Input, "pulse:a"); },
       "That microphone isn't connected."},
      {"system default twice",
       [&] {
         // Four keys, as many as the list has, so the count alone can't reveal the repeated
         // default and the missing B.
         return set_device_order(*state_, ctx_, DeviceKind::Input,
                                 {"pulse:a", "system_default", "system_default", "pulse:c"});
       },
       "That order doesn't match your microphones."},
      {"a key too many",
       [&] {
         return set_device_order(*state_, ctx_, DeviceKind::Output,
                                 {"pulse:a", "pulse:b", "system_default", "pulse:c", "pulse:d"});
       },
       "That order doesn't match your audio devices."},
  };
  // The whole config is compared, so a stray edit time would fail the test as well as a changed
  // order.
  const config::AppConfig before = state_->config();
  for (const Case& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(state_->config(), before) << c.name;
  }
}

TEST_F(DeviceSettingsTest, ForgetAndReorder) {
  // Allowed because A is not among the present devices.
  ASSERT_TRUE(forget_device(*state_, ctx_, DeviceKind::Input, "pulse:a"));
  EXPECT_EQ(keys(state_->config().input_device_order),
            (std::vector<std::string>{"pulse:b", "system_default", "pulse:c"}));
  auto listing = set_device_order(*state_, ctx_, DeviceKind::Input, {"system_default", "pulse:c", "pulse:b"});
  ASSERT_TRUE(listing);
  EXPECT_EQ(keys(state_->config().input_device_order),
            (std::vector<std::string>{"system_default", "pulse:c", "pulse:b"}));
  // With the default first, the line is at index 0: that row is in use, and the connected devices
  // after it have no rank.
  EXPECT_TRUE(listing->rows[0].in_use);
  EXPECT_TRUE(listing->rows[1].below_line);
  EXPECT_EQ(listing->rows[1].rank, std::nullopt);
}

// A new device is listed last and new, also when its discovery cannot be saved.
TEST_F(DeviceSettingsTest, NewDeviceListedEvenWhenTheSaveFails) {
  devices_.now.devices.push_back(live("pulse:n", "Null Sink"));
  const fs::path data = state_->config_path().parent_path();
  // A plain file in place of the data folder makes the save fail, while the state in memory stays
  // usable.
  fs::remove_all(data);
  { std::ofstream(data) << "not a folder"; }
  auto listing = list_devices(*state_, ctx_, DeviceKind::Output);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->rows.size(), 5u);
  EXPECT_EQ(listing->rows.back().key, "pulse:n");
  EXPECT_TRUE(listing->rows.back().is_new);
  EXPECT_TRUE(listing->rows.back().below_line);
  // The output order was never edited, so the baseline is 10: B, seen at 10, is not later than it,
  // while the new device, seen at 1000, is.
  EXPECT_FALSE(listing->rows[1].is_new);
  // The fifth row exists in the listing only; the state still holds four entries.
  EXPECT_EQ(state_->config().output_device_order.size(), 4u);
}

TEST(DeviceListingRules, NoDevicesMeansNothingConnectedOrInUse) {
  capture::DeviceOrder list = {capture::DeviceEntry{"pulse:a", "A", capture::InputTransport::Usb, 5},
                               capture::InputDeviceEntry::system_default()};
  // With no edit time the baseline is A's own 5, and 5 is not later than 5, so A is not new.
  DeviceListing l = build_listing(list, std::nullopt, {}, std::nullopt);
  for (const auto& row : l.rows) {
    EXPECT_FALSE(row.connected) << row.key;
    EXPECT_FALSE(row.in_use) << row.key;
    EXPECT_FALSE(row.is_new) << row.key;
  }
}

}  // namespace
}  // namespace dravo::app::settings
