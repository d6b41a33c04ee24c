/*
 * Answers the setup questions from the account database, or with constants where this platform has
 * nothing to read.
 */
#include "app/lifecycle/setup_facts.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace dravo::app::lifecycle {

std::string_view globe_key_name(GlobeKey key) {
  constexpr std::array<std::string_view, 3> kNames = {"doNothing", "other", "unknown"};
  // Indexed by the enum's value without a bounds check, so the names must keep the order of
  // GlobeKey.
  return kNames[static_cast<size_t>(key)];
}

std::string full_name_from_gecos(std::string_view gecos) { return std::string(gecos.substr(0, gecos.find(','))); }

std::string full_user_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to suggest; 16 KiB is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_gecos == nullptr)
    return "";
  return full_name_from_gecos(found->pw_gecos);
}

GlobeKey globe_key() { return GlobeKey::Unknown; }

bool this_copy_runs_from_a_temporary_place() { return false; }

}  // namespace dravo::app::lifecycle
