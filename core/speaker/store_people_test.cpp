// People, merges, forgetting and the correction log of the speaker store; the rows'
// JSON and the file itself.
#include <gtest/gtest.h>

#include "core/base/lmdb/env.h"
#include "core/base/lmdb/keys.h"
#include "core/speaker/store_tables.h"
#include "core/speaker/store_test_support.h"

namespace dravo::speaker {
namespace {

using testing::unit_axis;
using testing::kSpace;
using testing::voice;
using K = SpeakerStoreError::Kind;

// Tests of people, merges and the log. The helpers person(), rows() and prints() work on the
// fixture's store_, and file_bytes() lets a test show that a refused call left the file unchanged.
class People : public testing::StoreTest {};

TEST_F(People, NamesAreTrimmedAndABlankOneWritesNothing) {
  const PersonId a = person("  Ada Lovelace\t");
  auto listed = store_->people();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "Ada Lovelace");
  EXPECT_EQ((*listed)[0].created_at_unix_ms, 1000u);
  EXPECT_EQ((*listed)[0].last_seen_unix_ms, 1000u);

  const std::string before = file_bytes();
  // U+3000 is the ideographic space, so trimming has to know Unicode blanks and not just the ASCII
  // ones.
  for (const char* blank : {"", "   ", "\u3000\n"}) {
    auto made = store_->create_person(blank, 5);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "a person needs a name");
    auto renamed = store_->rename(a, blank, 5);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind(), K::EmptyName);
  }
  // Refusals are decided before anything is written.
  EXPECT_EQ(file_bytes(), before);
  // An unknown person is reported before an empty name.
  EXPECT_EQ(store_->rename("01JUNKNOWN0000000000000000", " ", 5).error().to_string(),
            "no such person: 01JUNKNOWN0000000000000000");
  // Two people may share a name.
  EXPECT_NE(person("Ada Lovelace"), a);
}

// Three calls after the two creations give two rows: the merge takes number 1, the rename to the
// same trimmed name leaves no row and uses no number, and the last rename takes number 2.
TEST_F(People, RenameLogsOnlyRealChangesUnderTheLivePerson) {
  const PersonId a = person("Ada");
  const PersonId b = person("Bea");
  ASSERT_TRUE(store_->merge(b, a, 2000));
  ASSERT_TRUE(store_->rename(a, " Ada ", 3000));     // same name after trimming
  ASSERT_TRUE(store_->rename(b, "Ada King", 4000));  // a merged id renames its live person
  auto listed = store_->people();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "Ada King");
  const auto log = rows(a);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].correction, Correction::merged(b));
  // The old name is "Ada", not "Bea": the call named b, but it was the person b resolves to whose
  // name changed.
  EXPECT_EQ(log[1], (CorrectionRow{2, 4000, CorrectionSource::Human, Correction::renamed("Ada", "Ada King")}));
}

TEST_F(People, MergeRefusals) {
  const PersonId a = person("A"), b = person("B"), c = person("C");
  ASSERT_TRUE(store_->merge(b, a, 2000));
  struct Case {
    PersonId from, into;
    K kind;
    std::string text;
  };
  const Case cases[] = {
      {a, a, K::SelfMerge, "cannot merge " + a + " into itself"},
      {a, b, K::SelfMerge, "cannot merge " + a + " into itself"},  // b resolves to a
      {b, c, K::AlreadyMerged, b + " is already merged into " + a},
      {"nobody", a, K::NoSuchPerson, "no such person: nobody"},
      {c, "nobody", K::NoSuchPerson, "no such person: nobody"},
  };
  // Taken after the one merge that succeeds, so the comparison below covers just the refused ones.
  const std::string before = file_bytes();
  for (const auto& k : cases) {
    auto r = store_->merge(k.from, k.into, 3000);
    ASSERT_FALSE(r) << k.text;
    EXPECT_EQ(r.error().kind(), k.kind);
    EXPECT_EQ(r.error().to_string(), k.text);
  }
  EXPECT_EQ(file_bytes(), before);
  // A known person who was never merged and an unknown id are told apart: the first gets "is not
  // merged", the second NoSuchPerson.
  EXPECT_EQ(store_->unmerge(a, 3000).error().to_string(), a + " is not merged");
  EXPECT_EQ(store_->unmerge("nobody", 3000).error().kind(), K::NoSuchPerson);
  // A merged id cannot be forgotten by itself; the refusal names the person it was merged into.
  EXPECT_EQ(store_->forget(b, 3000).error().to_string(), b + " is already merged into " + a);
}

