// TrackBook::refine: agglomerative re-clustering of a track's runs after the meeting.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "core/base/log.h"
#include "core/speaker/track_book.h"

namespace dravo::speaker {

namespace {

// Marks a pair that has no score. It sorts below any cosine, so the searches for a maximum pass
// over it, and it can be tested with == because it is assigned rather than computed, except in
// run_score's mean.
constexpr double kNone = -std::numeric_limits<double>::infinity();

// A group of runs taken to be one voice. The sum is left unnormalised, since cosine ignores
// length, and this lets a merge simply add two sums. Clusters are never erased, only marked dead,
// so their indices stay valid throughout. The pin has meaning only while pinned is true.
struct Cluster {
  std::vector<size_t> members;
  Embedding sum;
  bool pinned = false;
  TrackId pin = 0;
  bool alive = true;
};

// Starts with one cluster per run and joins clusters until no allowed pair is similar enough.
// Constraints go in first, then agglomerate(), then finish(), which writes the result to the book.
// Until finish() starts, each run belongs to exactly one live cluster, and of_ names it.
class Refiner {
 public:
  Refiner(const TrackBook& book, const SpeakerTuning& tuning) : book_(book), tuning_(tuning) {
    const size_t n = book.runs.size();
    clusters_.resize(n);
    of_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      clusters_[i].members = {i};
      clusters_[i].sum = book.embeddings[i];
      of_[i] = i;
    }
  }

  std::optional<size_t> run_at_start(uint64_t start) const {
    for (size_t i = 0; i < book_.runs.size(); ++i)
      if (book_.runs[i].start == start) return i;
    return std::nullopt;
  }
  // The end is exclusive: a run from 100 to 200 contains 100 but not 200, so a position on the
  // border of two adjoining runs belongs to the later one.
  std::optional<size_t> run_containing(uint64_t pos) const {
    for (size_t i = 0; i < book_.runs.size(); ++i)
      if (book_.runs[i].start <= pos && pos < book_.runs[i].end) return i;
    return std::nullopt;
  }

  // Pairs are stored as runs, not clusters. Checks look up each run's current cluster, so a ban
  // carries over to everything the two runs have since been merged with.
  void cannot_link(size_t a, size_t b) { cannot_.emplace_back(a, b); }
  // Merges the cluster of run b into the cluster of run a, when allowed.
  void merge_runs(size_t a, size_t b) {
    if (of_[a] != of_[b]) merge(of_[a], of_[b]);
  }

  bool may_merge(size_t a, size_t b) const {
    const auto& x = clusters_[a];
    const auto& y = clusters_[b];
    if (!x.alive || !y.alive) return false;
    // Two clusters pinned to different tracks stay apart; one pinned and one free may merge, and
    // the result is pinned.
    if (x.pinned && y.pinned && x.pin != y.pin) return false;
    for (auto [p, q] : cannot_)
      if ((of_[p] == a && of_[q] == b) || (of_[p] == b && of_[q] == a)) return false;
    return true;
  }

  bool merge(size_t a, size_t b) {
    // The widths must match because the sums are added element by element. It also means all
    // members of a cluster share one embedding width.
    if (a == b || !may_merge(a, b) || clusters_[a].sum.size() != clusters_[b].sum.size()) return false;
    auto& x = clusters_[a];
    auto& y = clusters_[b];
    for (size_t i = 0; i < x.sum.size(); ++i) x.sum[i] += y.sum[i];
    // The map must follow the members at once, since the cannot-link checks and the pin code find
    // clusters through it.
    for (size_t r : y.members) {
      x.members.push_back(r);
      of_[r] = a;
    }
    if (!x.pinned && y.pinned) {
      x.pinned = true;
      x.pin = y.pin;
    }
    y.members.clear();
    y.alive = false;
    return true;
  }

  // Mean of the two best cosines against the cluster's members; none when the cluster
  // is gone, of another width, or holds a run this one cannot link with.
  double run_score(size_t run, size_t c) const {
    const auto& cl = clusters_[c];
    const auto& e = book_.embeddings[run];
    if (!cl.alive || cl.sum.size() != e.size()) return kNone;
    for (auto [p, q] : cannot_)
      if ((p == run && of_[q] == c) || (q == run && of_[p] == c)) return kNone;
    double best = kNone, second = kNone;
    for (size_t m : cl.members) {
      double v = cosine(e, book_.embeddings[m]);
      if (v > best) {
        second = best;
        best = v;
      } else if (v > second) {
        second = v;
      }
    }
    // With one member the second score is still kNone and would drag the mean to minus infinity,
    // so the best stands alone. With scores 0.9, 0.6 and 0.3 the result is 0.75.
    if (cl.members.size() <= 1) return best;
    return (best + second) / 2.0;
  }

