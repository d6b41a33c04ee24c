/*
 * Groups speech runs into tracks by comparing their embeddings, and condenses a track into one
 * voice vector. A run either joins the best scoring track or a named one, or starts a new track.
 * Runs, embeddings and track ids are kept in three parallel lists, and tracks refer to runs by
 * index, so an index is taken just before the run is appended. Each track also keeps the plain sum
 * of its embeddings, from which its unit-length centroid is recomputed.
 */
#include "core/speaker/track_book.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace dravo::speaker {

// Compares just the common leading part when the widths differ.
float cosine(std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
  float dot = 0.0f, aa = 0.0f, bb = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const float denom = aa * bb;
  // Written as a negation so that NaN also ends here. Empty or zero vectors give 0 instead of a
  // division by zero.
  if (!(denom > 0.0f)) return 0.0f;
  return dot / std::sqrt(denom);
}

Embedding unit_length(std::span<const float> v) {
  float sq = 0.0f;
  for (float x : v) sq += x * x;
  Embedding out(v.begin(), v.end());
  const float norm = std::sqrt(sq);
  // A zero vector has no direction and is returned unchanged.
  if (norm > 0.0f)
    for (float& x : out) x /= norm;
  return out;
}

// The pointer leads into `tracks` and may dangle once a track is added.
const Track* TrackBook::track(TrackId id) const {
  for (const auto& t : tracks)
    if (t.id == id) return &t;
  return nullptr;
}

// Averages the two best matches among the track's runs, so one lucky match does not decide alone:
// 0.9, 0.7 and 0.2 give 0.8. A single run gives its own cosine, and no runs give minus infinity.
double TrackBook::track_score(const Track& t, std::span<const float> embedding) const {
  double best = -std::numeric_limits<double>::infinity();
  double second = -std::numeric_limits<double>::infinity();
  for (size_t r : t.runs) {
    double c = cosine(embedding, embeddings[r]);
    if (c > best) {
      second = best;
      best = c;
    } else if (c > second) {
      second = c;
    }
  }
  if (t.runs.empty()) return best;
  if (t.runs.size() == 1) return best;
  return (best + second) / 2.0;
}

TrackBook::Scores TrackBook::scores(std::span<const float> embedding) const {
  Scores out;
  for (const auto& t : tracks)
    if (t.centroid.size() == embedding.size()) out.emplace_back(t.id, static_cast<float>(track_score(t, embedding)));
  return out;
}

// `run_index` must be the place the run is about to take, so this is called before `append`.
void TrackBook::add_to(Track& t, size_t run_index, const SpeechRun& run, std::span<const float> embedding) {
  const size_t n = std::min(t.sum.size(), embedding.size());
  for (size_t i = 0; i < n; ++i) t.sum[i] += embedding[i];
  t.runs.push_back(run_index);
  t.clean_ms += run_ms(run);
  t.centroid = unit_length(t.sum);
}

void TrackBook::append(const SpeechRun& run, Embedding embedding, TrackId id) {
  runs.push_back(run);
  embeddings.push_back(std::move(embedding));
  run_tracks.push_back(id);
}

// The scores were computed before this track existed, so the new id is not among them.
TrackBook::Joined TrackBook::start_track(const SpeechRun& run, Embedding embedding, Scores scores) {
  Track t;
  t.id = next_id++;
  t.sum = embedding;
  t.centroid = unit_length(embedding);
  t.runs = {runs.size()};
  t.clean_ms = run_ms(run);
  tracks.push_back(std::move(t));
  TrackId id = tracks.back().id;
  append(run, std::move(embedding), id);
  return {id, std::move(scores)};
}

