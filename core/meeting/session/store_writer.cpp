/*
 * Runs the thread that turns recognition output into stored rows and bus events. Microphone lines
 * that the far side explains are left out first; other utterances are published at once and
 * batched for the store. A batch is written when it fills, when the flush interval passes, on
 * request, before speaker spans are flushed and at the end. Gaps, repairs and the first write
 * failure go to the session's inbox as notes. The loop ends when the input disconnects, and a
 * final report follows.
 */
#include "core/meeting/session/store_writer.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";
using Clock = std::chrono::steady_clock;

// Forwards the row calls to the store and shares its ownership, so the store lives at least as
// long as the adapter.
class StoreRowsAdapter : public UtteranceRows {
 public:
  explicit StoreRowsAdapter(std::shared_ptr<MeetingStore> s) : s_(std::move(s)) {}
  Status<MeetingStoreError> write_utterance_batch(const std::vector<Utterance>& batch) override {
    return s_->write_utterance_batch(batch);
  }
  MeetingResult<std::vector<SpeakerAssignment>> speakers(std::string_view meeting_id) override {
    return s_->speakers(meeting_id);
  }
  Status<MeetingStoreError> insert_speakers(const std::vector<SpeakerAssignment>& rows) override {
    return s_->insert_speakers(rows);
  }

 private:
  std::shared_ptr<MeetingStore> s_;
};

class StoreWriter {
 public:
  explicit StoreWriter(StoreWriterSetup s) : s_(std::move(s)) {}

  void run() {
    last_flush_ = Clock::now();
    for (;;) {
      serve_flush_requests();
      if (Clock::now() - last_flush_ >= s_.flush_interval) {
        write_batch();
        drain_spans();
        last_flush_ = Clock::now();
      }
      auto due = last_flush_ + s_.flush_interval;
      // Capped at 50 ms so that a flush request is noticed soon even when no input comes. An
      // overdue flush gives a zero wait, not a negative one.
      auto wait =
          std::clamp<Clock::duration>(due - Clock::now(), Clock::duration::zero(), std::chrono::milliseconds(50));
      auto msg = s_.input.recv_until(Clock::now() + wait);
      if (msg) {
        handle(std::move(*msg));
      } else if (msg.error().kind == rt::RecvTimeoutError::Kind::Disconnected) {
        break;
      }
    }
    finish();
  }

 private:
  void serve_flush_requests() {
    if (!s_.control.valid()) return;
    while (auto req = s_.control.try_recv()) {
      // Covers only the lines already taken from the input. The reply follows the attempt; refused
      // lines stay in unstored_ for the next write.
      write_batch();
      last_flush_ = Clock::now();
      (void)req->reply.send(true);
    }
  }

  void handle(FeedOutput out) {
    switch (out.kind) {
      case FeedOutput::Kind::Utterance:
        if (const Utterance* u = out.utterance()) {
          if (u->track == SpoolTrack::System) remember_far(*u);
          if (far_side_explains(*u)) {
            log::info(kTarget, "a microphone line the far side explains was left out",
                      {{"meeting_id", s_.meeting_id}, {"start", u->samples.start}, {"end", u->samples.end}});
            break;
          }
          store_utterance(*u);
        }
        break;
      case FeedOutput::Kind::Partial:
        if (auto* p = std::get_if<std::shared_ptr<Utterance>>(&out.payload); p && *p) {
          if ((*p)->track == SpoolTrack::System) far_partial_ = **p;
          if (far_side_explains(**p)) break;
          s_.bus->publish({SessionEvent::Partial{*p}});
        }
        break;
      case FeedOutput::Kind::Gap:
        if (const GapEvent* g = out.gap()) pass_gap(*g);
        break;
      case FeedOutput::Kind::Repair:
        if (const RepairSpan* r = out.repair()) note(SessionNote{*r});
        break;
    }
  }

