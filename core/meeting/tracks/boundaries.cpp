/*
 * Turns a track's blocks into pause marks at absolute sample positions. The spawned thread makes
 * its own detector, then hands each received block to push, which runs the segmenter and offers a
 * mark through a non-waiting sink when a cut comes back. A failed detector or a vanished marks
 * reader ends the loop early, and the outcome reaches whoever joins the thread as a
 * BoundaryReport.
 */
#include "core/meeting/tracks/boundaries.h"

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/meeting_records/track_words.h"

namespace dravo::meeting {

namespace {
constexpr std::string_view kTarget = "dravo_core::meeting";
}

pipeline_runner::SegmenterConfig meeting_boundary_settings() { return {900, 200, 300, 3000, 4500, 150, 10000}; }

BoundaryWatch::BoundaryWatch(SpoolTrack track, pipeline_runner::SegmenterConfig settings,
                             std::unique_ptr<asr::VadEngine> vad, MarkSink marks)
    : track_(track), vad_(std::move(vad)), segmenter_(settings, 16000), marks_(std::move(marks)) {
  report_.track = track_byte(track);
}

bool BoundaryWatch::push(const StampedChunk& block) {
  // Later positions are this origin plus the count of samples pushed, so a gap between blocks
  // would shift the marks after it.
  if (!origin_) origin_ = block.start_sample;
  const uint64_t before = pushed_;
  auto cut = segmenter_.push(*vad_, block.samples);
  pushed_ += block.samples.size();
  if (!cut) {
    std::string text = "vad inference failed: " + cut.error().to_string();
    log::error(kTarget, "the boundary watch's detector failed; this track has no pause marks",
               {{"track", track_stem(track_)}, {"detail", text}});
    report_.failure = std::move(text);
    return false;
  }
  if (!*cut) return true;
  const uint64_t c = (*cut)->end_ms;
  const uint64_t cut_sample = c * 16;
  // The comparison keeps the unsigned subtraction from wrapping. A cut at 296 ms is sample 4,736;
  // if 8,000 samples came before this block, the offset is 0 and the mark takes the block's own
  // host time.
  PauseMark mark{*origin_ + cut_sample, block.host_ms + (cut_sample > before ? cut_sample - before : 0) / 16,
                 track_byte(track_), (*cut)->inside_speech};
  switch (marks_(mark)) {
    case Offer::Taken:
      ++report_.marks_sent;
      if (mark.forced) ++report_.forced_marks;
      return true;
    case Offer::Gone: return false;
    case Offer::Full: break;
  }
  PauseMark fallback{*origin_ + pushed_, block.host_ms, track_byte(track_), true};
  // Counted before the offer, so forced_marks can exceed marks_sent when the fallback is refused
  // too.
  ++report_.forced_marks;
  switch (marks_(fallback)) {
    case Offer::Taken:
      ++report_.marks_sent;
      ++report_.marks_dropped;
      return true;
    case Offer::Gone: ++report_.marks_dropped; return false;
    // The cut and its fallback are both lost, but the watch goes on, since the queue may have room
    // by a later block.
    case Offer::Full: report_.marks_dropped += 2; return true;
  }
  return true;
}

Result<rt::JoinHandle<BoundaryReport>, Error> spawn_boundary_watch(SpoolTrack track, rt::Receiver<StampedChunk> blocks,
                                                                   rt::Sender<PauseMark> marks,
                                                                   pipeline_runner::SegmenterConfig settings,
                                                                   VadFactory factory) {
  std::string name = "dravo-meeting-boundary-" + std::string(track_stem(track));
  return spawn_thread(
      name,
      [track, blocks = std::move(blocks), marks = std::move(marks), settings,
       factory = std::move(factory)]() mutable -> BoundaryReport {
        // Calling an empty std::function would throw, so a missing factory becomes an error and
        // takes the same path as one that fails.
        auto vad =
            factory ? factory() : Result<std::unique_ptr<asr::VadEngine>, std::string>(Err(std::string("no detector")));
        if (!vad) {
          log::error(kTarget, "the boundary watch has no detector; a substitute is never created",
                     {{"track", track_stem(track)}, {"detail", vad.error()}});
          BoundaryReport r;
          r.failure = vad.error();
          r.track = track_byte(track);
          return r;
        }
        // The sink borrows the thread's own sender, which outlives the watch because both belong
        // to this lambda.
        BoundaryWatch watch(track, settings, std::move(*vad), [&marks](const PauseMark& m) {
          auto sent = marks.try_send(m);
          if (sent) return Offer::Taken;
          return sent.error().kind == rt::TrySendError<PauseMark>::Kind::Full ? Offer::Full : Offer::Gone;
        });
        while (auto block = blocks.recv_blocking()) {
          // The track thread reads the marks: once it has ended nobody cuts by them, so the
          // blocks still queued are left (a stop's bounded join then finds the watch ended,
          // not still running the detector while the process exits).
          if (marks.is_closed()) break;
          if (!watch.push(*block)) break;
        }
        return watch.report();
      });
}

}  // namespace dravo::meeting