// The order of the merges decides the shape. b is already under c when a is merged into b, so a is
// linked straight to c. The next test makes the same two merges in the other order.
TEST_F(People, MergeIntoAMergedPersonFilesUnderItsRoot) {
  const PersonId a = person("A", 1), b = person("B", 2), c = person("C", 3);
  ASSERT_TRUE(store_->merge(b, c, 10));
  ASSERT_TRUE(store_->merge(a, b, 11));
  ASSERT_TRUE(store_->enrol(voice(a, unit_axis(0), 5000), SpeakerTuning{}));
  ASSERT_TRUE(store_->enrol(voice(c, unit_axis(1), 5000, "M1", 1), SpeakerTuning{}));

  auto listed = store_->people();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, c);
  // The whole family's log, interleaved by seq, from any member.
  const auto log = rows(a);
  // Both merge rows are filed under c, and a, b and c read the same log because each resolves to
  // c.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].correction, Correction::merged(b));
  EXPECT_EQ(log[1].correction, Correction::merged(a));
  EXPECT_EQ(rows(b), log);
  EXPECT_EQ(prints(a).size(), 2u);
  // Oldest first, whoever they are filed under.
  EXPECT_EQ(prints(b)[0].person, c);

  // a was filed under c, not b: unmerging b leaves it with c.
  ASSERT_TRUE(store_->unmerge(b, 12));
  // The unmerge is filed under c, the person b left, and takes the next number, 3. So a, still
  // with c, sees all three rows, while b on its own has none.
  EXPECT_EQ(rows(a).back(), (CorrectionRow{3, 12, CorrectionSource::Human, Correction::unmerged(b)}));
  EXPECT_EQ(rows(a).size(), 3u);
  EXPECT_TRUE(rows(b).empty());
  EXPECT_EQ(prints(c).size(), 2u);
  EXPECT_TRUE(prints(b).empty());
}

// Here a is merged into b while b is still live, so a's link points at b and stays there when b
// goes under c. Unmerging b cuts only the link from b to c, and a leaves with it.
TEST_F(People, PeopleMergedIntoAPersonFollowItOut) {
  const PersonId a = person("A", 1), b = person("B", 2), c = person("C", 3);
  ASSERT_TRUE(store_->merge(a, b, 10));
  ASSERT_TRUE(store_->merge(b, c, 11));
  // Row 1 is filed under b and row 2 under c; a sees both as long as the family is joined.
  EXPECT_EQ(rows(a).size(), 2u);  // a resolves through b to c
  ASSERT_TRUE(store_->unmerge(b, 12));
  auto listed = store_->people();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, b);
  EXPECT_EQ((*listed)[1].id, c);
  // With b out again, a's family is a and b, so row 1, filed under b, is all that remains in view.
  // The rows for merging and unmerging b stay with c.
  EXPECT_EQ(rows(a), (std::vector<CorrectionRow>{{1, 10, CorrectionSource::Human, Correction::merged(a)}}));
  EXPECT_EQ(rows(c).back().correction, Correction::unmerged(b));
}

TEST_F(People, ForgettingRemovesTheWholeFamilyButOneRow) {
  const PersonId a = person("A"), b = person("B"), other = person("Other");
  ASSERT_TRUE(store_->enrol(voice(a, unit_axis(0), 5000), SpeakerTuning{}));
  ASSERT_TRUE(store_->enrol(voice(b, unit_axis(1), 5000), SpeakerTuning{}));
  ASSERT_TRUE(store_->enrol(voice(other, unit_axis(2), 5000), SpeakerTuning{}));
  // Gives b a row of its own before the merge, so the test can show that forgetting a also clears
  // rows filed under a merged member.
  ASSERT_TRUE(store_->rename(b, "Bee", 1500));
  ASSERT_TRUE(store_->merge(b, a, 2000));
  ASSERT_TRUE(store_->forget(a, 3000));

  auto listed = store_->people();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, other);
  // The rename took number 1 and the merge 2. Both rows are gone, yet the new row gets 3, not 1.
  // It is read by the exact id, as a no longer resolves.
  EXPECT_EQ(rows(a), (std::vector<CorrectionRow>{{3, 3000, CorrectionSource::Human, Correction::forgotten()}}));
  EXPECT_TRUE(rows(b).empty());
  EXPECT_TRUE(prints(a).empty());
  EXPECT_TRUE(prints(b).empty());
  EXPECT_EQ(prints(other).size(), 1u);
  auto matching = store_->people_for_matching(kSpace);
  ASSERT_TRUE(matching);
  ASSERT_EQ(matching->size(), 1u);
  EXPECT_EQ((*matching)[0].id, other);
  // Forgetting an unknown person writes nothing.
  const std::string before = file_bytes();
  // Forgetting an unknown id succeeds, unlike rename, merge and unmerge, which answer
  // NoSuchPerson; a repeated forget is therefore no error.
  EXPECT_TRUE(store_->forget("nobody", 4000));
  EXPECT_EQ(file_bytes(), before);
}

