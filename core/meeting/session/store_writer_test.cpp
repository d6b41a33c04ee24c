/*
 * Runs the real writer thread over a real store in a temporary directory and checks what comes
 * out: stored rows, bus events, notes to the session and the final report. The fixture plays the
 * feeds through one sending end and the session through the receiving ends. A test sends outputs,
 * uses settle() to know they were handled, flush() to force a write, and finish() to let go of the
 * feed end, take the report and join. The store wrapper's counters are plain fields shared with
 * the writer thread, so a test reads them only after one of those calls has returned.
 */
#include "core/meeting/session/store_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting/tracks/asr_feed.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

using lmdb::testing::TempDir;
using testing::utterance;

// The real store, with writes of utterance batches that can be refused.
class RefusableRows : public UtteranceRows {
 public:
  // The member order matters: store_ is declared first, so it already holds the moved pointer when
  // rows_ is built from it.
  explicit RefusableRows(std::shared_ptr<MeetingStore> store)
      : store_(std::move(store)), rows_(utterance_rows_of(store_)) {}
  Status<MeetingStoreError> write_utterance_batch(const std::vector<Utterance>& batch) override {
    // Recorded ahead of the refusal, so a refused attempt shows up in the sizes as well.
    batch_sizes.push_back(batch.size());
    if (refuse) return Err(MeetingStoreError::storage("disk full"));
    return rows_->write_utterance_batch(batch);
  }
  MeetingResult<std::vector<SpeakerAssignment>> speakers(std::string_view id) override { return rows_->speakers(id); }
  Status<MeetingStoreError> insert_speakers(const std::vector<SpeakerAssignment>& rows) override {
    ++speaker_writes;
    return rows_->insert_speakers(rows);
  }

  std::shared_ptr<MeetingStore> store_;
  std::shared_ptr<UtteranceRows> rows_;
  // Atomic because the test flips it while the writer thread is running.
  std::atomic<bool> refuse{false};
  std::vector<size_t> batch_sizes;  // read only after the writer answered or ended
  int speaker_writes = 0;
};

FeedOutput final_of(Utterance u) { return {FeedOutput::Kind::Utterance, std::make_shared<Utterance>(std::move(u))}; }
FeedOutput partial_of(Utterance u) { return {FeedOutput::Kind::Partial, std::make_shared<Utterance>(std::move(u))}; }
FeedOutput gap_of(GapEvent g) { return {FeedOutput::Kind::Gap, std::make_shared<GapEvent>(std::move(g))}; }

// A writer on its own thread over a real store; the test plays the feeds and the session.
struct WriterFixture : ::testing::Test {
  TempDir dir;
  std::string id = testing::id_at(1'700'000'000'000);
  std::shared_ptr<MeetingStore> store = testing::open_store(dir.path());
  std::shared_ptr<RefusableRows> rows = std::make_shared<RefusableRows>(store);
  std::shared_ptr<SessionBus> bus = std::make_shared<SessionBus>();
  std::shared_ptr<FarSideAccount> far_side = std::make_shared<FarSideAccount>();
  // Subscribed while the fixture is built, before SetUp() starts the writer, so no event is
  // missed.
  rt::Receiver<SessionEvent> events = bus->subscribe();
  // Optional so that finish() can destroy the sender, which is how the writer learns that the
  // feeds are done.
  std::optional<rt::Sender<FeedOutput>> input;
  rt::Sender<FlushRequest> control;
  rt::Receiver<StoreWriterReport> reports;
  rt::Receiver<SessionNote> inbox;
  std::optional<rt::JoinHandle<void>> thread;

