#include "core/base/dynamic_library.h"

#include <gtest/gtest.h>

#include <cstring>

// Declared only, never defined: no library has it.
extern "C" int dravo_no_such_function(int);

namespace dravo::dynamic_library {
namespace {

#define PRESENT(X) X(strlen)
#define ONE_MISSING(X) X(strlen) X(dravo_no_such_function)
struct Present {
  PRESENT(DRAVO_DYNAMIC_MEMBER)
};
struct OneMissing {
  ONE_MISSING(DRAVO_DYNAMIC_MEMBER)
};
struct FromNoLibrary {
  PRESENT(DRAVO_DYNAMIC_MEMBER)
};

// A table loads once, typed as the library declares it; a library that cannot be opened
// and a function the library lacks each fail with a sentence naming them, and the first
// answer stays.
TEST(DynamicLibrary, LoadsATableOnceOrNamesWhatIsMissing) {
  const auto& present =
      load<Present>("libc.so.6", [](Resolver& resolver, Present& api) { PRESENT(DRAVO_DYNAMIC_RESOLVE) });
  ASSERT_TRUE(present) << present.error();
  EXPECT_EQ((*present)->strlen("four"), 4u);
  EXPECT_EQ(&load<Present>("libc.so.6", [](Resolver&, Present&) { FAIL() << "loaded twice"; }), &present);

  const auto& missing =
      load<OneMissing>("libc.so.6", [](Resolver& resolver, OneMissing& api) { ONE_MISSING(DRAVO_DYNAMIC_RESOLVE) });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the library libc.so.6 has no function dravo_no_such_function");

  const auto& none = load<FromNoLibrary>("libdravo-none.so.0",
                                         [](Resolver& resolver, FromNoLibrary& api) { PRESENT(DRAVO_DYNAMIC_RESOLVE) });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rfind("the library libdravo-none.so.0 could not be loaded (", 0), 0u) << none.error();
}

}  // namespace
}  // namespace dravo::dynamic_library