  void pin_position(const RefinePin& pin) {
    auto run = run_containing(pin.sample);
    if (!run) {
      log::debug("dravo::speaker", "a pin names a position no run of this meeting contains; the lock is ignored",
                 {{"start", pin.sample}, {"runs", book_.runs.size()}});
      return;
    }
    auto& c = clusters_[of_[*run]];
    // When two pins claim one cluster for different tracks, the earlier pin in the list wins.
    if (c.pinned && c.pin != pin.track) return;
    c.pinned = true;
    c.pin = pin.track;
    // An utterance pin also pulls in the runs the book had given to the pinned track; the other
    // pin kinds join only clusters already pinned to that track. Cannot-links still hold, so two
    // clusters can end up with the same pin, which finish() resolves when it numbers them.
    for (size_t r = 0; r < book_.runs.size(); ++r) {
      bool joins = pin.kind == RefinePin::kUtterancePin
                       ? book_.run_tracks[r] == pin.track
                       : clusters_[of_[r]].alive && clusters_[of_[r]].pinned && clusters_[of_[r]].pin == pin.track;
      if (!joins) continue;
      size_t mine = of_[*run], other = of_[r];
      if (mine != other && may_merge(mine, other)) merge(mine, other);
    }
  }

  void agglomerate() {
    const size_t n = clusters_.size();
    // Only cells with column above row are used; the rest stay kNone. The full square costs 8
    // bytes a cell, about 8 MB for 1000 runs.
    sim_.assign(n * n, kNone);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) sim_[i * n + j] = pair_score(i, j);
    // Remembers the best column of each row, so a round usually compares n candidates instead of
    // the whole matrix.
    best_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) refresh_row(i);
    const double floor = tuning_.merge_score;
    for (;;) {
      std::optional<std::pair<size_t, size_t>> chosen;
      double chosen_v = kNone;
      for (size_t i = 0; i < n; ++i) {
        const size_t j = best_[i];
        if (j <= i || j >= n) continue;
        double v = sim_[i * n + j];
        // The negated tests also turn away a NaN score. An equal score does not replace the
        // current choice, so ties go to the earlier row and the result is repeatable.
        if (!(v >= floor) || (chosen && !(v > chosen_v))) continue;
        if (may_merge(i, j)) {
          chosen = {i, j};
          chosen_v = v;
          continue;
        }
        // The row's best pair may not merge: look for its best pair that may.
        for (size_t k = i + 1; k < n; ++k) {
          double w = sim_[i * n + k];
          if (w >= floor && (!chosen || w > chosen_v) && may_merge(i, k)) {
            chosen = {i, k};
            chosen_v = w;
          }
        }
      }
      // Each merge leaves one live cluster fewer, so there are at most n - 1 merges before no pair
      // qualifies.
      if (!chosen) return;
      auto [i, j] = *chosen;
      if (merge(i, j)) {
        // The absorbed cluster's row and column are blanked before the survivor is scored again
        // with its new sum. All cells must be current before the row bests are updated below.
        for (size_t k = 0; k < n; ++k) {
          set(std::min(k, j), std::max(k, j), kNone);
        }
        for (size_t k = 0; k < n; ++k)
          if (k != i) set(std::min(k, i), std::max(k, i), pair_score(std::min(k, i), std::max(k, i)));
        // A row whose best was i or j may have lost that value and needs a full scan. In other
        // rows the old best still stands, so only the new score against i can beat it.
        for (size_t k = 0; k < n; ++k)
          if (k == i || k == j || best_[k] == i || best_[k] == j) refresh_row(k);
          else offer(k, i);
      } else {
        set(i, j, kNone);
        refresh_row(i);
      }
    }
  }

  void finish(TrackBook& book) {
    const size_t n = clusters_.size();
    std::vector<std::optional<size_t>> marked(n);
    std::vector<bool> kept(n, false);
    for (size_t c = 0; c < n; ++c) {
      const auto& cl = clusters_[c];
      if (!cl.alive) continue;
      uint64_t ms = 0;
      for (size_t r : cl.members) ms += run_ms(book_.runs[r]);
      // Pinned clusters are kept however short they are; others need show_after_ms of speech in
      // total, or their runs are handed out again below.
      if (cl.pinned || ms >= tuning_.show_after_ms) {
        kept[c] = true;
        for (size_t r : cl.members) marked[r] = c;
      }
    }
    struct Move {
      size_t run;
      RefineRoute::Kind kind;
      size_t cluster;
    };
    // Moves are collected first and applied later, so leftover runs are scored against the same
    // kept clusters, whatever order they come in.
    std::vector<Move> moves;
    for (size_t r = 0; r < n; ++r) {
      if (marked[r]) continue;
      std::optional<size_t> best;
      double best_v = kNone;
      for (size_t c = 0; c < n; ++c) {
        if (!kept[c]) continue;
        double v = run_score(r, c);
        if (v == kNone) continue;
        if (!best || v > best_v) {
          best = c;
          best_v = v;
        }
      }
      std::optional<size_t> previous;
      // Searches back from run r - 1 to run 0 for one in a kept cluster. Runs that are themselves
      // being moved are not marked, so they cannot pass a track along.
      for (size_t p = r; p-- > 0;)
        if (marked[p]) {
          previous = *marked[p];
          break;
        }
      // The best cluster needs the reassign_score; failing that, the voice heard just before needs
      // only keep_previous_score. With thresholds of 0.5 and 0.3, a run whose best score is 0.45
      // stays with the previous cluster if it scores at least 0.3 there, and is otherwise
      // unplaced.
      if (best && best_v >= tuning_.reassign_score) {
        moves.push_back({r, RefineRoute::Kind::Nearest, *best});
      } else if (previous) {
        double v = run_score(r, *previous);
        if (v != kNone && v >= tuning_.keep_previous_score)
          moves.push_back({r, RefineRoute::Kind::Continuity, *previous});
        else moves.push_back({r, RefineRoute::Kind::Unplaced, 0});
      } else {
        moves.push_back({r, RefineRoute::Kind::Unplaced, 0});
      }
    }
    for (size_t c = 0; c < n; ++c)
      if (!kept[c]) {
        clusters_[c].alive = false;
        clusters_[c].members.clear();
      }
    std::optional<size_t> unplaced;
    for (const auto& m : moves) {
      const auto& e = book_.embeddings[m.run];
      if (m.kind == RefineRoute::Kind::Unplaced) {
        // All unplaced runs share one cluster, pinned to the reserved id. Its sum stays zero,
        // because their voices are not known to belong together.
        if (!unplaced) {
          Cluster u;
          u.sum.assign(e.size(), 0.0f);
          u.pinned = true;
          u.pin = kUnplacedTrack;
          // This changes clusters_.size(), which the similarity matrix uses as its row width, so
          // the matrix helpers must not be called after this point.
          clusters_.push_back(std::move(u));
          unplaced = clusters_.size() - 1;
        }
        clusters_[*unplaced].members.push_back(m.run);
        continue;
      }
      auto& cl = clusters_[m.cluster];
      cl.members.push_back(m.run);
      if (cl.sum.size() == e.size())
        for (size_t i = 0; i < e.size(); ++i) cl.sum[i] += e[i];
    }
    // Surviving clusters, earliest speech first.
    std::vector<size_t> order;
    for (size_t c = 0; c < clusters_.size(); ++c)
      if (clusters_[c].alive && !clusters_[c].members.empty()) order.push_back(c);
    auto first_run = [&](size_t c) {
      return *std::min_element(clusters_[c].members.begin(), clusters_[c].members.end());
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return std::pair(first_run(a), a) < std::pair(first_run(b), b); });
    // Pinned ids are reserved before any numbering, so an unpinned cluster with earlier speech
    // cannot take an id that a pinned one needs.
    std::set<TrackId> pinned_tracks;
    for (size_t c : order)
      if (clusters_[c].pinned) pinned_tracks.insert(clusters_[c].pin);
    std::set<TrackId> given;
    TrackId next = book.next_id;
    auto fresh = [&]() {
      for (;;) {
        TrackId v = next;
        next = v == kUnplacedTrack ? 0 : v + 1;
        if (v == kUnplacedTrack || given.count(v) || pinned_tracks.count(v)) continue;
        return v;
      }
    };
    std::vector<TrackId> number(clusters_.size(), kUnplacedTrack);
    for (size_t c : order) {
      const auto& cl = clusters_[c];
      TrackId id;
      if (cl.pinned) {
        // If cannot-links kept two clusters with the same pin apart, the one that speaks first
        // keeps the pinned id and the other gets a new one.
        id = given.count(cl.pin) ? fresh() : cl.pin;
      } else {
        // An unpinned cluster keeps the lowest old track id among its runs if it is still free. If
        // track 1 was split in two, the earlier half stays 1 and the later half, if it holds no
        // lower id, gets the next free id. The search relies on kUnplacedTrack comparing above
        // ordinary ids.
        TrackId smallest = kUnplacedTrack;
        for (size_t r : cl.members) smallest = std::min(smallest, book_.run_tracks[r]);
        id =
            (smallest == kUnplacedTrack || given.count(smallest) || pinned_tracks.count(smallest)) ? fresh() : smallest;
      }
      given.insert(id);
      number[c] = id;
    }
    std::vector<Track> tracks;
    std::vector<TrackId> run_tracks = book.run_tracks;
    for (size_t c : order) {
      const auto& cl = clusters_[c];
      Track t;
      t.sum = cl.sum;
      t.centroid = unit_length(cl.sum);
      t.runs = cl.members;
      for (size_t r : cl.members) {
        t.clean_ms += run_ms(book_.runs[r]);
        run_tracks[r] = number[c];
      }
      t.id = number[c];
      tracks.push_back(std::move(t));
    }
    std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) { return a.id < b.id; });
    std::vector<RefineRoute> routes;
    for (const auto& m : moves) routes.push_back({book_.runs[m.run], m.kind, run_tracks[m.run]});
    // The book is written last because book_ refers to this same object, and the steps above still
    // read its old runs and track ids.
    book.tracks = std::move(tracks);
    book.run_tracks = std::move(run_tracks);
    book.next_id = next;
    book.routes = std::move(routes);
  }

 private:
  double pair_score(size_t i, size_t j) const {
    const auto& a = clusters_[i];
    const auto& b = clusters_[j];
    if (!a.alive || !b.alive || a.sum.size() != b.sum.size()) return kNone;
    return cosine(a.sum, b.sum);
  }
  void set(size_t i, size_t j, double v) {
    if (i == j) return;
    sim_[i * clusters_.size() + j] = v;
  }
  // The earliest column holding the row's highest value (n when the row is empty).
  void refresh_row(size_t i) {
    const size_t n = clusters_.size();
    size_t col = n;
    double v = kNone;
    for (size_t k = i + 1; k < n; ++k)
      if (sim_[i * n + k] > v) {
        v = sim_[i * n + k];
        col = k;
      }
    best_[i] = col;
  }
  // Row k's column c changed to a value no worse than before: keep the row's best.
  void offer(size_t k, size_t c) {
    const size_t n = clusters_.size();
    // Row k holds only columns above k; the pair (c, k) with a lower c lives in row c.
    if (c <= k) return;
    double v = sim_[k * n + c];
    if (best_[k] >= n) {
      if (v > kNone) best_[k] = c;
      return;
    }
    double cur = sim_[k * n + best_[k]];
    // Ties go to the lower column, matching what a full refresh_row() scan would choose.
    if (v > cur || (v == cur && c < best_[k])) best_[k] = c;
  }

  const TrackBook& book_;
  const SpeakerTuning& tuning_;
  std::vector<Cluster> clusters_;
  // The cluster index of each run. finish() does not update it when it moves runs, so it describes
  // the state before those moves.
  std::vector<size_t> of_;
  std::vector<std::pair<size_t, size_t>> cannot_;
  std::vector<double> sim_;
  std::vector<size_t> best_;
};

}  // namespace

