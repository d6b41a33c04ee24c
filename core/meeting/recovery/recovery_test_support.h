// Test helpers for recovery: meeting folders with real spools, a store that fails
// chosen operations, and stand-in speaker models.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asr/lifecycle.h"
#include "core/capture/capture.h"
#include "core/meeting/store/meeting_store.h"
#include "core/speaker/models.h"

namespace dravo::meeting::recover::testing {

// Writes `samples` 16-bit samples to the track's spool file, at `level` (0 silence).
inline void write_spool(const std::filesystem::path& folder, SpoolTrack track, uint64_t samples, int16_t level = 0) {
  // An existing folder is no error, so both tracks of a meeting can be written one after the
  // other.
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / (track == SpoolTrack::Microphone ? "mic.pcm16" : "system.pcm16"), std::ios::binary);
  const std::vector<int16_t> pcm(samples, level);
  // Two bytes a sample in the machine's own byte order, with no header: 16000 samples make a file
  // of 32000 bytes. Zero samples still leave an empty file, which is not the same as a missing
  // track.
  out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

// A recognition lifecycle whose engine never loads (recovery only unloads it).
inline std::shared_ptr<asr::AsrLifecycle> engine_lifecycle() {
  // The loader passed here answers every request with an error, so a test that came to need
  // recognition would see a failed load and not a silent success.
  return std::make_shared<asr::AsrLifecycle>(
      [](const std::string&) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
        return Err(asr::AsrError::inference_failed("no engine in these tests"));
      },
      std::nullopt);
}

// The meeting store with faults injected before chosen operations reach it.
class FaultyStore final : public MeetingStore {
 public:
  // Keeps only a reference, so the wrapped store must outlive this one. The load_set and
  // insert_speakers calls of the text repair have no override here, so they run the base class's
  // code on this object, not on the wrapped store.
  explicit FaultyStore(MeetingStore& inner) : s_(inner) {}
  // Both switches start off, which makes the wrapper a plain pass-through until a test sets one.
  // They are read on each call, so a test can also turn them on or off between passes.
  bool fail_update = false;
  bool throw_on_gaps = false;

  const std::filesystem::path& meetings_dir() const override { return s_.meetings_dir(); }
  Status<MeetingStoreError> insert_meeting(MeetingRecord r) override { return s_.insert_meeting(std::move(r)); }
  MeetingResult<MeetingRecord> update_meeting(std::string_view id,
                                              const std::function<void(MeetingRecord&)>& c) override {
    // Returns before the wrapped store is reached, so the change callback never runs and the
    // stored row stays exactly as it was.
    if (fail_update) return Err(MeetingStoreError::storage("the disk is full"));
    return s_.update_meeting(id, c);
  }
  MeetingResult<std::optional<MeetingRecord>> meeting(std::string_view id) override { return s_.meeting(id); }
  MeetingResult<std::vector<MeetingRecord>> list_meetings() override { return s_.list_meetings(); }
  // Forwarded like the rest, so a pass through the wrapper sees the same unfinished meetings as
  // one over the wrapped store.
  MeetingResult<std::vector<MeetingRecord>> list_decodable_meetings() override { return s_.list_decodable_meetings(); }
  MeetingResult<size_t> sweep_interrupted() override { return s_.sweep_interrupted(); }
  MeetingResult<size_t> sweep_orphan_dirs() override { return s_.sweep_orphan_dirs(); }
  Status<MeetingStoreError> write_utterance_batch(const std::vector<Utterance>& b) override {
    return s_.write_utterance_batch(b);
  }
  MeetingResult<std::vector<Utterance>> utterances(std::string_view id) override { return s_.utterances(id); }
  Status<MeetingStoreError> write_gaps(std::string_view id,
                                       const std::vector<std::pair<uint64_t, GapEvent>>& g) override {
    return s_.write_gaps(id, g);
  }
  MeetingResult<std::vector<GapEvent>> gaps(std::string_view id) override {
    // Throws where other faults return an error, to exercise the caller's unwinding. The type
    // matters: the exception test expects std::runtime_error.
    if (throw_on_gaps) throw std::runtime_error("gaps exploded");
    return s_.gaps(id);
  }
  Status<MeetingStoreError> apply_revisions(const UtteranceSet& set, const std::vector<Revision>& r) override {
    return s_.apply_revisions(set, r);
  }
  MeetingResult<std::vector<Revision>> revisions(std::string_view id) override { return s_.revisions(id); }
  Status<MeetingStoreError> insert_speakers_carrying(const std::vector<SpeakerAssignment>& rows,
                                                     const CarrySpeaker& carry) override {
    return s_.insert_speakers_carrying(rows, carry);
  }
  MeetingResult<std::vector<SpeakerAssignment>> speakers(std::string_view id) override { return s_.speakers(id); }
  MeetingResult<std::optional<SpeakerAssignment>> update_speaker(std::string_view id, uint64_t local,
                                                                 const ChangeSpeaker& change) override {
    return s_.update_speaker(id, local, change);
  }
  Status<MeetingStoreError> rename_speaker(std::string_view id, uint64_t local, std::optional<std::string> n) override {
    return s_.rename_speaker(id, local, std::move(n));
  }
  Status<MeetingStoreError> insert_notes(const NotesRecord& n) override { return s_.insert_notes(n); }
  MeetingResult<std::optional<NotesRecord>> notes(std::string_view id) override { return s_.notes(id); }
  MeetingResult<std::optional<NotesRecord>> update_notes(std::string_view id, const ChangeNotes& change) override {
    return s_.update_notes(id, change);
  }
  Status<MeetingStoreError> replace_notes_and_items(std::string_view id, const std::optional<NotesRecord>& n,
                                                    const std::vector<ActionItem>& items) override {
    return s_.replace_notes_and_items(id, n, items);
  }
  Status<MeetingStoreError> replace_notes(std::string_view id, const std::optional<NotesRecord>& n) override {
    return s_.replace_notes(id, n);
  }
  Status<MeetingStoreError> insert_action_items(const std::vector<ActionItem>& items) override {
    return s_.insert_action_items(items);
  }
  MeetingResult<ActionItem> append_action_item(std::string_view id, std::string_view t) override {
    return s_.append_action_item(id, t);
  }
  MeetingResult<std::vector<ActionItem>> action_items(std::string_view id) override { return s_.action_items(id); }
  MeetingResult<std::optional<ActionItem>> update_action_item(std::string_view id, uint64_t seq,
                                                              const ChangeActionItem& c) override {
    return s_.update_action_item(id, seq, c);
  }
  Status<MeetingStoreError> set_meeting_trace(std::string_view id, const MeetingTrace& t) override {
    return s_.set_meeting_trace(id, t);
  }
  Status<MeetingStoreError> set_notes_report(std::string_view id, const MeetingNotesReport& r) override {
    return s_.set_notes_report(id, r);
  }
  MeetingResult<std::optional<MeetingTraces>> traces(std::string_view id) override { return s_.traces(id); }
  MeetingResult<AudioSweep> sweep_audio(uint64_t now) override { return s_.sweep_audio(now); }
  Status<MeetingStoreError> delete_meeting(std::string_view id) override { return s_.delete_meeting(id); }

