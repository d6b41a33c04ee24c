/*
 * Checks the moves log end to end: each test takes a snapshot of a small transcript, changes
 * attributions by hand or through a cut, steps, writes, and reads the file back as JSON. The
 * fixture gives each test its own directory and store with three utterances: microphone speech,
 * system speech, and a blank system piece. A last test covers the speaker keys on their own.
 */
#include "core/meeting/moves/move_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/json.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/revision.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

namespace fs = std::filesystem;
using testing::utterance;

struct MovesFixture : ::testing::Test {
  fs::path dir;
  std::unique_ptr<LmdbMeetingStore> store;
  std::string id = testing::id_at(1'700'000'000'000);
  UtteranceSet set;

  void SetUp() override {
    // `mkdtemp` writes the final name over the X's, so this must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/dravo-moves-XXXXXX";
    dir = ::mkdtemp(tmpl);
    store = testing::open_store(dir);
    // The log creates its file but not the meeting's folder.
    fs::create_directory(dir / id);
    set = UtteranceSet::from_parts(
        UtteranceIds(id, 4),
        {utterance(id, 1, SpoolTrack::Microphone, {0, 16000}, "hello there"),
         utterance(id, 2, SpoolTrack::System, {0, 32000}, "so that is the plan yeah", Attribution::attributed("sys-1")),
         utterance(id, 3, SpoolTrack::System, {32000, 40000}, "   ", Attribution::attributed("sys-1"))},
        {});
  }
  void TearDown() override {
    // Closes the store before its files are removed.
    store.reset();
    fs::remove_all(dir);
  }
  fs::path log_file() const { return dir / id / kMovesLogFile; }
  std::vector<json::Value> lines() const {
    std::ifstream in(log_file());
    std::vector<json::Value> out;
    for (std::string line; std::getline(in, line);) out.push_back(*json::parse(line));
    return out;
  }
};

TEST_F(MovesFixture, NothingChangedWritesNoFileAndMicrophoneToMicIsNoMove) {
  auto moves = Moves::create(set);
  // The provisional attribution already has the key "mic", so the comparison finds no change and
  // `write` returns before it opens a file.
  set.utterances[0].attribution = Attribution::attributed("mic");
  moves.step(set, MoveBy::Word);
  EXPECT_TRUE(moves.moves().empty());
  moves.write(*store, id);
  EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(MovesFixture, ACutTailIsComparedWithItsSourceAndKeepsItsOwnSeq) {
  auto moves = Moves::create(set);
  RevisionPlan plan;
  AnchorPair anchors;
  // Byte 19 of "so that is the plan yeah" lies right after "plan", so the tail holds the one word
  // "yeah".
  ASSERT_TRUE(plan.apply(set, testing::cut(SpoolTrack::System, 2, {19}, 0, CutBy::Turn), anchors));
  const auto& parts = plan.revisions.back().parts;
  ASSERT_EQ(parts.size(), 2u);
  const uint64_t tail = parts[1].id.seq;
  // Only the tail changes speaker; the head keeps "sys-1", so one move is expected and not two.
  // The tail's seq is absent from the snapshot, which forces the lookup through the revision to
  // utterance 2.
  for (auto& u : set.utterances)
    if (u.id.seq == tail) u.attribution = Attribution::attributed("sys-2");
  moves.step(set, MoveBy::Turn);
  ASSERT_EQ(moves.moves().size(), 1u);
  EXPECT_EQ(moves.moves()[0].utterance.id.seq, tail);
  EXPECT_EQ(moves.moves()[0].from, Attribution::attributed("sys-1"));

  moves.write(*store, id, 1234);
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& m : *l[0].as_object()) keys.push_back(m.key);
  // The order of the keys is part of what is checked, not only their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"at_ms", "by", "track", "seq", "start_sample", "end_sample", "words",
                                            "from", "to", "text"}));
  EXPECT_EQ(l[0].find("at_ms")->as_u64(), 1234u);
  EXPECT_EQ(*l[0].find("by")->as_string(), "turn");
  EXPECT_EQ(*l[0].find("track")->as_string(), "system");
  EXPECT_EQ(l[0].find("seq")->as_u64(), tail);
  EXPECT_EQ(*l[0].find("text")->as_string(), "yeah");
  EXPECT_EQ(l[0].find("words")->as_u64(), 1u);
  EXPECT_EQ(l[0].find("end_sample")->as_u64(), 32000u);
  // Only the difference matters here, since the shown names depend on the speaker rows and order.
  EXPECT_NE(*l[0].find("from")->as_string(), *l[0].find("to")->as_string());
}

TEST_F(MovesFixture, BlankTextAndTwoWritesAppendInOrder) {
  auto first = Moves::create(set);
  set.utterances[2].attribution = Attribution::attributed("sys-2");
  first.step(set, MoveBy::Sentence);
  first.write(*store, id, 10);
  // This snapshot already holds the first change, so the second log records only the correction,
  // and the file ends with two lines in the order of the writes.
  auto second = Moves::create(set);
  set.utterances[1].attribution = Attribution::corrected("sys-2", true);
  second.step(set, MoveBy::Person);
  second.write(*store, id, 20);
  auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].find("words")->as_u64(), 0u);
  EXPECT_EQ(*l[0].find("text")->as_string(), "");
  EXPECT_EQ(l[0].find("at_ms")->as_u64(), 10u);
  EXPECT_EQ(*l[1].find("by")->as_string(), "person");
  EXPECT_EQ(l[1].find("at_ms")->as_u64(), 20u);
  // Masking with `all` shows that group and others have no access.
  EXPECT_EQ(fs::status(log_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MovesFixture, AMeetingIdThatIsNoUlidWritesNothing) {
  auto moves = Moves::create(set);
  set.utterances[2].attribution = Attribution::attributed("sys-2");
  moves.step(set, MoveBy::Word);
  // A move has been recorded, so `write` gets past its empty check; it is the id, which names no
  // meeting folder, that stops it.
  moves.write(*store, "../" + id, 1);
  EXPECT_FALSE(fs::exists(log_file()));
}

TEST(SpeakerKey, UnplacedAndProvisionalSystemSpeechHaveNone) {
  EXPECT_EQ(speaker_key(Attribution::provisional(SpoolTrack::Microphone)), "mic");
  EXPECT_EQ(speaker_key(Attribution::provisional(SpoolTrack::System)), std::nullopt);
  // This id has the form of a placed speaker, but its number, 2^32 - 1, counts as unplaced.
  EXPECT_EQ(speaker_key(Attribution::attributed("sys-4294967295")), std::nullopt);
  EXPECT_EQ(speaker_key(Attribution::corrected("sys-3", true)), "sys-3");
}

}  // namespace
}  // namespace dravo::meeting
