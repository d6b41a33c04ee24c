/*
 * Checks the filing rules in two groups: the pure name functions through tables of typed input and
 * expected result, and the store functions against a real store in a temporary directory. The
 * write tests add meetings through a fixture, file names on one of them, and compare both the
 * returned value and a fresh read of the record. Refusals are checked for their kind and for
 * leaving the record as it was.
 */
#include "core/meeting/filing/filing.h"

#include <gtest/gtest.h>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/store/store_test_support.h"

namespace dravo::meeting::filing {
namespace {

using lmdb::testing::TempDir;
using meeting::testing::id_at;
using meeting::testing::open_store;

// The value of a filing that must succeed.
template <typename T>
T ok(Result<T, FilingError> r) {
  // The message is built only when the check fails, so `error()` is not called on a success. A
  // failed filing then yields an empty value and the test runs on to its own comparison.
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? std::move(*r) : T{};
}

// Counts pieces, not bytes, so a non-ASCII letter repeated 60 times is 60 characters but more than
// 60 bytes.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(FilingNames, ProjectNamesAreCleanedAndLimitedInCharacters) {
  struct Case {
    std::string typed;
    Result<std::optional<std::string>, FilingRefusal> want;
  };
  // The limit is tried at 60 and 61 with both one-byte and longer letters; a limit counted in
  // bytes would wrongly refuse the 60 "é". The case with U+00A0 and U+2003 shows that cleaning
  // covers more than ASCII white space.
  const Case cases[] = {
      {"  Q3 \t plan ", std::optional<std::string>("Q3 plan")},
      {"a\u00a0\u2003b\nc", std::optional<std::string>("a b c")},
      {" \t\n ", std::optional<std::string>()},
      {"", std::optional<std::string>()},
      {repeat("x", 60), std::optional<std::string>(repeat("x", 60))},
      {repeat("é", 60), std::optional<std::string>(repeat("é", 60))},
      {"  " + repeat("x", 60) + "  ", std::optional<std::string>(repeat("x", 60))},
      {repeat("x", 61), Err(FilingRefusal::ProjectNameTooLong)},
      {repeat("é", 61), Err(FilingRefusal::ProjectNameTooLong)},
  };
  for (const Case& c : cases) EXPECT_EQ(project_name(c.typed), c.want) << c.typed;
  EXPECT_EQ(FilingError::refused(FilingRefusal::ProjectNameTooLong).to_string(),
            "Keep a project name to 60 characters or fewer.");
}

TEST(FilingNames, TagListsAreCleanedDeduplicatedAndLimited) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("t" + std::to_string(i));
  std::vector<std::string> eleven = ten;
  eleven.push_back("t10");
  // "T3" is the same name as "t3", so this list has eleven entries but ten names and must pass,
  // while `eleven` must not.
  std::vector<std::string> eleven_entries = ten;
  eleven_entries.push_back("T3");
  struct Case {
    const char* what;
    std::vector<std::string> typed;
    Result<std::vector<std::string>, FilingRefusal> want;
  };
  // In "first failure decides" the overlong entry stands before the blank one, so swapping the two
  // checks would not matter but scanning all entries for blanks first would.
  const Case cases[] = {
      {"case duplicates", {"Budget", " budget ", "BUDGET", "q3  plan"}, std::vector<std::string>{"Budget", "q3 plan"}},
      {"empty list", {}, std::vector<std::string>{}},
      {"blank entry", {"fine", "  ", "also fine"}, Err(FilingRefusal::EmptyTag)},
      {"32 chars", {repeat("ü", 32)}, std::vector<std::string>{repeat("ü", 32)}},
      {"33 chars", {repeat("ü", 33)}, Err(FilingRefusal::TagTooLong)},
      {"first failure decides", {repeat("x", 33), ""}, Err(FilingRefusal::TagTooLong)},
      {"ten", ten, ten},
      {"eleven distinct", eleven, Err(FilingRefusal::TooManyTags)},
      {"eleven entries, ten distinct", eleven_entries, ten},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_names(c.typed), c.want) << c.what;
  EXPECT_EQ(FilingError::refused(FilingRefusal::EmptyTag).to_string(), "Type a tag.");
  EXPECT_EQ(FilingError::refused(FilingRefusal::TooManyTags).to_string(), "A meeting can have up to 10 tags.");
  EXPECT_EQ(FilingError::refused(FilingRefusal::TagTooLong).to_string(), "Keep a tag to 32 characters or fewer.");
}

// The trailing space makes two names differ: `same_name` does no cleaning, so both sides have to
// be clean before they are compared.
TEST(FilingNames, SameNameComparesLowerCaseFormsOnly) {
  EXPECT_TRUE(same_name("Apollo", "aPOLLO"));
  EXPECT_TRUE(same_name("ÉTÉ", "été"));
  EXPECT_FALSE(same_name("Apollo ", "Apollo"));
}

