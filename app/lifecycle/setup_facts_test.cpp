/*
 * Checks the GECOS parsing on plain strings, without reading the real account, and pins the two
 * constant answers.
 */
#include "app/lifecycle/setup_facts.h"

#include <gtest/gtest.h>

namespace dravo::app::lifecycle {
namespace {

TEST(SetupFacts, TheFullNameIsTheGecosFieldUpToItsFirstComma) {
  struct Case {
    std::string_view gecos, name;
  };
  // The cases include a leading comma, an empty field, a field with no comma and a name with
  // multi-byte letters.
  for (const Case& c : {Case{"Sam Lee Rivers,,,", "Sam Lee Rivers"}, Case{",,,", ""}, Case{"", ""},
                        Case{"Ada Byron", "Ada Byron"}, Case{"Zoë Ñandú,Room 4,555", "Zoë Ñandú"}})
    EXPECT_EQ(full_name_from_gecos(c.gecos), c.name) << c.gecos;
}

TEST(SetupFacts, GlobeKeyAndTemporaryPlaceHaveNothingToReadHere) {
  EXPECT_EQ(globe_key_name(globe_key()), "unknown");
  EXPECT_FALSE(this_copy_runs_from_a_temporary_place());
}

}  // namespace
}  // namespace dravo::app::lifecycle
