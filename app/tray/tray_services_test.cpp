// The tray icon as a desktop panel sees it: dravo-app registers its StatusNotifierItem
// with a watcher (tools/sni_watcher) on the private session bus; the item's Id and its
// dbusmenu are read over D-Bus and "Quit Dravo" is clicked the way a panel clicks it.
// Also the tray step's refusal of an image that does not decode. (A meeting run from the
// tray: tray_meeting_services_test.cpp.)
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/testing/app_process_test_support.h"
#include "app/tray/panel_test_support.h"
#include "app/tray/tray_steps.h"

namespace dravo::app::tray {
namespace {

using namespace std::chrono_literals;
using app::testing::App;
using app::testing::Home;
using app::testing::wait_until;
using testing::find_item;
using testing::MenuEntry;
using testing::Session;

// The panel takes the first registration, or refuses it (as when the indicator library
// missed the panel, which a loaded machine can make it do): then the tray makes its
// indicator again, and that one registers with the whole menu.
class TrayIconPanel : public ::testing::TestWithParam<bool> {};

TEST_P(TrayIconPanel, RegistersWithThePanelItsRecordItemStartsAndItsQuitItemQuits) {
  const bool refuses_first = GetParam();
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
  testing::BusPeer watcher(DRAVO_SNI_WATCHER, refuses_first ? "--refuse-first" : nullptr);
  ASSERT_TRUE(watcher.ready());
  Home home;
  App app(home, {"--background"});
  ASSERT_TRUE(app.started()) << app.log();

  Session session;
  std::string why;
  auto item = find_item(session, &why);
  ASSERT_TRUE(item) << why << "\n" << app.log();
  EXPECT_EQ(app.log().find("the tray icon did not register with the panel; it is made again") != std::string::npos,
            refuses_first)
      << app.log();
  EXPECT_EQ(session.text(item->service, item->path, "org.kde.StatusNotifierItem", "Id"), "main-tray");
  // The title carries the tooltip: "Dravo", or "Dravo · Needs you" once an attention item is published.
  auto title = session.text(item->service, item->path, "org.kde.StatusNotifierItem", "Title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->rfind("Dravo", 0), 0u) << *title;

  std::vector<MenuEntry> entries;
  ASSERT_TRUE(wait_until(10s, [&] { return (entries = session.menu(item->service, item->menu)).size() == 7; }));
  std::vector<std::string> labels = labels_of(entries);
  // The status line first ("Ready", or the attention item a fresh home publishes), then the entries.
  EXPECT_EQ(std::vector<std::string>(labels.begin() + 1, labels.end()),
            (std::vector<std::string>{"Open Dravo", "-", "Record meeting", "-", "Settings…", "Quit Dravo"}));
  // The panel greys out a status line with no page to open ("Ready"); the actions stay clickable.
  EXPECT_EQ(entries[0].enabled, entries[0].label != "Ready") << entries[0].label;
  for (size_t i = 1; i < entries.size(); ++i) {
    if (!entries[i].separator) {
      EXPECT_TRUE(entries[i].enabled) << entries[i].label;
    }
  }

  // Without the meeting speech model the tray's start is refused and said so.
  ASSERT_TRUE(session.click(item->service, item->menu, entries[3].id));
  EXPECT_TRUE(wait_until(20s, [&] { return app.log().find("meeting start refused") != std::string::npos; }))
      << app.log();
  EXPECT_NE(app.log().find("The meeting speech model isn't downloaded yet."), std::string::npos) << app.log();

  ASSERT_TRUE(session.click(item->service, item->menu, entries[6].id));
  EXPECT_EQ(app.wait_exit(20s), 0) << app.log();
}
INSTANTIATE_TEST_SUITE_P(Panel, TrayIconPanel, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "refuses_the_first_registration" : "takes_it";
                         });

// An update found by an earlier check is published at start: the tray offers it.
TEST(TrayIcon, AWaitingUpdateIsOfferedInTheMenu) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
  testing::BusPeer watcher(DRAVO_SNI_WATCHER);
  ASSERT_TRUE(watcher.ready());
  Home home;
  std::ofstream(home.data / "updater-state.json")
      << R"({"last_check_unix_secs":1700000000,"available_version":"2.11.0"})";
  App app(home, {"--background"});
  ASSERT_TRUE(app.started()) << app.log();

  Session session;
  std::string why;
  auto item = find_item(session, &why);
  ASSERT_TRUE(item) << why << "\n" << app.log();
  std::vector<std::string> labels;
  EXPECT_TRUE(wait_until(10s, [&] {
    labels = labels_of(session.menu(item->service, item->menu));
    return std::find(labels.begin(), labels.end(), "Update to Dravo 2.11…") != labels.end();
  })) << ::testing::PrintToString(labels);
  // (The title says "Update ready" unless an attention item, as a fresh home has, comes first.)
}

TEST(TrayIcon, TheAppMenusMeetingItemActsOnTheShownMeeting) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  std::vector<std::string> chosen;
  TrayActions actions;
  actions.record = [&] { chosen.push_back("record"); };
  actions.stop = [&] { chosen.push_back("stop"); };
  const std::filesystem::path icons =
      std::filesystem::temp_directory_path() / ("dravo-tray-" + std::to_string(::getpid()));
  auto image = decode_tray_image(embedded_tray_image());
  ASSERT_TRUE(image) << image.error();
  auto tray = create_linux_tray(*image, actions, icons);
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_TRUE((*tray)->app_meeting());
  (*tray)->set_meeting(meeting::MeetingTrayStatus::paused(1'000));
  EXPECT_TRUE((*tray)->app_meeting());
  EXPECT_EQ(chosen, (std::vector<std::string>{"record", "stop"}));
  tray->reset();
  std::filesystem::remove_all(icons);
}

TEST(TrayStep, AnImageThatDoesNotDecodeDisablesTheTrayWithItsMessage) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
  const std::vector<uint8_t> corrupt = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const std::filesystem::path icons = std::filesystem::temp_directory_path() / "dravo-tray-unused";
  std::filesystem::remove_all(icons);
  ::testing::internal::CaptureStderr();
  auto tray = install_tray(corrupt, TrayActions{}, icons);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(tray);
  EXPECT_EQ(*tray, nullptr);
  EXPECT_FALSE(std::filesystem::exists(icons));  // no icon was written
  EXPECT_EQ(err.rfind("[tray] tray icon decode failed: ", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("; tray icon disabled\n")) << err;
}

}  // namespace
}  // namespace dravo::app::tray