  void SetUp() override {
    ASSERT_TRUE(store->insert_meeting(testing::row(id, 1'700'000'000'000)));
    auto [in_tx, in_rx] = rt::channel<FeedOutput>(kFeedOutputQueue);
    auto [c_tx, c_rx] = rt::unbounded_channel<FlushRequest>();
    auto [r_tx, r_rx] = rt::unbounded_channel<StoreWriterReport>();
    auto [n_tx, n_rx] = rt::channel<SessionNote>(kSessionInbox);
    input = std::move(in_tx);
    control = std::move(c_tx);
    reports = std::move(r_rx);
    inbox = std::move(n_rx);
    StoreWriterSetup s;
    s.meeting_id = id;
    s.store = rows;
    s.input = std::move(in_rx);
    s.control = std::move(c_rx);
    s.report = std::move(r_tx);
    s.inbox = std::move(n_tx);
    s.flush_interval = std::chrono::hours(1);  // only size, requests and the end write
    s.bus = bus;
    s.far_side = far_side;
    auto h = spawn_store_writer(std::move(s));
    ASSERT_TRUE(h);
    thread = std::move(*h);
  }

  void send(FeedOutput out) { ASSERT_TRUE(input->send_blocking(std::move(out))); }
  Utterance said(uint64_t seq, SpoolTrack track = SpoolTrack::Microphone) {
    return utterance(id, seq, track, {seq * 16'000, seq * 16'000 + 8'000}, "line " + std::to_string(seq));
  }
  // Returns once the writer has handled everything sent before: a flush request is
  // served ahead of waiting input, a partial only after it.
  void settle() {
    // A partial is a good probe because it is published but never joins a batch, so batch sizes
    // stay as they were. The loop discards the events it passes, and it stops at the first partial
    // it meets, so a test with unread partials of its own would return too early.
    send(partial_of(said(999)));
    while (auto e = events.recv_blocking()) {
      if (std::holds_alternative<SessionEvent::Partial>(e->event)) return;
    }
    ADD_FAILURE() << "the bus closed";
  }
  // Waits for the answer, so the write attempt is over on return. An answer comes when the store
  // refuses the batch too; the refusal tests depend on that.
  void flush() {
    auto [tx, rx] = rt::oneshot<bool>();
    ASSERT_TRUE(control.send_blocking(FlushRequest{std::move(tx)}));
    ASSERT_TRUE(rx.recv_blocking());
  }
  StoreWriterReport finish() {
    // The writer reports only once its input has closed, so without this the wait below would not
    // end. Call finish() last: send() has no channel afterwards.
    input.reset();
    auto r = reports.recv_blocking();
    EXPECT_TRUE(r);
    thread->join();
    return r ? *r : StoreWriterReport{};
  }
  // The bus events received so far, by kind index.
  std::vector<size_t> event_kinds() {
    // Drains the subscription without blocking; a second call sees only what arrived in between.
    std::vector<size_t> kinds;
    while (auto e = events.try_recv()) kinds.push_back(e->event.index());
    return kinds;
  }
  std::vector<SessionNote> notes() {
    std::vector<SessionNote> all;
    while (auto n = inbox.try_recv()) all.push_back(std::move(*n));
    return all;
  }
};

// Positions of the alternatives in the event variant, compared with index(); reordering the
// alternatives means changing these numbers.
constexpr size_t kUtteranceEvent = 2, kPartialEvent = 3, kSpeakerEvent = 5;

TEST_F(WriterFixture, TheSixtyFourthUtteranceWritesAtOnceTheNextStartsABatch) {
  for (uint64_t seq = 0; seq < kUtteranceBatch; ++seq) send(final_of(said(seq)));
  settle();  // no flush was asked for: the batch went out on its own
  EXPECT_EQ(rows->batch_sizes, (std::vector<size_t>{64}));
  send(final_of(said(64)));
  settle();
  EXPECT_EQ(rows->batch_sizes, (std::vector<size_t>{64}));
  flush();
  EXPECT_EQ(rows->batch_sizes, (std::vector<size_t>{64, 1}));
  flush();  // nothing pending: no store call
  StoreWriterReport report = finish();
  EXPECT_EQ(rows->batch_sizes, (std::vector<size_t>{64, 1}));
  EXPECT_EQ(report.utterances, 65u);
  EXPECT_FALSE(report.store_failed);
  auto stored = store->utterances(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 65u);
}

TEST_F(WriterFixture, RefusedBatchesSendOneSalvageTranscriptAtTheFirstAndAreWrittenOnceTheStoreTakesThem) {
  rows->refuse = true;
  send(final_of(said(0)));
  settle();
  flush();
  send(final_of(said(1, SpoolTrack::System)));
  settle();
  flush();
  rows->refuse = false;
  send(final_of(said(2)));
  StoreWriterReport report = finish();

  std::vector<std::string> salvage;
  for (const SessionNote& n : notes()) {
    if (auto* s = std::get_if<SessionNote::SalvageTranscript>(&n.note)) salvage.push_back(s->text);
  }
  ASSERT_EQ(salvage.size(), 1u);
  EXPECT_NE(salvage[0].find("line 0"), std::string::npos);
  EXPECT_EQ(salvage[0].find("line 1"), std::string::npos);
  EXPECT_FALSE(report.store_failed);  // the store has every line now
  EXPECT_EQ(report.utterances, 3u);
  for (const char* line : {"line 0", "line 1", "line 2"}) EXPECT_NE(report.transcript.find(line), std::string::npos);
  // The refused lines went again with each later batch, and the store took them all.
  EXPECT_EQ(rows->batch_sizes, (std::vector<size_t>{1, 2, 3}));
  auto stored = store->utterances(id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 3u);
  std::vector<std::string> texts;
  for (const auto& u : *stored) texts.push_back(u.text);
  // Sorted because the lines come from two tracks, and their order in the store is not what is
  // tested.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
}

TEST_F(WriterFixture, LinesTheStoreRefusesToTheEndFailTheReport) {
  rows->refuse = true;
  send(final_of(said(0)));
  settle();
  flush();
  send(final_of(said(1)));
  StoreWriterReport report = finish();
  // The write at the end was refused as well, so the flag is set, yet the report's transcript
  // still carries both lines.
  EXPECT_TRUE(report.store_failed);
  for (const char* line : {"line 0", "line 1"}) EXPECT_NE(report.transcript.find(line), std::string::npos);
}

TEST_F(WriterFixture, APartialIsPublishedButNeverStoredOrReported) {
  send(partial_of(said(0)));
  StoreWriterReport report = finish();
  // Ending with nothing pending makes no store call, not even one with an empty batch.
  EXPECT_TRUE(rows->batch_sizes.empty());
  EXPECT_EQ(report.utterances, 0u);
  EXPECT_EQ(report.transcript, "");
  EXPECT_EQ(event_kinds(), (std::vector<size_t>{kPartialEvent}));
}

// The far side leaks into the microphone over the second of line 1 and the canceller
// leaves a residue 20 dB down; line 2 is speech in the room over the far side.
TEST_F(WriterFixture, AMicrophoneLineTheFarSideExplainsIsLeftOut) {
  // Adds 8,000 samples, the length of one said() line, of the same sine at a chosen amplitude, so
  // the sides differ in level but not in shape.
  auto add = [&](FarSideAccount::Side side, uint64_t from, float amplitude) {
    std::vector<float> s(8'000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = amplitude * float(std::sin(0.17 * double(i)));
    far_side->add(side, from, s);
  };
  for (uint64_t from : {16'000u, 32'000u}) add(FarSideAccount::Side::System, from, 0.3f);
  add(FarSideAccount::Side::MicRaw, 16'000, 0.1f);
  add(FarSideAccount::Side::MicOut, 16'000, 0.01f);
  add(FarSideAccount::Side::MicRaw, 32'000, 0.1f);
  add(FarSideAccount::Side::MicOut, 32'000, 0.09f);

  send(final_of(said(1, SpoolTrack::System)));
  send(partial_of(said(1)));
  send(final_of(said(1)));
  send(final_of(said(2)));
  StoreWriterReport report = finish();
  auto stored = store->utterances(id);
  ASSERT_TRUE(stored);
  std::vector<std::pair<SpoolTrack, uint64_t>> kept;
  for (const Utterance& u : *stored) kept.emplace_back(u.track, u.id.seq);
  // Pairs sort by track before sequence, so the expected list has the microphone first although
  // its kept line was sent last.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::pair<SpoolTrack, uint64_t>>{{SpoolTrack::Microphone, 2}, {SpoolTrack::System, 1}}));
  EXPECT_EQ(report.utterances, 2u);
  size_t partials = 0, lines = 0;
  for (size_t k : event_kinds()) {
    partials += k == kPartialEvent;
    lines += k == kUtteranceEvent;
  }
  EXPECT_EQ(partials, 0u);
  EXPECT_EQ(lines, 2u);
}

TEST_F(WriterFixture, ATracksOwnRowIsWrittenOnceAndAStoredOneIsKept) {
  // Goes straight to the store, past the wrapper, so it is not counted in speaker_writes.
  ASSERT_TRUE(store->insert_speakers({SpeakerAssignment::for_track(id, SpoolTrack::System)}));
  send(final_of(said(0, SpoolTrack::System)));
  send(final_of(said(1, SpoolTrack::Microphone)));
  send(final_of(said(2, SpoolTrack::Microphone)));
  StoreWriterReport report = finish();
  EXPECT_EQ(rows->speaker_writes, 1);
  // The system track's first utterance is still published and stored.
  EXPECT_EQ(event_kinds(), (std::vector<size_t>{kUtteranceEvent, kSpeakerEvent, kUtteranceEvent, kUtteranceEvent}));
  EXPECT_EQ(report.utterances, 3u);
  auto speakers = store->speakers(id);
  ASSERT_TRUE(speakers);
  EXPECT_EQ(speakers->size(), 2u);
  auto stored = store->utterances(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 3u);
}

TEST_F(WriterFixture, GapsReachTheSessionWithTheirLoss) {
  struct Case {
    GapKind kind;
    Range range;
    // Samples the session must be told were lost; without a value no loss note may follow the gap.
    std::optional<uint64_t> loss;
  };
  // The first loss is 5,000 - 1,000 = 4,000. The second range runs backwards and must count as 0,
  // where a plain unsigned subtraction would wrap to a huge number.
  const std::vector<Case> cases = {
      {GapKind::ConsumerLoss, {1'000, 5'000}, 4'000},
      {GapKind::ConsumerLoss, {5'000, 1'000}, 0},
      {GapKind::Silent, {1'000, 5'000}, std::nullopt},
  };
  for (const Case& c : cases) {
    GapEvent g;
    g.track = SpoolTrack::System;
    g.kind = c.kind;
    g.range = c.range;
    send(gap_of(g));
  }
  finish();
  std::vector<SessionNote> got = notes();
  // Walks the notes in order, each gap followed by its loss if it has one.
  size_t i = 0;
  for (const Case& c : cases) {
    ASSERT_LT(i, got.size());
    auto* gaps = std::get_if<SessionNote::Gaps>(&got[i++].note);
    ASSERT_TRUE(gaps);
    ASSERT_EQ(gaps->gaps.size(), 1u);
    EXPECT_EQ(gaps->gaps[0].range.start, c.range.start);
    if (!c.loss) continue;
    ASSERT_LT(i, got.size());
    auto* loss = std::get_if<SessionNote::ConsumerLoss>(&got[i++].note);
    ASSERT_TRUE(loss);
    EXPECT_EQ(loss->samples, *c.loss);
    EXPECT_EQ(loss->track, SpoolTrack::System);
  }
  // Nothing extra was sent: the three cases account for 2 + 2 + 1 = 5 notes.
  EXPECT_EQ(i, got.size());
}

}  // namespace
}  // namespace dravo::meeting
