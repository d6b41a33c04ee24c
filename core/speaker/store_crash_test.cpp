// A process killed while it enrols, merges, renames and forgets people leaves a speaker
// store in which every operation is wholly there or wholly absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "core/base/lmdb/test_support.h"
#include "core/speaker/store.h"

namespace dravo::speaker {
namespace {

constexpr const char* kChildEnv = "DRAVO_SPEAKER_STORE_CRASH_WRITER";
constexpr int kReportFd = 3;

void report(const std::string& line) {
  const std::string out = line + "\n";
  if (::write(kReportFd, out.data(), out.size()) < 0) std::_Exit(5);
}

std::vector<float> voice_of(uint64_t i) {
  std::vector<float> v(16, 0.0f);
  v[i % 16] = 1.0f;
  return v;
}

// The child: rounds of create two people, enrol the first, merge the second into it,
// rename it, and forget it every other round; each commit is reported on descriptor 3.
TEST(SpeakerStoreCrash, ChildWriter) {
  const char* folder = std::getenv(kChildEnv);
  if (!folder) GTEST_SKIP() << "runs only as the child of KilledWriterLeavesWholeOperations";
  auto opened = LmdbSpeakerStore::open(folder);
  if (!opened) std::_Exit(3);
  SpeakerStore& store = **opened;
  for (uint64_t i = 0;; ++i) {
    auto a = store.create_person("a" + std::to_string(i), i);
    auto b = store.create_person("b" + std::to_string(i), i);
    if (!a || !b) std::_Exit(4);
    report("created " + *a + " " + *b);
    auto v = voice_of(i);
    if (!store.enrol(EnrolRequest{*a, v, "s", "M", 5000, i}, SpeakerTuning{})) std::_Exit(4);
    report("enrolled " + *a);
    if (!store.merge(*b, *a, i)) std::_Exit(4);
    report("merged " + *b + " " + *a);
    if (!store.rename(*a, "renamed" + std::to_string(i), i)) std::_Exit(4);
    report("renamed " + *a);
    if (i % 2 == 1) {
      if (!store.forget(*a, i)) std::_Exit(4);
      report("forgot " + *a);
    }
  }
}

TEST(SpeakerStoreCrash, KilledWriterLeavesWholeOperations) {
  lmdb::testing::TempDir dir;
  std::map<PersonId, std::string> last_step;  // a person → the last committed step
  std::map<PersonId, PersonId> merged_of;     // a → b
  {
    lmdb::testing::ReportingChild writer("SpeakerStoreCrash.ChildWriter", kChildEnv, dir.path().string());
    for (int lines = 0; lines < 90; ++lines) {
      std::istringstream in(writer.read_line());
      std::string step, a, b;
      in >> step >> a >> b;
      ASSERT_FALSE(step.empty()) << "the writer stopped early";
      if (step == "created") merged_of[a] = b;
      if (step == "merged") std::swap(a, b);
      last_step[a] = step;
    }
    ASSERT_TRUE(writer.kill_now());
  }

  auto opened = LmdbSpeakerStore::open(dir.path());
  ASSERT_TRUE(opened) << opened.error().to_string();
  SpeakerStore& store = **opened;
  auto people = store.people();
  ASSERT_TRUE(people) << people.error().to_string();
  std::map<PersonId, Person> live;
  for (const auto& p : *people) live[p.id] = p;

  for (const auto& [a, step] : last_step) {
    SCOPED_TRACE(a + " after " + step);
    const PersonId& b = merged_of.at(a);
    auto prints = store.voiceprints(a);
    auto rows = store.corrections(a);
    ASSERT_TRUE(prints && rows);
    if (step == "forgot") {
      EXPECT_FALSE(live.count(a));
      EXPECT_TRUE(prints->empty());
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ(rows->front().correction, Correction::forgotten());
      EXPECT_TRUE(store.voiceprints(b)->empty());
      EXPECT_TRUE(store.corrections(b)->empty());
      continue;
    }
    EXPECT_TRUE(live.count(a));
    if (step != "created") {
      EXPECT_EQ(prints->size(), 1u);
    }
    if (step == "merged" || step == "renamed") {
      EXPECT_FALSE(live.count(b));
    }
  }
  // Whatever the last, unreported operation was, it is whole: no rename without its row,
  // no voiceprint or row of anyone the store does not know.
  for (const auto& [id, p] : live) {
    auto rows = store.corrections(id);
    ASSERT_TRUE(rows);
    const bool renamed = p.name.rfind("renamed", 0) == 0;
    bool has_row = false;
    for (const auto& r : *rows) has_row |= r.correction.kind == Correction::Kind::Renamed && r.correction.to == p.name;
    EXPECT_EQ(renamed, has_row) << p.name;
  }
  for (const auto& [a, b] : merged_of) {
    if (live.count(a)) continue;
    // Never created, or forgotten with everything it held.
    auto rows = store.corrections(a);
    ASSERT_TRUE(rows);
    EXPECT_LE(rows->size(), 1u);
    EXPECT_TRUE(store.voiceprints(a)->empty());
  }
  // The file keeps working.
  EXPECT_TRUE(store.create_person("after the crash", 1));
}

}  // namespace
}  // namespace dravo::speaker
