/*
 * Hands out the version, commit, build time, update host and update key that macros fix at compile
 * time, so changing one needs a rebuild.
 */
#include "app/wiring/app_info.h"

#include <fmt/format.h>

namespace dravo::app {

AppInfo AppInfo::current() {
  return AppInfo{DRAVO_VERSION, DRAVO_GIT_SHA, DRAVO_BUILD_TIMESTAMP};
}

std::string update_host() { return DRAVO_UPDATE_HOST; }
std::string update_public_key() { return DRAVO_UPDATE_PUBLIC_KEY; }

std::string build_banner(const AppInfo& info) {
  return fmt::format("dravo-app {} ({}, built {})", info.version, info.git_sha,
                     info.build_timestamp);
}

}  // namespace dravo::app