// On equal scores the earlier track wins, and a score equal to the threshold still joins. With no
// comparable track, a new one is started.
TrackBook::Joined TrackBook::join_scored(const SpeechRun& run, Embedding embedding) {
  auto found = scores(embedding);
  const std::pair<TrackId, float>* best = nullptr;
  for (const auto& s : found)
    if (!best || static_cast<double>(s.second) > static_cast<double>(best->second)) best = &s;
  if (best && static_cast<double>(best->second) >= static_cast<double>(threshold)) {
    TrackId id = best->first;
    for (auto& t : tracks)
      if (t.id == id && t.centroid.size() == embedding.size()) {
        add_to(t, runs.size(), run, embedding);
        break;
      }
    append(run, std::move(embedding), id);
    return {id, std::move(found)};
  }
  return start_track(run, std::move(embedding), std::move(found));
}

// Joins the named track whatever its score. If the id is unknown or the width differs, a new track
// is started, so the returned id can differ from the one asked for.
TrackBook::Joined TrackBook::join_to(TrackId id, const SpeechRun& run, Embedding embedding) {
  auto found = scores(embedding);
  for (auto& t : tracks)
    if (t.id == id && t.centroid.size() == embedding.size()) {
      add_to(t, runs.size(), run, embedding);
      append(run, std::move(embedding), id);
      return {id, std::move(found)};
    }
  return start_track(run, std::move(embedding), std::move(found));
}

TrackBook TrackBook::from_assignment(std::vector<std::tuple<Embedding, SpeechRun, TrackId>> items, float threshold) {
  TrackBook b(threshold);
  for (auto& [e, r, t] : items) {
    Track* existing = nullptr;
    for (auto& tr : b.tracks)
      if (tr.id == t) existing = &tr;
    if (existing) {
      b.add_to(*existing, b.runs.size(), r, e);
    } else {
      Track nt;
      nt.id = t;
      nt.sum = e;
      nt.centroid = unit_length(e);
      nt.runs = {b.runs.size()};
      nt.clean_ms = run_ms(r);
      b.tracks.push_back(std::move(nt));
    }
    // Keeps the next id above the ids given: 2 and 5 lead to 6. The unplaced id is not
    // incremented.
    TrackId after = t == kUnplacedTrack ? kUnplacedTrack : t + 1;
    b.next_id = std::max(b.next_id, after);
    b.append(r, std::move(e), t);
  }
  // Tracks were created in order of first appearance. Sorting them leaves their run indices valid,
  // because the run lists do not move.
  std::stable_sort(b.tracks.begin(), b.tracks.end(), [](const Track& x, const Track& y) { return x.id < y.id; });
  return b;
}

std::optional<TrackVoice> TrackBook::voiceprint(TrackId id, const SpeakerTuning& tuning) const {
  const Track* t = track(id);
  if (!t || t->runs.empty()) return std::nullopt;
  std::vector<size_t> order = t->runs;
  // Longest first, so that short runs are considered after the long ones have been counted.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return run_ms(runs[a]) > run_ms(runs[b]); });
  uint64_t total = 0;
  std::vector<size_t> kept;
  for (size_t r : order) {
    uint64_t ms = run_ms(runs[r]);
    // Runs of at least `short_run_ms` are kept in any case; shorter ones just fill up while the
    // total is below a full print. The run that crosses that mark is still kept whole.
    if (ms >= tuning.short_run_ms || total < tuning.full_print_clean_ms) {
      kept.push_back(r);
      total += ms;
    }
  }
  if (kept.empty()) return std::nullopt;
  const size_t width = embeddings[kept.front()].size();
  if (width == 0) return std::nullopt;
  Embedding sum(width, 0.0f);
  for (size_t r : kept) {
    const auto& e = embeddings[r];
    const size_t n = std::min(width, e.size());
    for (size_t i = 0; i < n; ++i) sum[i] += e[i];
  }
  float sq = 0.0f;
  for (float x : sum) sq += x * x;
  // Embeddings that cancel out, or a NaN in the sum, leave no usable direction, so there is no
  // voice.
  if (!(sq > 0.0f)) return std::nullopt;
  return TrackVoice{unit_length(sum), total};
}

}  // namespace dravo::speaker
