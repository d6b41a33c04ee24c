/*
 * Pins the running build's identity to fixed textual forms and the banner to one exact string.
 */
#include "app/base/app_info.h"

#include <regex>

#include <gtest/gtest.h>

namespace dravo::app {
namespace {

TEST(AppInfo, CurrentHasTheBuildIdentityForms) {
  const AppInfo info = AppInfo::current();
  // Exact, so this holds only while the build is 2.10.4 and no linked `dravo_program_version`
  // names another.
  EXPECT_EQ(info.version, "2.10.4");
  EXPECT_TRUE(std::regex_match(info.git_sha, std::regex("[0-9a-f]{7}"))) << info.git_sha;
  EXPECT_TRUE(std::regex_match(info.build_timestamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}Z)")))
      << info.build_timestamp;
}

TEST(AppInfo, BannerForm) {
  EXPECT_EQ(build_banner({"2.10.4", "abc1234", "2026-01-02T03:04Z"}),
            "dravo-app 2.10.4 (abc1234, built 2026-01-02T03:04Z)");
}

}  // namespace
}  // namespace dravo::app
