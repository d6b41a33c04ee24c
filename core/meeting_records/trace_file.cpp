/*
 * Turns trace records into one-line JSON objects and appends them to a file that copied handles
 * share through one Writer. The record methods build their text without the lock; write_line then
 * takes it, adds the newline and loops until the whole line is written. The first write error
 * clears the live flag under that lock, and later lines are dropped without a system call. Batch
 * lines first pass asr_batch_due, whose counters belong to the caller's filter and are not covered
 * by the lock.
 */
#include "core/meeting_records/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/meeting_records/track_words.h"

namespace dravo::meeting {

namespace {
constexpr std::string_view kTarget = "dravo_core::meeting";
constexpr uint64_t kDueBacklog = 32000;  // 2 s of audio
constexpr uint64_t kFirstOffers = 100;
}  // namespace

// Shared state of all copies of a handle. The mutex guards the descriptor's writes, the clock, the
// counter, the flag and the buffer; the path is set in create before any sharing and not changed
// later, so path() reads it without locking.
struct TraceFile::Writer {
  std::mutex mu;
  int fd = -1;
  std::filesystem::path path;
  TraceClock clock;
  uint64_t seq = 0;
  bool live = true;
  std::string buffer;  // one line at a time; emptied before the lock is released

  // Runs when the last handle goes away, so no other user of the descriptor is left and no lock is
  // needed.
  ~Writer() {
    if (fd >= 0) ::close(fd);
  }

  // Under the lock.
  void fail_locked(std::string_view reason) {
    // The flag is tested and cleared under one lock, so failures from several threads give one
    // warning.
    if (!live) return;
    live = false;
    log::warn(kTarget, "the meeting's local trace stopped; the meeting continues without it",
              {{"file", path.string()}, {"reason", reason}});
  }
};

std::string_view close_reason_word(CloseReason reason) {
  switch (reason) {
    case CloseReason::Pause: return "pause";
    case CloseReason::SessionPause: return "session_pause";
    case CloseReason::SilenceTimeout: return "silence_timeout";
    case CloseReason::StreamBreak: return "stream_break";
    case CloseReason::Gate: return "gate";
    case CloseReason::Stop: return "stop";
  }
  return "stop";
}

std::optional<TraceFile> TraceFile::create(const std::filesystem::path& folder, std::string_view name,
                                           TraceClock clock) {
  auto path = folder / std::string(name);
  // O_APPEND keeps earlier lines and puts each write at the end. The mode applies only to a newly
  // created file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved at once, since later calls may overwrite errno.
    int code = errno;
    log::warn(kTarget, "the meeting's local trace could not be created; the meeting continues without it",
              {{"file", name}, {"error", os_error_message(code)}});
    return std::nullopt;
  }
  auto w = std::make_shared<Writer>();
  w->fd = fd;
  w->path = std::move(path);
  w->clock = std::move(clock);
  w->buffer.reserve(8192);
  return TraceFile(std::move(w));
}

uint64_t TraceFile::at_ms() const {
  TraceClock clock;
  {
    std::lock_guard lock(w_->mu);
    // Copied so that the clock runs unlocked: one that called back into this handle would
    // otherwise deadlock on the non-recursive mutex. An empty clock yields 0.
    clock = w_->clock;
  }
  return clock ? clock() : 0;
}

uint64_t TraceFile::next_seq() const {
  std::lock_guard lock(w_->mu);
  // Taking a number and writing its line lock separately, so lines from two threads can land out
  // of number order.
  return ++w_->seq;
}

bool TraceFile::live() const {
  std::lock_guard lock(w_->mu);
  return w_->live;
}

const std::filesystem::path& TraceFile::path() const { return w_->path; }

void TraceFile::fail(std::string_view reason) const {
  std::lock_guard lock(w_->mu);
  w_->fail_locked(reason);
}

void TraceFile::write_line(std::string line) const {
  std::lock_guard lock(w_->mu);
  if (!w_->live) return;
  w_->buffer.assign(line);
  w_->buffer.push_back('\n');
  size_t done = 0;
  // A write may accept only part of the line: after 120 of 300 bytes, the next call sends the
  // remaining 180.
  while (done < w_->buffer.size()) {
    ssize_t n = ::write(w_->fd, w_->buffer.data() + done, w_->buffer.size() - done);
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      int code = errno;
      w_->buffer.clear();
      w_->fail_locked(os_error_message(code));
      return;
    }
    done += static_cast<size_t>(n);
  }
  w_->buffer.clear();
}

