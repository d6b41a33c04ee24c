/*
 * Checks both failure messages of load_into() and then a real load through the process-wide table.
 */
#include "os-calendar/eds_library.h"

#include <gtest/gtest.h>

namespace dravo::os_calendar::eds {
namespace {

TEST(EdsLibrary, AMissingLibraryOrFunctionIsASentenceNamingIt) {
  struct Case {
    const char* library;
    std::string says;
  };
  const Case cases[] = {
      {"libdravo-absent-calendar.so.0",
       "the desktop calendar library libdravo-absent-calendar.so.0 could not be loaded (libdravo-absent-calendar.so.0: "
       "cannot open shared object file"},
      {"libc.so.6", "the desktop calendar library libc.so.6 has no function e_cal_client_connect_sync"},
  };
  for (const Case& c : cases) {
    Api api;
    auto loaded = load_into(c.library, api);
    ASSERT_FALSE(loaded) << c.library;
    // Only the beginning is compared, as the loader's own wording follows it.
    EXPECT_EQ(loaded.error().substr(0, c.says.size()), c.says);
  }
}

TEST(EdsLibrary, LoadsEveryFunctionOfTheServiceLibraries) {
  ASSERT_TRUE(load()) << load().error();
  EXPECT_NE(api().e_source_registry_new_sync, nullptr);
  EXPECT_NE(api().i_cal_timezone_get_utc_timezone, nullptr);
  // Equal results show that the table reaches the same library instance the test is linked with.
  EXPECT_EQ(api().i_cal_timezone_get_utc_timezone(), i_cal_timezone_get_utc_timezone());
}

}  // namespace
}  // namespace dravo::os_calendar::eds
