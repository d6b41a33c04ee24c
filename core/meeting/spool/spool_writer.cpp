/*
 * Drains one track's queue on its own thread into a PCM16 file and that track's entry in the
 * shared manifest. spawn opens the file and starts the thread, where run passes each input to
 * handle, which appends samples or zeros through a buffer, and then lets timers flush, checkpoint
 * and sync. written_ is the position that decides whether an input is in order, late or leaves a
 * hole. After a closed input or the first error, end settles file and manifest, and finish
 * collects the report and joins the thread.
 */
#include "core/meeting/spool/spool_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/meeting_records/track_words.h"

namespace dravo::meeting {

namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";
constexpr size_t kWriteBuffer = 65536;
constexpr size_t kPieceSamples = 4096;  // 8192 bytes per conversion piece
// The write buffer goes to the file this often, so a killed application leaves its
// audio up to a moment before the kill there (the kernel keeps what was written).
constexpr auto kFlushEvery = std::chrono::milliseconds(20);
constexpr auto kCheckpointEvery = std::chrono::seconds(1);
constexpr auto kSyncEvery = std::chrono::seconds(5);
using Clock = std::chrono::steady_clock;

// One block of silence, 4096 samples long, that write_zeros appends as often as needed.
const std::array<uint8_t, 8192> kZeros{};

// Owns the descriptor and closes it when destroyed. Its fields are used without a lock, as only
// the spool thread runs it; the manifest in spool_ is the shared part.
class TrackSpooler {
 public:
  TrackSpooler(std::shared_ptr<Spool::Shared> spool, SpoolTrack track, int fd, std::filesystem::path path)
      : spool_(std::move(spool)), track_(track), fd_(fd), path_(std::move(path)) {
    buffer_.reserve(kWriteBuffer);
  }
  ~TrackSpooler() {
    if (fd_ >= 0) ::close(fd_);
  }

  SpoolReport run(const rt::Receiver<SpoolInput>& input) {
    flush_at_ = checkpoint_at_ = sync_at_ = Clock::now();
    SpoolState final_state = SpoolState::stopped();
    for (;;) {
      auto now = Clock::now();
      auto deadline = std::min({flush_at_ + kFlushEvery, checkpoint_at_ + kCheckpointEvery, sync_at_ + kSyncEvery});
      // Waits at least 1 ms, so a deadline that is near or already past does not turn the loop
      // into a spin.
      auto wait = std::max<Clock::duration>(deadline - now, std::chrono::milliseconds(1));
      auto got = input.recv_timeout(wait);
      Status<SpoolError> step;
      if (got) {
        step = handle(std::move(*got));
      } else if (got.error().kind == rt::RecvTimeoutError::Kind::Disconnected) {
        break;
      }
      // A plain time-out leaves step successful and gets here too, so the timers also run while no
      // audio arrives.
      if (step) step = timers();
      if (!step) {
        final_state = fail(step.error());
        break;
      }
    }
    end(final_state);
    return SpoolReport{gaps_, failure_, written_, last_host_ms_, track_, incomplete_};
  }

