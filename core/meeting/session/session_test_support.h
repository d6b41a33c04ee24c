// Test doubles for the meeting session tests: a hand-set clock, captures the test feeds
// block by block, a recognition model whose streams can be held, and a meeting store
// over the real LMDB store that can refuse or hold chosen operations.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/asr/lifecycle.h"
#include "core/base/lmdb/test_support.h"
#include "core/base/thread.h"
#include "core/capture/channel.h"
#include "core/meeting/session/session.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting/tracks/asr_fakes.h"
#include "core/normalize/stage.h"

namespace dravo::meeting::testing {

class HandClock : public SessionClock {
 public:
  // Both readings come from `mono`, so one advance moves them together. At the initial 1000 the
  // host time is 1,700,000,001,000. Time stands still between calls to advance.
  uint64_t host_ms() const override { return 1'700'000'000'000 + mono.load(); }
  uint64_t mono_ms() const override { return mono.load(); }
  void advance(uint64_t d) { mono.fetch_add(d); }
  std::atomic<uint64_t> mono{1000};
};

// A gate that opens once; everyone waiting on it goes on.
class Gate {
 public:
  void open() {
    {
      // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
      // notification before it goes to sleep.
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping, so a wait that comes after open() returns at once.
    // The gate has no way to close again.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls every millisecond with no time limit: a condition that never comes true hangs the test
// instead of failing it.
template <typename P>
void wait_until(P pred) {
  while (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// One capture the test feeds; a stop request closes its block channel.
struct LiveCapture {
  // Guards `tx`, which the opener sets, the pushing thread uses and a stop request clears, each
  // possibly on a different thread.
  std::mutex mu;
  // Empty before the capture is opened and again after a stop request.
  std::optional<capture::Sender<capture::StampedChunk>> tx;
  std::shared_ptr<Gate> hold_finish;  // `finish` waits for it
  // The position of the next block's first sample, which is also the count of samples sent so far.
  uint64_t next_sample = 0;

  std::atomic<bool> opened{false};

  // Sends `n` samples of `v` after the last block, once the capture was opened.
  void push(size_t n, float v = 0.1f) { push_samples(std::vector<float>(n, v)); }
  void push_samples(std::vector<float> samples) {
    // Waits before taking the mutex, because open() needs the same mutex to set `opened`; waiting
    // with it held would block both for good. A track that never opens keeps its pusher here.
    wait_until([&] { return opened.load(); });
    std::lock_guard lock(mu);
    // After a stop request the block is dropped without an error and the position stays put, so
    // the track report counts only what was sent.
    if (!tx) return;
    // Read before the vector is moved into the chunk, since its size afterwards is no longer the
    // block's.
    const size_t n = samples.size();
    // The position is divided by 16 to give the time in milliseconds. After one block of 8960
    // samples the next is stamped with sample 8960 and time 560.
    tx->send(capture::StampedChunk{std::move(samples), next_sample, next_sample / 16, false});
    next_sample += n;
  }
};

// Shares ownership of the capture, so a track thread still inside finish() keeps it alive even if
// the test has moved on.
class LiveControl : public capture::TrackControl {
 public:
  explicit LiveControl(std::shared_ptr<LiveCapture> c) : c_(std::move(c)) {}
  void request_stop() override {
    std::lock_guard lock(c_->mu);
    c_->tx.reset();
  }
  capture::CaptureResult<capture::TrackReport> finish(std::chrono::nanoseconds) override {
    // The time limit passed in is ignored, so a closed gate outlasts whatever budget the caller
    // gave. The wait comes before the counts are read.
    if (c_->hold_finish) c_->hold_finish->wait();
    capture::TrackReport r;
    // Both counts are the number of samples pushed, so the report describes a track that lost
    // nothing on the way.
    r.end_sample = c_->next_sample;
    r.denoised_samples = c_->next_sample;
    return r;
  }

 private:
  std::shared_ptr<LiveCapture> c_;
};

// Opens the two live captures; a track marked to fail does not open.
class LiveOpener : public TrackOpener {
 public:
  // Index 0 is the microphone and 1 the system track; `fail` below uses the same order.
  std::array<std::shared_ptr<LiveCapture>, 2> captures{std::make_shared<LiveCapture>(),
                                                       std::make_shared<LiveCapture>()};
  std::array<bool, 2> fail{false, false};

  capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(TrackRequest request,
                                                                      capture::Sender<capture::StampedChunk> chunks,
                                                                      TrackSignal,
                                                                      capture::CaptureFailureWatch) override {
    size_t i = request.track == SpoolTrack::System ? 1 : 0;
    // Returns before anything is changed, so `opened` stays false for a failed track and a push to
    // it would wait forever.
    if (fail[i]) return Err(capture::CaptureError::device("no such device"));
    std::lock_guard lock(captures[i]->mu);
    // The sender is stored before `opened` is set. A pusher that sees the flag then takes the
    // mutex held here, so it finds the sender in place.
    captures[i]->tx = std::move(chunks);
    captures[i]->opened = true;
    return std::unique_ptr<capture::TrackControl>(std::make_unique<LiveControl>(captures[i]));
  }
  std::optional<capture::ResolvedInput> resolved_input() const override { return std::nullopt; }
  std::optional<capture::ResolvedInput> resolved_output() const override { return std::nullopt; }
  LiveCapture& mic() { return *captures[0]; }
  LiveCapture& system() { return *captures[1]; }
};

// Streams that wait for a gate at their first grain (decoding that outlasts the stop).
class HeldStream : public ScriptedStream {
 public:
  HeldStream(StreamScript s, std::shared_ptr<StreamLog> log, std::shared_ptr<Gate> gate)
      : ScriptedStream(std::move(s), std::move(log)), gate_(std::move(gate)) {}
  Result<asr::StreamUpdate, asr::AsrError> feed_chunk(std::span<const float> samples) override {
    // Once the gate is open it stays open, so only chunks fed before that are delayed; the
    // scripted result itself is unchanged.
    gate_->wait();
    return ScriptedStream::feed_chunk(samples);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// A model whose stream openings follow `opens` (by call; past the list: open) and whose
// streams are held when `hold` is set.
class TestModel : public asr::SharedStreamingModel {
 public:
  StreamScript script;
  std::vector<bool> opens;
  bool system_opens = true;  // the system track's feed gets a stream
  std::shared_ptr<Gate> hold;
  // One log for all streams of the model, so a test sees what both tracks fed in a single place.
  std::shared_ptr<StreamLog> log = std::make_shared<StreamLog>();
  // Counts attempts to open a stream, refused ones included; 0 means that recognition was never
  // asked for one.
  std::atomic<int> calls{0};

  std::string model_id() const override { return "fixture"; }
  asr::BackendReport backend_report() const override { return asr::BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return std::nullopt; }
  std::unique_ptr<asr::StreamingAsrEngine> open_stream() override {
    // Taking the number with fetch_add gives two feeds that open at the same moment different
    // entries of `opens`.
    size_t call = static_cast<size_t>(calls.fetch_add(1));
    // With opens = {false, false}, calls 0 and 1 return null, while call 2 lies past the list and
    // goes on.
    if (call < opens.size() && !opens[call]) return nullptr;
    // The call carries no track, so the system feed is recognised by the name of the thread it
    // runs on. If that thread were renamed, this switch would no longer have any effect.
    if (!system_opens && current_thread_name() == "dravo-meeting-asr-system") return nullptr;
    // Looked up at each opening: setting `hold` later does not affect streams that are already
    // open.
    if (hold) return std::make_unique<HeldStream>(script, log, hold);
    return std::make_unique<ScriptedStream>(script, log);
  }
  asr::AsrEngineReport engine_report() const override { return {}; }
};

class TestModelSource : public MeetingModelSource {
 public:
  explicit TestModelSource(std::shared_ptr<TestModel> m) : model(std::move(m)) {}
  std::string model_id() const override { return "fixture"; }
  Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> load() override {
    // The order matters when several are set: the load first waits for the gate, then throws, and
    // only then reports a missing model.
    if (hold) hold->wait();
    if (fault) throw std::runtime_error(*fault);
    if (!model) return Err(std::string("asr model not found: fixture"));
    return std::shared_ptr<asr::SharedStreamingModel>(model);
  }
  std::shared_ptr<TestModel> model;
  std::optional<std::string> fault;  // `load` throws it
  std::shared_ptr<Gate> hold;        // `load` waits for it
};

// The real store, with chosen operations refused or held.
class TestStore : public MeetingStore {
 public:
  explicit TestStore(std::unique_ptr<LmdbMeetingStore> inner) : inner_(std::move(inner)) {}
  // Direct access to the real store, so that a test can read results without passing the hooks and
  // counters here.
  LmdbMeetingStore& inner() { return *inner_; }

  bool refuse_insert = false;
  bool refuse_gaps = false;
  std::atomic<int> gap_writes{0};
  std::shared_ptr<Gate> hold_batches;  // utterance batches wait for it
  std::atomic<int> batch_calls{0};
  std::mutex mu;
  std::vector<MeetingState> states;  // every state written by `update_meeting`

  const std::filesystem::path& meetings_dir() const override { return inner_->meetings_dir(); }
  // A refusal returns before the real store is touched, so no row is left behind.
  Status<MeetingStoreError> insert_meeting(MeetingRecord r) override {
    if (refuse_insert) return Err(MeetingStoreError::storage("disk full"));
    return inner_->insert_meeting(std::move(r));
  }
  MeetingResult<MeetingRecord> update_meeting(std::string_view id,
                                              const std::function<void(MeetingRecord&)>& change) override {
    auto r = inner_->update_meeting(id, change);
    // Only successful updates are noted, and the state comes from the record the store returned,
    // not from what the caller meant to write.
    if (r) {
      // Covers the list alone; the update has already finished, so a slow write does not hold up a
      // test that reads the states.
      std::lock_guard lock(mu);
      states.push_back(r->state);
    }
    return r;
  }
  MeetingResult<std::optional<MeetingRecord>> meeting(std::string_view id) override { return inner_->meeting(id); }
  MeetingResult<std::vector<MeetingRecord>> list_meetings() override { return inner_->list_meetings(); }
  MeetingResult<size_t> sweep_interrupted() override { return inner_->sweep_interrupted(); }
  MeetingResult<size_t> sweep_orphan_dirs() override { return inner_->sweep_orphan_dirs(); }
  Status<MeetingStoreError> write_utterance_batch(const std::vector<Utterance>& b) override {
    // Counted before the wait, so a test that sees a value above 0 knows the writer has entered
    // this call, even while the gate holds it.
    ++batch_calls;
    if (hold_batches) hold_batches->wait();
    return inner_->write_utterance_batch(b);
  }
  std::function<void()> on_utterances;  // runs before each read of a meeting's lines
  MeetingResult<std::vector<Utterance>> utterances(std::string_view id) override {
    if (on_utterances) on_utterances();
    return inner_->utterances(id);
  }
  Status<MeetingStoreError> write_gaps(std::string_view id,
                                       const std::vector<std::pair<uint64_t, GapEvent>>& g) override {
    // Counts the refused attempts too, so retries after an error can be seen.
    ++gap_writes;
    if (refuse_gaps) return Err(MeetingStoreError::storage("disk full"));
    return inner_->write_gaps(id, g);
  }
  MeetingResult<std::vector<GapEvent>> gaps(std::string_view id) override { return inner_->gaps(id); }
  // This and the remaining operations of the interface pass straight to the real store with no
  // hook or counter.
  Status<MeetingStoreError> apply_revisions(const UtteranceSet& s, const std::vector<Revision>& r) override {
    return inner_->apply_revisions(s, r);
  }
  MeetingResult<std::vector<Revision>> revisions(std::string_view id) override { return inner_->revisions(id); }
  Status<MeetingStoreError> insert_speakers_carrying(const std::vector<SpeakerAssignment>& rows,
                                                     const CarrySpeaker& carry) override {
    return inner_->insert_speakers_carrying(rows, carry);
  }
  MeetingResult<std::vector<SpeakerAssignment>> speakers(std::string_view id) override { return inner_->speakers(id); }
  MeetingResult<std::optional<SpeakerAssignment>> update_speaker(std::string_view id, uint64_t local,
                                                                 const ChangeSpeaker& change) override {
    return inner_->update_speaker(id, local, change);
  }
  Status<MeetingStoreError> rename_speaker(std::string_view id, uint64_t local,
                                           std::optional<std::string> name) override {
    return inner_->rename_speaker(id, local, std::move(name));
  }
  Status<MeetingStoreError> insert_notes(const NotesRecord& n) override { return inner_->insert_notes(n); }
  MeetingResult<std::optional<NotesRecord>> notes(std::string_view id) override { return inner_->notes(id); }
  MeetingResult<std::optional<NotesRecord>> update_notes(std::string_view id, const ChangeNotes& change) override {
    return inner_->update_notes(id, change);
  }
  Status<MeetingStoreError> replace_notes_and_items(std::string_view id, const std::optional<NotesRecord>& n,
                                                    const std::vector<ActionItem>& items) override {
    return inner_->replace_notes_and_items(id, n, items);
  }
  Status<MeetingStoreError> replace_notes(std::string_view id, const std::optional<NotesRecord>& n) override {
    return inner_->replace_notes(id, n);
  }
  Status<MeetingStoreError> insert_action_items(const std::vector<ActionItem>& items) override {
    return inner_->insert_action_items(items);
  }
  MeetingResult<ActionItem> append_action_item(std::string_view id, std::string_view text) override {
    return inner_->append_action_item(id, text);
  }
  MeetingResult<std::vector<ActionItem>> action_items(std::string_view id) override { return inner_->action_items(id); }
  MeetingResult<std::optional<ActionItem>> update_action_item(std::string_view id, uint64_t seq,
                                                              const ChangeActionItem& change) override {
    return inner_->update_action_item(id, seq, change);
  }
  Status<MeetingStoreError> set_meeting_trace(std::string_view id, const MeetingTrace& t) override {
    return inner_->set_meeting_trace(id, t);
  }
  Status<MeetingStoreError> set_notes_report(std::string_view id, const MeetingNotesReport& r) override {
    return inner_->set_notes_report(id, r);
  }
  MeetingResult<std::optional<MeetingTraces>> traces(std::string_view id) override { return inner_->traces(id); }
  MeetingResult<AudioSweep> sweep_audio(uint64_t now) override { return inner_->sweep_audio(now); }
  Status<MeetingStoreError> delete_meeting(std::string_view id) override { return inner_->delete_meeting(id); }

  // Returns a copy made under the lock, so the caller can look through it while the session goes
  // on writing.
  std::vector<MeetingState> written_states() {
    std::lock_guard lock(mu);
    return states;
  }

 private:
  std::unique_ptr<LmdbMeetingStore> inner_;
};

// A loader that fails for every id, so the lifecycle can be built and its claims tested without a
// real engine.
inline asr::EngineLoader no_engine() {
  return [](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
    return Err(asr::AsrError(asr::AsrError::Kind::ModelNotFound, id));
  };
}

// Everything a session test starts a meeting with.
struct SessionRig {
  // Must come before the store: members are built in this order and destroyed in reverse, so the
  // directory is there when the store opens and goes after the rig has let go of it.
  lmdb::testing::TempDir dir;
  std::shared_ptr<TestStore> store = std::make_shared<TestStore>(open_store(dir.path()));
  std::shared_ptr<TestModel> model = std::make_shared<TestModel>();
  std::shared_ptr<asr::AsrLifecycle> lifecycle = std::make_shared<asr::AsrLifecycle>(no_engine(), std::nullopt);
  std::shared_ptr<LiveOpener> opener = std::make_shared<LiveOpener>();
  std::shared_ptr<OrphanGauge> orphans = OrphanGauge::create();
  // Built from the same time that config() gives as the meeting's start.
  std::string id = id_at(1'700'000'000'000);

  SessionRig() { model->script.texts[0] = {"hello there", std::nullopt}; }

  MeetingConfig config(std::shared_ptr<SessionClock> clock = std::make_shared<SystemClock>()) {
    MeetingConfig c;
    c.meeting_id = id;
    c.normalize = std::make_shared<normalize::NormalizeStage>(normalize::NormalizeStage::from_settings({}, {}));
    c.store = store;
    // A new source around the shared model on every call. A test that needs a held or failing load
    // replaces it before start.
    c.model = std::make_shared<TestModelSource>(model);
    c.asr_lifecycle = lifecycle;
    c.opener = opener;
    // Always reports an error, so the tests run without a speech detector.
    c.vad = [] { return Result<std::unique_ptr<asr::VadEngine>, std::string>(Err(std::string("no detector here"))); };
    c.orphans = orphans;
    c.clock = std::move(clock);
    c.started_at_unix_ms = 1'700'000'000'000;
    auto& t = c.timings;
    // Short intervals, so that the session's periodic work comes round within milliseconds and a
    // test does not wait for the normal pace.
    t.tick = std::chrono::milliseconds(5);
    t.poll_interval = std::chrono::milliseconds(5);
    t.store_flush_interval = std::chrono::milliseconds(50);
    // No pause before a reopening.
    t.reopen_delay = std::chrono::milliseconds(0);
    return c;
  }

  std::optional<MeetingRecord> row() {
    // Reads from the real store below the double. A read error marks the test as failed and gives
    // an empty result, as does a row that is missing, so callers check the value before using it.
    auto r = store->inner().meeting(id);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
};

// Every event a receiver holds until it closes.
inline std::vector<SessionEvent> drain(const rt::Receiver<SessionEvent>& rx) {
  // Blocks while the bus is open, so call it only once the session is ending or will end by
  // itself. The events keep the order in which they were received.
  std::vector<SessionEvent> out;
  while (auto e = rx.recv_blocking()) out.push_back(std::move(*e));
  return out;
}

}  // namespace dravo::meeting::testing