void TrackBook::refine(const SpeakerTuning& tuning, std::span<const RefinePin> pins) {
  routes.clear();
  if (runs.empty()) return;
  Refiner r(*this, tuning);
  // Cannot-links are recorded before anything merges, because merges consult them but are never
  // undone.
  for (const auto& p : pins) {
    if (p.kind != RefinePin::kCannotLink) continue;
    auto a = r.run_at_start(p.sample);
    auto b = r.run_at_start(p.second);
    if (a && b) r.cannot_link(*a, *b);
    else
      log::debug("dravo::speaker", "a cannot-link pair names a run this meeting has not seen; the lock is ignored",
                 {{"a", p.sample}, {"b", p.second}, {"runs", runs.size()}});
  }
  // Pins come before must-links, so a must-link cannot join two clusters pinned to different
  // tracks. The >= comparison depends on the order of the pin kinds in their enum.
  for (const auto& p : pins)
    if (p.kind >= RefinePin::kUtterancePin) r.pin_position(p);
  // A must-link that clashes with a cannot-link or with two different pins is dropped without a
  // message, as merge() refuses it. No similarity score is needed for the rest.
  for (const auto& p : pins) {
    if (p.kind != RefinePin::kMustLink) continue;
    auto a = r.run_at_start(p.sample);
    auto b = r.run_at_start(p.second);
    if (!a || !b) {
      log::debug("dravo::speaker", "a must-link pair names a run this meeting has not seen; the lock is ignored",
                 {{"x", p.sample}, {"y", p.second}, {"runs", runs.size()}});
      continue;
    }
    r.merge_runs(*a, *b);
  }
  r.agglomerate();
  r.finish(*this);
}

}  // namespace dravo::speaker