std::optional<uint32_t> asr_batch_due(AsrBatchFilter& filter, uint64_t backlog_samples, uint64_t engine_ms) {
  // Stops at the maximum, because wrapping to 0 would reopen the first hundred offers.
  if (filter.offers != UINT64_MAX) ++filter.offers;
  bool due = backlog_samples >= kDueBacklog || engine_ms != 0 || filter.offers <= kFirstOffers;
  if (!due) {
    if (filter.skipped != UINT32_MAX) ++filter.skipped;
    return std::nullopt;
  }
  // Handing over the count resets it: three batches left out, then a due one, return 3, and a due
  // one right after returns 0.
  uint32_t skipped = filter.skipped;
  filter.skipped = 0;
  return skipped;
}

void TraceFile::write_asr_batch(const std::optional<TraceFile>& file, AsrBatchFilter& filter,
                                const AsrBatchLine& line) {
  auto skipped = asr_batch_due(filter, line.backlog_samples, line.engine_ms);
  // Tests presence, not value: a count of 0 still writes a line.
  if (!skipped || !file) return;
  // model_ms is engine time less lock wait, held at 0 because the unsigned difference would wrap:
  // 9 and 5 give 4, 3 and 5 give 0.
  json::Writer w;
  w.begin_object()
      .field("track", track_stem(line.track))
      .field("batch_samples", line.batch_samples)
      .field("engine_ms", line.engine_ms)
      .field("lock_wait_ms", line.lock_wait_ms)
      .field("model_ms", line.engine_ms > line.lock_wait_ms ? line.engine_ms - line.lock_wait_ms : uint64_t{0})
      .field("paired_grains", line.paired_grains)
      .field("backlog_samples", line.backlog_samples)
      .field("at_ms", line.at_ms)
      .field("skipped", *skipped)
      .end_object();
  file->write_line(w.text());
}

uint64_t TraceFile::write_track_origin(SpoolTrack track, uint64_t origin_sample) const {
  // Read once, so the written and returned times agree; the time is returned even if the file has
  // stopped.
  uint64_t at = at_ms();
  json::Writer w;
  w.begin_object()
      .field("track", track_stem(track))
      .field("origin_sample", origin_sample)
      .field("origin_at_ms", at)
      .end_object();
  write_line(w.text());
  return at;
}

void TraceFile::write_utterance_close(const UtteranceCloseLine& line) const {
  json::Writer w;
  w.begin_object()
      .field("seq", line.seq)
      .field("track", track_stem(line.track))
      .field("start_sample", line.start_sample)
      .field("end_sample", line.end_sample)
      .field("closed_at_ms", line.closed_at_ms)
      .field("chars", line.chars)
      .field("close_reason", close_reason_word(line.close_reason))
      .field("first_partial_ms", line.first_partial_ms)
      .end_object();
  write_line(w.text());
}

void TraceFile::write_speaker_run(const SpeakerRunLine& line) const {
  json::Writer w;
  w.begin_object()
      .field("seq", line.seq)
      .field("track", track_stem(line.track))
      .field("start_sample", line.start_sample)
      .field("end_sample", line.end_sample)
      .field("clean_ms", line.clean_ms)
      .key("join")
      .begin_object()
      .field("chosen", line.join_chosen)
      .field("score", line.join_score)
      .field("threshold", line.join_threshold)
      .key("per_track")
      .begin_array();
  // Entries keep the caller's order, and an empty list leaves an empty array.
  for (const auto& p : line.join_per_track)
    w.begin_object().field("local", p.local).field("score", p.score).end_object();
  w.end_array()
      .end_object()
      .field("shown", line.shown)
      .key("resolver")
      .begin_object()
      .field("decision", line.resolver_decision)
      .field("person", line.resolver_person)
      .field("score", line.resolver_score)
      .field("runner_up", line.resolver_runner_up)
      .end_object()
      .field("phase", line.phase)
      .field("wall_ms", line.wall_ms)
      .end_object();
  write_line(w.text());
}

}  // namespace dravo::meeting