// Each step merges the live person into a new one, so the chain grows by one link at its live end,
// and chain[i] stands 64 − i links from chain[64]. The limit falls between chain[0] and chain[1].
TEST_F(People, MergeChainsResolveUpToSixtyThreeLinks) {
  std::vector<PersonId> chain{person("p0", 0)};
  for (int i = 1; i <= 64; ++i) {
    chain.push_back(person("p" + std::to_string(i), i));
    ASSERT_TRUE(store_->merge(chain[i - 1], chain[i], 100 + i));
  }
  // chain[0] is 64 merges from the live person; chain[1] is 63.
  EXPECT_EQ(store_->rename(chain[0], "x", 500).error().kind(), K::NoSuchPerson);
  // Reads do not fail for an id that no longer resolves; they come back empty, while the rename
  // above is refused.
  EXPECT_TRUE(prints(chain[0]).empty());
  EXPECT_TRUE(rows(chain[0]).empty());    // the rows filed under exactly that id: none
  // The row for merging chain[i - 1] is filed under chain[i], so the 64 rows lie under chain[1] to
  // chain[64] and none under chain[0].
  EXPECT_EQ(rows(chain[1]).size(), 64u);  // the log of the family chain[0] left
  ASSERT_TRUE(store_->rename(chain[1], "last", 501));
  auto listed = store_->people();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "last");
}

TEST_F(People, SequenceNumbersAreStoreWide) {
  const PersonId a = person("A"), b = person("B");
  // Each name differs from the one before it, so all seven renames are logged, as 1 to 7. The
  // first row for b is then 8, since the count does not restart for each person.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(store_->rename(a, "A" + std::to_string(i), 10 + i));
  ASSERT_TRUE(store_->rename(b, "B2", 20));
  const auto log = rows(b);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].seq, 8u);
  EXPECT_EQ(rows(a).back().seq, 7u);
}

// Sets up four people, of whom one may be offered: b is folded into a, the third has only a
// revoked print, and the fourth has a print in another space.
TEST_F(People, MatchingOffersUsablePrintsOfTheWholeFamily) {
  const PersonId a = person("A", 1), b = person("B", 2), revoked_only = person("R", 3), elsewhere = person("E", 4);
  ASSERT_TRUE(store_->enrol(voice(a, unit_axis(0), 5000), SpeakerTuning{}));
  ASSERT_TRUE(store_->enrol(voice(b, unit_axis(1), 16000, "M1", 1), SpeakerTuning{}));
  ASSERT_TRUE(store_->merge(b, a, 10));
  auto r = store_->enrol(voice(revoked_only, unit_axis(2), 5000), SpeakerTuning{});
  ASSERT_TRUE(r);
  ASSERT_TRUE(store_->revoke(revoked_only, r->voiceprint, 11));
  ASSERT_TRUE(store_->enrol(voice(elsewhere, unit_axis(3), 5000, "M1", 2000, "space-b"), SpeakerTuning{}));

  auto matching = store_->people_for_matching(kSpace);
  ASSERT_TRUE(matching);
  // People left without a usable print in the space are missing from the answer altogether, not
  // listed with an empty set.
  ASSERT_EQ(matching->size(), 1u);
  EXPECT_EQ((*matching)[0].id, a);
  EXPECT_EQ((*matching)[0].name, "A");
  // The order is part of the check: b's 16000 ms print comes before a's 5000 ms one, although a's
  // was enrolled first.
  EXPECT_EQ((*matching)[0].prints, (std::vector<MatchingPrint>{{unit_axis(1), VoiceprintState::Candidate, 16000},
                                                               {unit_axis(0), VoiceprintState::Candidate, 5000}}));
}