 private:
  MeetingStore& s_;
};

// One run per window over its loud samples (level above 0); `on_window(n)` hears the
// window number first and may fail it.
class LevelSegmenter : public speaker::SpeechSegmenter {
 public:
  // Left empty, no window fails. A returned error becomes the result of that window's call.
  std::function<std::optional<speaker::SegmenterError>(int window)> on_window;
  Result<std::vector<speaker::SpeechRun>, speaker::SegmenterError> runs(std::span<const float> samples,
                                                                        uint64_t window_start) override {
    // Numbers start at 0 and go up on each call, even one that then fails, so a window tried again
    // gets a new number. A hook that fails number 1 therefore fails the second call only.
    const int n = windows_++;
    if (on_window)
      if (auto e = on_window(n)) return Err(std::move(*e));
    // The starting values stand for an empty range: if no sample is loud, first stays at the size
    // and last at 0, and the check below returns no runs.
    size_t first = samples.size(), last = 0;
    // Any sample other than exactly zero counts, negative ones too. Only the outermost two matter,
    // so silence between loud samples stays inside the single run.
    for (size_t i = 0; i < samples.size(); ++i)
      if (samples[i] != 0.0f) first = std::min(first, i), last = i + 1;
    if (first >= last) return std::vector<speaker::SpeechRun>{};
    // Positions are moved from the window to the whole track, and the end is one past the last
    // loud sample. With a window start of 1000 and loud samples at 1 and 3, the run is 1001 to
    // 1004.
    return std::vector<speaker::SpeechRun>{{window_start + first, window_start + last, 0, false}};
  }
  size_t window_samples() const override { return window_; }
  // Public, so a test can choose another window size before the segmenter is used.
  size_t window_ = 160000;

 private:
  int windows_ = 0;
};

// A clip's voice is the axis its loudest sample's level (in thousands) names.
class LevelEncoder : public speaker::SpeakerEncoder {
 public:
  // Gives tests speakers they can choose by spool level alone: clips of the same level get
  // identical vectors, and clips on different axes get vectors at right angles, with a cosine of
  // 0.
  Result<std::vector<float>, speaker::EncoderError> embed(std::span<const float> samples) override {
    float peak = 0.0f;
    // Takes the absolute value, so a negative peak counts as loud as a positive one.
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    // Scales the float sample back to its 16-bit level and rounds to the nearest thousand. A clip
    // at level 3000 gives 3 and sets element 2 of the vector.
    const long n = std::lround(peak * 32768.0f / 1000.0f);
    // Level 400 rounds to 0 and level 9000 gives 9; neither has an axis, so both come back as too
    // short. An empty clip has a peak of 0 and ends here as well.
    if (n <= 0 || n > 8) return Err(speaker::EncoderError::too_short());
    std::vector<float> v(8, 0.0f);
    v[static_cast<size_t>(n - 1)] = 1.0f;
    return v;
  }
  std::string space_id() const override { return "space-a"; }
  // Must equal the length of the vector built in embed, and the upper bound checked there.
  size_t dim() const override { return 8; }
};

// Restores a process-wide capture count when the test ends.
struct CountGuard {
  // Remembers the count as it stands now, so the guard has to be made before the test changes it.
  explicit CountGuard(std::atomic<uint64_t>& c) : count(c), was(c.load()) {}
  // Writes the remembered value back outright instead of undoing single changes, so it works
  // however often the test moved the count.
  ~CountGuard() { count.store(was); }
  std::atomic<uint64_t>& count;
  uint64_t was;
};

}  // namespace dravo::meeting::recover::testing
