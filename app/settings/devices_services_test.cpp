// The output-device order over the real sound server (the PulseAudio of
// scripts/with-services) and a real config.json: a sink plugged in while the page is
// open is listed last and new, also when its discovery cannot be saved; the edits act
// on the devices the server lists.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/settings/devices.h"
#include "app/state/test_app_state.h"
#include "core/config/config_file.h"
#include "core/config/test_files.h"

namespace dravo::app::settings {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run(const std::string& cmd) {  // standard output, trailing blanks cut
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

// A null sink loaded for the life of the object.
class PluggedSink {
 public:
  explicit PluggedSink(const std::string& name)
      : module_(run("pactl load-module module-null-sink sink_name=" + name +
                    " sink_properties=device.description=" + name)) {}
  ~PluggedSink() { unplug(); }
  bool loaded() const { return !module_.empty(); }
  void unplug() {
    if (!module_.empty()) run("pactl unload-module " + module_);
    module_.clear();
  }

 private:
  std::string module_;
};

const DeviceRow* row_named(const DeviceListing& listing, const std::string& name) {
  for (const auto& r : listing.rows)
    if (r.name == name) return &r;
  return nullptr;
}

class OutputDevicesOnTheSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    auto started = init_test_app_state(dir_.path());
    ASSERT_TRUE(started) << started.error();
    state_ = std::move(*started);
  }
  // The listing once the server lists (or no longer lists) `name`: a freshly loaded
  // module can show a moment after load-module returns.
  DeviceListing listing_when(const std::string& name, bool present) {
    DeviceListing listing;
    for (int i = 0; i < 500; ++i) {
      ++clock_;
      auto got = list_devices(*state_, ctx_, DeviceKind::Output);
      EXPECT_TRUE(got) << (got ? "" : got.error());
      if (!got) break;
      listing = *got;
      const DeviceRow* row = row_named(listing, name);
      if (present ? row && row->connected : !row || !row->connected) break;
      std::this_thread::sleep_for(10ms);
    }
    return listing;
  }

  config::testing::ScopedTestDir dir_{"dravo-devices-pulse-"};
  std::unique_ptr<AppState> state_;
  std::shared_ptr<DeviceSource> source_ = system_device_source();
  uint64_t clock_ = 1'000;
  DeviceContext ctx_{*source_, [this] { return clock_; }, {}};
};

TEST_F(OutputDevicesOnTheSoundServer, APluggedSinkIsListedLastAndNewAndCanBeUsedAndForgotten) {
  auto first = list_devices(*state_, ctx_, DeviceKind::Output);
  ASSERT_TRUE(first) << first.error();
  const size_t known = state_->config().output_device_order.size();
  ASSERT_GT(known, 0u);  // the session's own sinks, discovered on first sight

  PluggedSink plugged("dravo_plugged_a");
  ASSERT_TRUE(plugged.loaded());
  const DeviceListing listing = listing_when("dravo_plugged_a", true);
  const DeviceRow* row = row_named(listing, "dravo_plugged_a");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(&listing.rows.back(), row);
  EXPECT_TRUE(row->is_new);
  EXPECT_TRUE(row->connected);
  EXPECT_EQ(state_->config().output_device_order.size(), known + 1);
  const std::string key = row->key;

  // A connected device cannot be forgotten; used now, it is the one in use.
  auto refused = forget_device(*state_, ctx_, DeviceKind::Output, key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only a device that is not connected can be forgotten.");
  auto used = use_device_now(*state_, ctx_, DeviceKind::Output, key);
  ASSERT_TRUE(used) << used.error();
  ASSERT_NE(row_named(*used, "dravo_plugged_a"), nullptr);
  EXPECT_TRUE(row_named(*used, "dravo_plugged_a")->in_use);
  EXPECT_EQ(config::load_or_default(state_->config_path()).config.output_device_order,
            state_->config().output_device_order);

  // Unplugged, it stays in the order until it is forgotten.
  plugged.unplug();
  const DeviceListing gone = listing_when("dravo_plugged_a", false);
  ASSERT_NE(row_named(gone, "dravo_plugged_a"), nullptr);
  EXPECT_FALSE(row_named(gone, "dravo_plugged_a")->connected);
  auto forgotten = forget_device(*state_, ctx_, DeviceKind::Output, key);
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_EQ(row_named(*forgotten, "dravo_plugged_a"), nullptr);
  EXPECT_EQ(config::load_or_default(state_->config_path()).config.output_device_order.size(), known);
}

TEST_F(OutputDevicesOnTheSoundServer, ASinkPluggedWhileTheSaveFailsIsStillListedNew) {
  ASSERT_TRUE(list_devices(*state_, ctx_, DeviceKind::Output));
  const size_t known = state_->config().output_device_order.size();
  const fs::path data = state_->config_path().parent_path();
  fs::remove_all(data);
  { std::ofstream(data) << "not a folder"; }

  PluggedSink plugged("dravo_plugged_b");
  ASSERT_TRUE(plugged.loaded());
  const DeviceListing listing = listing_when("dravo_plugged_b", true);
  const DeviceRow* row = row_named(listing, "dravo_plugged_b");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(&listing.rows.back(), row);
  EXPECT_TRUE(row->is_new);
  EXPECT_EQ(state_->config().output_device_order.size(), known);  // nothing was saved, nothing kept
}

}  // namespace
}  // namespace dravo::app::settings