// The rows' JSON, read as the store reads them.
TEST(SpeakerStoreRows, WordsAndFormsAreExact) {
  const std::string print_head = R"({"id":1,"person":"P","embedding":[0.5,1],"space":"s","state":)";
  const std::string print_tail = R"(,"source_meeting":"M","clean_ms":4000,"created_at_unix_ms":1,"confirmations":1})";
  const std::string row_head = R"({"seq":1,"at_unix_ms":2,"source":"human","correction":)";
  struct Case {
    std::string name;
    std::string json;
    bool voiceprint;                   // else a correction row
    std::optional<std::string> error;  // fragment of the refusal
  };
  // A correction without details is a bare word, and one with details is an object with a single
  // key. So "forgotten" stands alone, while a bare "renamed" is refused for lack of its two names.
  const Case cases[] = {
      {"capitalised state", print_head + R"("Candidate")" + print_tail, true, {}},
      {"lower-case state", print_head + R"("candidate")" + print_tail, true, "unknown variant `candidate`"},
      {"bare forgotten", row_head + R"("forgotten"})", false, {}},
      {"bare renamed", row_head + R"("renamed"})", false, "invalid type: unit variant"},
      {"renamed", row_head + R"({"renamed":{"from":"a","to":"b"}}})", false, {}},
      {"system source",
       R"({"seq":1,"at_unix_ms":2,"source":"system","correction":{"voiceprint_deleted":{"voiceprint":3}}})",
       false,
       {}},
      {"unknown source", R"({"seq":1,"at_unix_ms":2,"source":"robot","correction":"forgotten"})", false,
       "unknown variant `robot`"},
      {"missing seq", R"({"at_unix_ms":2,"source":"human","correction":"forgotten"})", false, "missing field `seq`"},
      {"seq twice", R"({"seq":1,"seq":2,"at_unix_ms":2,"source":"human","correction":"forgotten"})", false,
       "duplicate field `seq`"},
  };
  for (const auto& k : cases) {
    // The lambdas run on the spot and bring both decoders to one form: empty when the row was
    // accepted, otherwise the text of the refusal.
    const std::optional<std::string> err = k.voiceprint ? [&]() -> std::optional<std::string> {
      auto r = store::decode_voiceprint(k.json);
      return r ? std::nullopt : std::optional(r.error().to_string());
    }()
        : [&]() -> std::optional<std::string> {
            auto r = store::decode_correction(k.json);
            return r ? std::nullopt : std::optional(r.error().to_string());
          }();
    if (!k.error) {
      // The streamed message is evaluated only when the check fails, which here means err holds a
      // value, so the dereference does not meet an empty optional.
      EXPECT_FALSE(err) << k.name << ": " << *err;
    } else {
      ASSERT_TRUE(err) << k.name;
      EXPECT_NE(err->find(*k.error), std::string::npos) << k.name << ": " << *err;
      // rfind from position 0 can match only at the very start, so this tests for a prefix. The
      // wording says "encoded" for rows that fail to decode as well.
      EXPECT_EQ(err->rfind("speaker store row could not be encoded: ", 0), 0u) << *err;
    }
  }
  // Rows are written compactly, keys in order, an unmerged person with null.
  auto person_text = store::encode_person(Person{"P", "Ada", 1, 2, std::nullopt});
  ASSERT_TRUE(person_text);
  EXPECT_EQ(*person_text, R"({"id":"P","name":"Ada","created_at_unix_ms":1,"last_seen_unix_ms":2,"merged_into":null})");
  // Reading is looser than writing: a missing merged_into means not merged, unknown keys are
  // skipped, and the keys may come in any order.
  for (const char* merged :
       {R"({"id":"P","name":"A","created_at_unix_ms":1,"last_seen_unix_ms":1})",
        R"({"merged_into":null,"extra":3,"id":"P","name":"A","created_at_unix_ms":1,"last_seen_unix_ms":1})"}) {
    auto p = store::decode_person(merged);
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_FALSE(p->merged_into);
  }
  auto row_text = store::encode_correction(CorrectionRow{4, 5, CorrectionSource::Human, Correction::forgotten()});
  ASSERT_TRUE(row_text);
  EXPECT_EQ(*row_text, R"({"seq":4,"at_unix_ms":5,"source":"human","correction":"forgotten"})");
}