 private:
  Status<SpoolError> handle(SpoolInput in) {
    if (auto* paused = std::get_if<SpoolPaused>(&in)) return fill_paused(paused->range);
    auto& chunk = std::get<StampedChunk>(in);
    uint64_t s = chunk.start_sample, n = chunk.samples.size();
    if (s < written_) return Err(SpoolError::out_of_order(s, written_));
    // With 1600 samples written, a chunk starting at 3200 records the gap 1600 to 3200 and adds
    // 1600 zeros. Each sample thus stays at its own offset in the file.
    if (s > written_) {
      add_gap({written_, s}, SpoolGapReason::TapDrop);
      incomplete_ = true;
      if (auto z = write_zeros(s - written_); !z) return z;
    }
    if (chunk.synthesized) add_gap({s, s + n}, SpoolGapReason::Synthesized);
    std::array<uint8_t, kPieceSamples * 2> piece;
    for (size_t at = 0; at < n; at += kPieceSamples) {
      size_t count = std::min<size_t>(kPieceSamples, n - at);
      for (size_t i = 0; i < count; ++i) {
        // The unsigned form makes the split into bytes plain for negative values: -32768 is 0x8000
        // and is stored as 00 80.
        auto v = static_cast<uint16_t>(to_pcm16(chunk.samples[at + i]));
        piece[2 * i] = static_cast<uint8_t>(v & 0xFF);
        piece[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      if (auto w = append(piece.data(), count * 2); !w) return w;
    }
    // Moves on only after all pieces were appended, and counts samples that may still be in the
    // buffer.
    written_ += n;
    last_host_ms_ = chunk.host_ms;
    return {};
  }

  // Zeros for audio withheld while paused: a gap of its own, the track stays complete.
  // Any hole before it is a drop as usual; what overlaps samples already written is
  // not written again.
  Status<SpoolError> fill_paused(Range r) {
    // With 160 samples written, a pause of 0 to 100 does nothing, and one of 100 to 480 is cut to
    // 160 to 480.
    if (r.end <= written_) return {};
    uint64_t start = std::max(r.start, written_);
    if (start > written_) {
      add_gap({written_, start}, SpoolGapReason::TapDrop);
      incomplete_ = true;
      if (auto z = write_zeros(start - written_); !z) return z;
    }
    add_gap({start, r.end}, SpoolGapReason::Paused);
    return write_zeros(r.end - start);
  }

  // Joins a gap to the last one if it has the same reason and starts where that one ends: 0 to 160
  // and 160 to 320 become 0 to 320. A drop followed directly by a pause stays two gaps.
  void add_gap(Range r, SpoolGapReason reason) {
    if (!gaps_.empty() && gaps_.back().reason == reason && gaps_.back().range.end == r.start) {
      gaps_.back().range.end = r.end;
      return;
    }
    gaps_.push_back({r, reason});
  }

  Status<SpoolError> write_zeros(uint64_t samples) {
    uint64_t bytes = samples * 2;
    while (bytes > 0) {
      // 10000 samples are 20000 bytes, appended as 8192, 8192 and 3616.
      size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, kZeros.size()));
      if (auto w = append(kZeros.data(), n); !w) return w;
      bytes -= n;
    }
    written_ += samples;
    return {};
  }

  Status<SpoolError> append(const uint8_t* data, size_t n) {
    if (buffer_.size() + n <= kWriteBuffer) {
      buffer_.insert(buffer_.end(), data, data + n);
      return {};
    }
    // The older bytes must reach the file before the new ones, or the samples would change places.
    if (auto f = flush(); !f) return f;
    if (n >= kWriteBuffer) return write_all(data, n);
    buffer_.insert(buffer_.end(), data, data + n);
    return {};
  }

  Status<SpoolError> write_all(const uint8_t* data, size_t n) {
    size_t done = 0;
    // write may take fewer bytes than offered or be interrupted by a signal, so it goes on from
    // where it stopped.
    while (done < n) {
      ssize_t w = ::write(fd_, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Err(SpoolError::io_errno(path_, errno));
      done += static_cast<size_t>(w);
    }
    return {};
  }

  Status<SpoolError> flush() {
    if (buffer_.empty()) return {};
    auto w = write_all(buffer_.data(), buffer_.size());
    // Emptied even after a failed write, so the last flush in end does not write the same bytes
    // again.
    buffer_.clear();
    return w;
  }

  Status<SpoolError> sync() {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return Err(SpoolError::io_errno(path_, errno));
    }
    return {};
  }

  Status<SpoolError> timers() {
    auto now = Clock::now();
    if (now - flush_at_ >= kFlushEvery) {
      if (auto f = flush(); !f) return f;
      flush_at_ = now;
    }
    if (now - checkpoint_at_ >= kCheckpointEvery) {
      // Flushed first, so the manifest never counts samples that are still only in memory.
      if (auto f = flush(); !f) return f;
      if (auto c = checkpoint(SpoolState::recording()); !c) return c;
      checkpoint_at_ = now;
    }
    if (now - sync_at_ >= kSyncEvery) {
      if (auto f = flush(); !f) return f;
      if (auto s = sync(); !s) return s;
      sync_at_ = now;
    }
    return {};
  }

  Status<SpoolError> checkpoint(SpoolState state) {
    // Both tracks share one manifest. The lock covers the change and the file write, so two
    // writers cannot interleave, and each replaces only its own entry.
    std::lock_guard lock(spool_->mu);
    SpoolTrackState entry{track_, pcm_file_name(track_), written_, last_host_ms_, gaps_, incomplete_, std::move(state)};
    auto& tracks = spool_->manifest.tracks;
    auto it = std::find_if(tracks.begin(), tracks.end(), [&](const auto& t) { return t.track == track_; });
    if (it != tracks.end()) *it = std::move(entry);
    else tracks.push_back(std::move(entry));
    return write_manifest(spool_->folder, spool_->manifest);
  }