// `dir` is declared before `store`, so the store is destroyed first and its directory after it.
struct FilingFixture {
  TempDir dir;
  std::unique_ptr<LmdbMeetingStore> store = open_store(dir.path());

  // `start` feeds both the id and the row, so each call in a test needs its own value. The title
  // is set so that a test can see that a filing write leaves the other fields alone.
  std::string add(uint64_t start, std::optional<std::string> project = {}, std::vector<std::string> tags = {}) {
    MeetingRecord r = meeting::testing::row(id_at(start), start);
    r.filing.project = std::move(project);
    r.filing.tags = std::move(tags);
    r.title = "kept";
    EXPECT_TRUE(store->insert_meeting(r));
    return r.id;
  }
  MeetingRecord stored(const std::string& id) { return store->meeting(id).value().value(); }
};

TEST(FilingWrites, AProjectTakesTheSpellingOfAnotherMeetingUnlessThisOneAloneUsesIt) {
  FilingFixture f;
  const std::string other = f.add(1000, "Apollo");
  const std::string id = f.add(2000);
  EXPECT_EQ(ok(file_project(*f.store, id, "  APOLLO ")), std::optional<std::string>("Apollo"));
  EXPECT_EQ(f.stored(id).filing.project, "Apollo");
  EXPECT_EQ(f.stored(id).title, "kept");

  // Now only this meeting holds "Apollo", and its own spelling is left out, so the typed capitals
  // stand.
  ASSERT_TRUE(f.store->delete_meeting(other));
  EXPECT_EQ(ok(file_project(*f.store, id, "APOLLO")), std::optional<std::string>("APOLLO"));
  EXPECT_EQ(ok(file_project(*f.store, id, " \t ")), std::optional<std::string>());
  EXPECT_EQ(f.stored(id).filing.project, std::nullopt);
}

TEST(FilingWrites, SettlingADraftLeavesNoMeetingOutAndReadsNothingForABlankName) {
  FilingFixture f;
  f.add(1000, "Apollo");
  f.add(3000, "APOLLO");
  // Both meetings use the name; the one at 3000 is newer than the one at 1000, so its "APOLLO"
  // wins.
  EXPECT_EQ(ok(settle_project_name(*f.store, "apollo", std::nullopt)), std::optional<std::string>("APOLLO"));
  EXPECT_EQ(ok(settle_project_name(*f.store, "Hiring  plan", std::nullopt)), std::optional<std::string>("Hiring plan"));
  EXPECT_EQ(ok(settle_project_name(*f.store, "", std::nullopt)), std::optional<std::string>());
}

TEST(FilingWrites, TagsTakeSpellingsInUseKeepTheirOrderAndAnEmptyListClears) {
  FilingFixture f;
  f.add(1000, {}, {"Budget"});
  const std::string id = f.add(2000, {}, {"old"});
  // "Hiring" falls away as a repeat of "hiring", "BUDGET" takes the other meeting's spelling, and
  // "old" is gone because the list is replaced, not added to.
  EXPECT_EQ(ok(file_tags(*f.store, id, {"hiring", "BUDGET", "Hiring"})),
            (std::vector<std::string>{"hiring", "Budget"}));
  EXPECT_EQ(f.stored(id).filing.tags, (std::vector<std::string>{"hiring", "Budget"}));
  EXPECT_EQ(ok(file_tags(*f.store, id, {})), std::vector<std::string>{});
  EXPECT_TRUE(f.stored(id).filing.tags.empty());
}

TEST(FilingWrites, RefusalsWriteNothingAndAnUnknownMeetingIsNoMeeting) {
  FilingFixture f;
  const std::string id = f.add(1000, "Apollo", {"a"});
  // "x" alone would be valid; the blank entry after it refuses the whole list, so no part of it is
  // stored.
  auto refused = file_tags(*f.store, id, {"x", ""});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_refusal());
  EXPECT_EQ(refused.error().refusal(), FilingRefusal::EmptyTag);
  auto too_long = file_project(*f.store, id, repeat("p", 61));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().refusal(), FilingRefusal::ProjectNameTooLong);
  EXPECT_EQ(f.stored(id).filing, (MeetingFiling{"Apollo", {"a"}}));

  // The name passes the checks, so the failure comes from the store, and the last check shows that
  // no record was created for the id.
  auto gone = file_project(*f.store, id_at(77), "Apollo");
  ASSERT_FALSE(gone);
  ASSERT_FALSE(gone.error().is_refusal());
  EXPECT_EQ(gone.error().store_error().kind(), MeetingStoreError::Kind::NoMeeting);
  EXPECT_FALSE(f.store->meeting(id_at(77)).value());
}

}  // namespace
}  // namespace dravo::meeting::filing