  // The far side's lines of the last minute, and its line in progress.
  void remember_far(const Utterance& u) {
    far_recent_.push_back(u);
    // The newest line is always kept. A line ending at 10,000 is dropped once one starting at
    // 70,001 arrives.
    while (far_recent_.size() > 1 && far_recent_.front().host_ms.end + 60'000 < u.host_ms.start)
      far_recent_.pop_front();
    // The finished line replaces its own partial; otherwise far_side_explains would count the same
    // text twice.
    if (far_partial_ && far_partial_->id == u.id) far_partial_.reset();
  }

  bool far_side_explains(const Utterance& u) const {
    if (!s_.far_side || u.track != SpoolTrack::Microphone) return false;
    // Far-side lines within 2 s of the line: recognition cuts the two tracks apart.
    const uint64_t from = u.host_ms.start > 2000 ? u.host_ms.start - 2000 : 0, to = u.host_ms.end + 2000;
    std::string far_text;
    // Both comparisons are strict. A microphone line from 10,000 to 12,000 looks at 8,000 to
    // 14,000, so a far line ending exactly at 8,000 is not near.
    auto near = [&](const Utterance& f) { return f.host_ms.start < to && f.host_ms.end > from; };
    for (const Utterance& f : far_recent_)
      if (near(f)) far_text += f.text + " ";
    if (far_partial_ && near(*far_partial_)) far_text += far_partial_->text;
    return s_.far_side->explains(u.samples, u.text, far_text);
  }

  void store_utterance(const Utterance& u) {
    // A track's first utterance makes sure the track has its own speaker row; the
    // utterance itself is published and batched whatever that check finds.
    size_t t = track_byte(u.track);
    if (!own_row_[t]) {
      // Set before the check, so a failed read or insert is not tried again on every later
      // utterance.
      own_row_[t] = true;
      ensure_own_row(u.track);
    }
    s_.bus->publish({SessionEvent::Utterance{std::make_shared<const Utterance>(u)}});
    pending_.push_back(u);
    if (pending_.size() >= kUtteranceBatch) {
      write_batch();
      last_flush_ = Clock::now();
    }
  }

  // A failed read is treated like a missing row, and the insert is still tried. The speaker event
  // is published even if the insert fails, so listeners learn of the track either way.
  void ensure_own_row(SpoolTrack track) {
    SpeakerAssignment row = SpeakerAssignment::for_track(s_.meeting_id, track);
    auto stored = s_.store->speakers(s_.meeting_id);
    if (stored && std::any_of(stored->begin(), stored->end(),
                              [&](const SpeakerAssignment& r) { return r.local_id == row.local_id; })) {
      return;
    }
    if (auto w = s_.store->insert_speakers({row}); !w) {
      log::error(kTarget, "a track's own speaker row could not be written",
                 {{"track", track_word(track)}, {"error", w.error().to_string()}});
    }
    s_.bus->publish({SessionEvent::Speaker{std::make_shared<const SpeakerAssignment>(std::move(row))}});
  }

  // Waits for room; a session that is gone drops the note.
  void note(SessionNote n) {
    if (s_.inbox.valid()) (void)s_.inbox.send_blocking(std::move(n));
  }

  void pass_gap(const GapEvent& g) {
    note(SessionNote{SessionNote::Gaps{g.track, {g}}});
    if (g.kind == GapKind::ConsumerLoss) {
      // A range that ends before it starts counts as 0 samples, since the unsigned subtraction
      // would wrap.
      uint64_t samples = g.range.end > g.range.start ? g.range.end - g.range.start : 0;
      note(SessionNote{SessionNote::ConsumerLoss{g.track, samples}});
    }
  }

  // A batch that could not be written is kept and written again with the next one (a
  // full disk may have room again once the audio's spool gave up its space), so the
  // store keeps every line the page showed whenever it can.
  void write_batch() {
    if (pending_.empty() && unstored_.empty()) return;
    // Recorded before the write, so the salvage note and the final report also hold refused lines.
    // Lines retried from unstored_ were added on their first attempt and are not added twice.
    received_.insert(received_.end(), pending_.begin(), pending_.end());
    std::vector<Utterance> batch;
    // Refused lines go first to keep arrival order: with 1 to 3 refused earlier and 4 pending, the
    // batch is 1, 2, 3, 4.
    batch.swap(unstored_);
    const bool again = !batch.empty();
    batch.insert(batch.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
    auto w = s_.store->write_utterance_batch(batch);
    if (w) {
      if (again) log::info(kTarget, "the lines left unwritten were written", {{"meeting_id", s_.meeting_id}});
      return;
    }
    unstored_ = std::move(batch);
    if (batch_failed_) {
      log::debug(kTarget, "the unwritten lines could not be written again",
                 {{"meeting_id", s_.meeting_id}, {"lines", unstored_.size()}, {"error", w.error().to_string()}});
    } else {
      log::error(kTarget, "the utterance batch could not be written",
                 {{"meeting_id", s_.meeting_id}, {"error", w.error().to_string()}});
      // Never reset, so the error log and the salvage note happen once per writer; later failures
      // are logged at debug level.
      batch_failed_ = true;
      note(SessionNote{SessionNote::SalvageTranscript{labelled_lines(received_)}});
    }
  }

  void drain_spans() {
    if (!s_.spans || s_.spans->take_waiting() == 0) return;
    // The flag is set only when the send succeeds, so a failed one is tried again at the next
    // drain that finds spans waiting.
    if (!speaker_ready_ && s_.inbox.valid())
      speaker_ready_ = static_cast<bool>(s_.inbox.try_send(SessionNote{SessionNote::SpeakerReady{}}));
    // Lines still pending are offered to the store before the spans taken above are flushed.
    write_batch();
    s_.spans->flush_taken(*s_.bus);
  }

  void finish() {
    write_batch();
    drain_spans();
    // Failed only for lines the store still lacks: the refused ones written again later are kept.
    StoreWriterReport report{labelled_lines(received_), received_.size(), !unstored_.empty()};
    // The sender is moved out before the setup is cleared, or it would be lost with it. Clearing
    // drops the writer's handles on the store, bus and channels before the report goes out, so
    // whoever receives the report knows they were released.
    auto report_tx = std::move(s_.report);
    s_ = StoreWriterSetup{};
    (void)report_tx.try_send(std::move(report));
  }

  StoreWriterSetup s_;
  Clock::time_point last_flush_;
  std::vector<Utterance> pending_;
  std::vector<Utterance> unstored_;  // lines of batches that failed, oldest first
  std::vector<Utterance> received_;
  std::deque<Utterance> far_recent_;
  std::optional<Utterance> far_partial_;
  bool own_row_[2] = {false, false};
  bool batch_failed_ = false;
  bool speaker_ready_ = false;
};

}  // namespace

std::shared_ptr<UtteranceRows> utterance_rows_of(std::shared_ptr<MeetingStore> store) {
  return std::make_shared<StoreRowsAdapter>(std::move(store));
}

// Blocks the calling thread until the input disconnects and the final report has been tried.
void run_store_writer(StoreWriterSetup setup) { StoreWriter(std::move(setup)).run(); }

Result<rt::JoinHandle<void>, Error> spawn_store_writer(StoreWriterSetup setup) {
  // The lambda is mutable because it moves the captured setup on into the writer, so the thread
  // body can run only once.
  return spawn_thread("dravo-meeting-store", [s = std::move(setup)]() mutable { run_store_writer(std::move(s)); });
}

}  // namespace dravo::meeting