  SpoolState fail(const SpoolError& e) {
    log::error(kTarget, "spooling stopped; transcription continues and the track is marked incomplete",
               {{"track", track_stem(track_)}, {"at_ms", last_host_ms_}, {"error", e.to_string()}});
    // Set before end runs, so that the last checkpoint already carries it.
    incomplete_ = true;
    failure_ = SpoolFailure{e.to_string(), last_host_ms_};
    return SpoolState::failed(last_host_ms_, e.to_string());
  }

  // Runs after an error as well. The first step that fails skips the rest and is logged; the
  // report is still sent.
  void end(const SpoolState& state) {
    Status<SpoolError> done = flush();
    if (done) done = sync();
    if (done) done = checkpoint(state);
    if (!done)
      log::error(kTarget, "the spool's final flush or checkpoint failed",
                 {{"track", track_stem(track_)}, {"error", done.error().to_string()}});
  }

  std::shared_ptr<Spool::Shared> spool_;
  SpoolTrack track_;
  int fd_;
  std::filesystem::path path_;
  std::vector<uint8_t> buffer_;
  std::vector<SpoolGap> gaps_;
  uint64_t written_ = 0;
  uint64_t last_host_ms_ = 0;
  Clock::time_point flush_at_, checkpoint_at_, sync_at_;
  bool incomplete_ = false;
  std::optional<SpoolFailure> failure_;
};

}  // namespace

Result<SpoolWriter, SpoolError> SpoolWriter::spawn(const Spool& spool, SpoolTrack track,
                                                   rt::Receiver<SpoolInput> input) {
  auto path = spool.folder() / pcm_file_name(track);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Err(SpoolError::io_errno(path, errno));
  // The spooler now owns the descriptor, so it is also closed if the thread cannot be started.
  auto spooler = std::make_shared<TrackSpooler>(spool.shared(), track, fd, path);
  auto [report_tx, report_rx] = rt::unbounded_channel<SpoolReport>();
  std::string name = "dravo-spool-" + std::string(track_stem(track));
  auto handle = spawn_thread(name, [spooler, input = std::move(input), tx = std::move(report_tx)]() mutable {
    SpoolReport report = spooler->run(input);
    // The input is dropped with the thread, so the fan finds the channel closed.
    { auto gone = std::move(input); }
    (void)tx.try_send(std::move(report));
  });
  if (!handle) return Err(SpoolError::io(path, handle.error().message));
  return SpoolWriter(std::move(report_rx), std::move(*handle), track);
}

Result<SpoolReport, SpoolError> SpoolWriter::finish(SpoolWriter writer, std::chrono::nanoseconds timeout) {
  auto reports = std::move(writer.reports_);
  auto thread = std::move(writer.thread_);
  auto now = Clock::now();
  std::optional<Clock::time_point> deadline;
  // Adding a huge time-out to now would overflow the clock, so such a value means waiting without
  // a deadline.
  if (timeout < Clock::time_point::max() - now) deadline = now + timeout;
  // Starts as disconnected, so a blocking wait that brings no report ends in the same branch as a
  // lost channel.
  Result<SpoolReport, rt::RecvTimeoutError> got = Err(rt::RecvTimeoutError{rt::RecvTimeoutError::Kind::Disconnected});
  if (deadline) {
    got = reports.recv_until(*deadline);
  } else if (auto r = reports.recv_blocking()) {
    got = std::move(*r);
  }
  if (got) {
    auto joined = thread.join();
    if (!joined) return Err(SpoolError::panicked("the spool writer thread panicked after reporting"));
    return std::move(*got);
  }
  if (got.error().kind == rt::RecvTimeoutError::Kind::Disconnected) {
    // The channel closed without a report, so the thread is ending and the join tells whether it
    // panicked.
    auto joined = thread.join();
    if (!joined) return Err(SpoolError::panicked(joined.error().message));
    return Err(SpoolError::panicked("the spool writer ended without reporting"));
  }
  uint64_t waited_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  log::error(kTarget,
             "the spool writer did not stop in time; the session's stop sequence continues without it (it may hold "
             "the file open until the disk unblocks)",
             {{"track", track_stem(writer.track_)}, {"waited_ms", waited_ms}});
  // The thread is handed over unjoined, since joining here would wait for the very writer that did
  // not stop.
  return Err(SpoolError::stop_timeout(waited_ms, std::move(thread)));
}

}  // namespace dravo::meeting