// Adds a way to plant rows that the store itself would not write, for tests of what it does on
// meeting them.
class StoreFile : public testing::StoreTest {
 protected:
  // Writes one raw row into a table of the closed store file.
  void put_raw(const char* table, const std::string& key, const std::string& value) {
    // The store has to let go of the file first, as its lock would refuse the second environment
    // opened below.
    close();
    lmdb::EnvOptions options;
    // Repeats the declaration from LmdbSpeakerStore::open, so the file is opened with the tables
    // it was made with; the two have to change together.
    options.tables = {{"people", "text", "json Person"},
                      {"voiceprints", "(text, u32)", "json Voiceprint"},
                      {"corrections", "(text, u64)", "json CorrectionRow"}};
    options.schema = true;
    auto env = lmdb::Env::open(file(), std::move(options));
    ASSERT_TRUE(env) << env.error().to_string();
    auto t = (*env)->table(table);
    // The callback's errors are already LMDB errors, so the mapper passes them through unchanged.
    auto w = (*env)->write<bool, lmdb::LmdbError>(
        [&](lmdb::Txn& txn) -> lmdb::LmdbResult<bool> {
          if (auto s = txn.put(t, key, value); !s) return Err(s.error());
          return true;
        },
        [](lmdb::LmdbError e) { return e; });
    ASSERT_TRUE(w) << w.error().to_string();
    // Closes this environment before the store is opened again; while it is open, it holds the
    // file's lock and reopen() would be refused.
    env->reset();
    reopen();
  }
};

TEST_F(StoreFile, AnUndecodableRowFailsEveryOperation) {
  const PersonId a = person("A");
  // The planted row lacks last_seen_unix_ms and belongs to nobody the calls below ask about. They
  // fail all the same, since each one loads all the tables before it answers.
  put_raw("people", "01BROKEN000000000000000000",
          R"({"id":"01BROKEN000000000000000000","name":"B","created_at_unix_ms":1})");
  // Generic because the operations return different result types; all of them have to give the
  // same kind and name the missing field.
  auto expect_encode = [](const auto& r, const char* op) {
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().kind(), K::Encode) << op;
    EXPECT_NE(r.error().to_string().find("missing field `last_seen_unix_ms`"), std::string::npos)
        << op << ": " << r.error().to_string();
  };
  expect_encode(store_->people(), "people");
  expect_encode(store_->create_person("C", 1), "create_person");
  expect_encode(store_->rename(a, "A2", 1), "rename");
  expect_encode(store_->voiceprints(a), "voiceprints");
  expect_encode(store_->enrol(voice(a, unit_axis(0), 5000), SpeakerTuning{}), "enrol");
  expect_encode(store_->forget(a, 1), "forget");
  expect_encode(store_->corrections(a), "corrections");
  expect_encode(store_->people_for_matching(kSpace), "people_for_matching");
}

TEST_F(StoreFile, ASecondOpenerIsRefusedAndAFreshFileAnswersEmpty) {
  auto listed = store_->people();
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_TRUE(listed->empty());
  // The fixture still has the store open, so this also shows that a second open within the same
  // process is refused, and as Open, not as a general storage error.
  auto second = LmdbSpeakerStore::open(dir_->path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), K::Open);
  const std::string head = "could not open the speaker store at " + file().string() + ": ";
  EXPECT_EQ(second.error().to_string().rfind(head, 0), 0u) << second.error().to_string();
  // Something must follow the fixed prefix, so the reason for the refusal is not lost.
  EXPECT_GT(second.error().to_string().size(), head.size());
}

TEST_F(StoreFile, AFolderThatCannotBeMadeIsFolder) {
  // A plain file where a parent folder is needed makes creating the directory fail, so open()
  // stops before it reaches the database file.
  const auto blocker = dir_->path() / "plain-file";
  { std::ofstream(blocker) << "x"; }
  auto r = LmdbSpeakerStore::open(blocker / "meetings");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), K::Folder);
  EXPECT_EQ(r.error().to_string().rfind("could not use " + (blocker / "meetings").string() + ": ", 0), 0u)
      << r.error().to_string();
}

}  // namespace
}  // namespace dravo::speaker
