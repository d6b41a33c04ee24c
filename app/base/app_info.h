// AppInfo: the build identity shown in the interface, in logs and in the banner.
#pragma once

#include <string>

namespace dravo::app {

struct AppInfo {
  std::string version;          // release version, "2.10.4"
  std::string git_sha;          // first 7 lowercase hex characters of the commit
  std::string build_timestamp;  // UTC to the minute, "YYYY-MM-DDTHH:MMZ"

  static AppInfo current();
};

// The updater's build settings: the release feed's host (empty: no update checks in this
// build) and the Base64 text of the minisign public key releases are signed with.
std::string update_host();
std::string update_public_key();

// "dravo-app 2.10.4 (abc1234, built 2026-01-02T03:04Z)" without the newline.
std::string build_banner(const AppInfo& info);

}  // namespace dravo::app
