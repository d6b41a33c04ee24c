/*
 * Table test of the JSON record reader: each row parses one small document, makes a single typed
 * read of key "k", and checks both what was found and whether the reader still counts the record
 * as good.
 */
#include "core/calendar/wire.h"

#include <gtest/gtest.h>

namespace dravo::calendar::wire {
namespace {

// The reading rules every provider record follows, one member at a time.
TEST(WireReader, DefaultsTakeOnlyAbsentKeysAndNullFailsWhereAValueIsDue) {
  enum class Read { Flag, Array, Text, Member };
  struct Case {
    const char* json;
    Read read;
    bool ok;
    bool present;  // flag true / array, text or member found
  } cases[] = {
      {R"({})", Read::Flag, true, false},
      {R"({"k":true})", Read::Flag, true, true},
      {R"({"k":null})", Read::Flag, false, false},
      {R"({"k":"true"})", Read::Flag, false, false},
      {R"({})", Read::Array, true, false},
      {R"({"k":[]})", Read::Array, true, true},
      {R"({"k":null})", Read::Array, false, false},
      {R"({"k":{}})", Read::Array, false, false},
      {R"({"k":null})", Read::Text, true, false},
      {R"({"k":"a"})", Read::Text, true, true},
      {R"({"k":1})", Read::Text, false, false},
      {R"({"k":null})", Read::Member, true, false},  // optional records: null is none
      {R"({"k":{"x":[1,{"y":null}]},"kind":"x","etag":"y"})", Read::Member, true, true},
      {R"({"k":true,"k":false})", Read::Flag, false, false},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    // The reader points into `v`, so `v` has to outlive it. A new reader per row keeps one row's
    // failure out of the next.
    Reader r(&*v);
    bool present = false;
    switch (c.read) {
      case Read::Flag: present = r.flag("k"); break;
      case Read::Array: present = r.array("k") != nullptr; break;
      case Read::Text: present = r.text("k").has_value(); break;
      case Read::Member: present = r.member("k") != nullptr; break;
    }
    // Both checks are needed: for a null "k", the array and the text read both find nothing, but
    // only the array read turns ok() false.
    EXPECT_EQ(r.ok(), c.ok) << c.json;
    EXPECT_EQ(present, c.present) << c.json;
  }
}

}  // namespace
}  // namespace dravo::calendar::wire
