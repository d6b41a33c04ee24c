// The speakers of one audio track of a meeting: every embedded speech run, the track
// speakers the runs were joined to, and the refine that re-clusters all runs at once
// after the meeting under the constraints people set. Plain data owned by one thread at
// a time; no input or output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/speaker/speech_run.h"
#include "core/speaker/tuning.h"

namespace dravo::speaker {

// A track speaker's number; "sys-N" names track N.
using TrackId = uint32_t;
inline constexpr TrackId kUnplacedTrack = 4294967295u;

using Embedding = std::vector<float>;

// Cosine over the shorter length in 32-bit floats; 0 when |a|²·|b|² is not positive.
float cosine(std::span<const float> a, std::span<const float> b);
// A copy scaled to unit length; a plain copy when the norm is 0.
Embedding unit_length(std::span<const float> v);

struct Track {
  Embedding sum;
  Embedding centroid;
  std::vector<size_t> runs;  // positions in the book's runs, in joining order
  uint64_t clean_ms = 0;
  TrackId id = 0;
  bool operator==(const Track&) const = default;
};

// One constraint on the refine. Kinds: 0 must-link, 1 cannot-link (two run starts),
// 2 utterance pin, 3 and above person pin (a position and a track).
struct RefinePin {
  uint32_t kind = 0;
  TrackId track = 0;
  uint64_t sample = 0;
  uint64_t second = 0;
  static constexpr uint32_t kMustLink = 0, kCannotLink = 1, kUtterancePin = 2, kPersonPin = 3;
  bool operator==(const RefinePin&) const = default;
};

// How the last refine placed a run of a small cluster.
struct RefineRoute {
  enum class Kind : uint8_t { Nearest, Continuity, Unplaced };
  SpeechRun run;
  Kind kind = Kind::Unplaced;
  TrackId track = kUnplacedTrack;  // Nearest and Continuity
  bool operator==(const RefineRoute&) const = default;
};

// A track's voice: the unit-length mean of its long runs and the speech behind it.
struct TrackVoice {
  Embedding embedding;
  uint64_t clean_ms = 0;
};

class TrackBook {
 public:
  explicit TrackBook(float threshold = 0.68f) : threshold(threshold) {}

  std::vector<SpeechRun> runs;
  std::vector<Embedding> embeddings;
  std::vector<TrackId> run_tracks;
  std::vector<Track> tracks;
  std::vector<RefineRoute> routes;
  float threshold;
  TrackId next_id = 0;

  using Scores = std::vector<std::pair<TrackId, float>>;
  struct Joined {
    TrackId track;
    Scores scores;  // before the run was added
  };

  // (track, score) for every track whose centroid has the embedding's width.
  Scores scores(std::span<const float> embedding) const;
  // Joins the best-scoring track at or above `threshold`, else starts a new one.
  Joined join_scored(const SpeechRun& run, Embedding embedding);
  // Joins the given track when it exists with this width, else starts a new one.
  Joined join_to(TrackId track, const SpeechRun& run, Embedding embedding);
  static TrackBook from_assignment(std::vector<std::tuple<Embedding, SpeechRun, TrackId>> items, float threshold);
  // The track's voiceprint: its longest runs up to `full_print_clean_ms` (short runs
  // only until then), averaged to unit length, with the milliseconds behind it.
  std::optional<TrackVoice> voiceprint(TrackId track, const SpeakerTuning& tuning) const;
  // Re-clusters every run (post-stop); replaces tracks, run_tracks, next_id, routes.
  void refine(const SpeakerTuning& tuning, std::span<const RefinePin> pins);

  const Track* track(TrackId id) const;

 private:
  // The score of an embedding against one track: mean of its two best run cosines.
  double track_score(const Track& t, std::span<const float> embedding) const;
  void add_to(Track& t, size_t run_index, const SpeechRun& run, std::span<const float> embedding);
  Joined start_track(const SpeechRun& run, Embedding embedding, Scores scores);
  void append(const SpeechRun& run, Embedding embedding, TrackId id);
};

}  // namespace dravo::speaker
