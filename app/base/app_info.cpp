#include "app/base/app_info.h"

#include <fmt/format.h>

namespace dravo::app {

// The program that loaded this module may name the version itself: the updater tests'
// release program does (app/update/test_release_program_main.cpp), dravo-app does not.
extern "C" const char* dravo_program_version() __attribute__((weak));

AppInfo AppInfo::current() {
  const char* version = dravo_program_version ? dravo_program_version() : nullptr;
  return AppInfo{version && *version ? version : DRAVO_VERSION, DRAVO_GIT_SHA, DRAVO_BUILD_TIMESTAMP};
}

std::string update_host() { return DRAVO_UPDATE_HOST; }
std::string update_public_key() { return DRAVO_UPDATE_PUBLIC_KEY; }

std::string build_banner(const AppInfo& info) {
  return fmt::format("dravo-app {} ({}, built {})", info.version, info.git_sha, info.build_timestamp);
}

}  // namespace dravo::app
