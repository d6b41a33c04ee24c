/*
 * Records which utterances changed speaker between two states of a transcript and appends them to
 * a log file as JSON lines. `Moves` keeps a snapshot of the utterances; each `step` traces every
 * current utterance back to its snapshot version, compares the speaker keys, stores the
 * differences and takes a new snapshot. Nothing reaches the disk until `write`, which formats all
 * stored moves and appends them in one go. Failures there end in a debug message, never in an
 * error for the caller.
 */
#include "core/meeting/moves/move_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/meeting/base/session_types.h"
#include "core/meeting_records/track_words.h"
#include "core/pipeline_runner/finish_stage.h"

namespace dravo::meeting {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";

// "from" is the speaker before the change and "to" the one the utterance has now; both go through
// the same `rows` and `order`, so they are named alike. A failed writer gives an empty string,
// which `write` skips so that no blank line enters the log.
std::string move_line(const MoveRecord& m, uint64_t at_ms, const std::vector<SpeakerAssignment>& rows,
                      const SpeakerOrder& order) {
  const Utterance& u = m.utterance;
  json::Writer w;
  w.begin_object();
  w.key("at_ms").value(at_ms);
  w.key("by").value(move_by_word(m.by));
  w.key("track").value(track_json_word(u.track));
  w.key("seq").value(u.id.seq);
  w.key("start_sample").value(u.samples.start);
  w.key("end_sample").value(u.samples.end);
  w.key("words").value(pipeline_runner::word_count(u.text));
  w.key("from").value(speaker_name(m.from, rows, order));
  w.key("to").value(speaker_name(u.attribution, rows, order));
  w.key("text").value(unicode::trim_white_space(u.text));
  w.end_object();
  auto text = std::move(w).finish();
  return text ? *text : std::string();
}

// Creates the file if needed, for the owner only, but not its folder. `O_APPEND` puts each write
// at the current end, so earlier lines stay. A short write continues with the remaining bytes, and
// an interrupted one is tried again.
Status<std::string> append_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Err(os_error_message(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because `close` may overwrite `errno`.
      const int code = errno;
      ::close(fd);
      return Err(os_error_message(code));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only on close, so this result counts too.
  if (::close(fd) != 0) return Err(os_error_message(errno));
  return {};
}

}  // namespace

std::string_view move_by_word(MoveBy by) {
  switch (by) {
    case MoveBy::Person: return "person";
    case MoveBy::Word: return "word";
    case MoveBy::Sentence: return "sentence";
    case MoveBy::Turn: return "turn";
    case MoveBy::VoiceStrong: return "voice_strong";
    case MoveBy::VoiceLead: return "voice_lead";
    case MoveBy::VoicePrevious: return "voice_previous";
  }
  return "person";
}

std::optional<std::string> speaker_key(const Attribution& a) {
  if (a.kind == Attribution::Kind::Provisional) {
    // The same key as an attribution to "mic", so settling provisional microphone speech on "mic"
    // is not a move.
    if (a.track == SpoolTrack::Microphone) return std::string("mic");
    return std::nullopt;
  }
  if (is_unplaced_speaker(a.speaker)) return std::nullopt;
  return a.speaker;
}

// Walks from a cut-off piece to its source until the snapshot knows the id. If 2 was cut into 2
// and 7, and 7 into 7 and 9, then 9 leads to 7 and 7 to 2. None means that no source was found.
std::optional<Utterance> origin(const Snapshot& snapshot, const std::vector<Revision>& revisions,
                                const Utterance& current) {
  UtteranceId id = current.id;
  // The bound ends the walk even if revisions refer to each other in a circle.
  for (size_t step = 0; step <= revisions.size(); ++step) {
    if (auto it = snapshot.find(id); it != snapshot.end()) return it->second;
    const Revision* from = nullptr;
    for (const auto& r : revisions) {
      // A part can keep its source's seq; without this skip the search could find the utterance as
      // its own source and get no further.
      if (r.seq == id.seq) continue;
      for (const auto& p : r.parts)
        if (p.id == id) {
          from = &r;
          break;
        }
      if (from) break;
    }
    if (!from) return std::nullopt;
    id = UtteranceId{id.meeting_id, from->seq};
  }
  return std::nullopt;
}

Moves Moves::create(const UtteranceSet& set) {
  Moves m;
  for (const auto& u : set.utterances) m.snapshot_.emplace(u.id, u);
  // Set once here and not renewed by `step`, so all lines are named by the speaker order at the
  // start.
  m.order_ = SpeakerOrder::of(set.utterances);
  return m;
}

void Moves::step(const UtteranceSet& set, MoveBy by) {
  for (const auto& u : set.utterances) {
    auto before = origin(snapshot_, set.revisions, u);
    if (!before) continue;
    // Compares keys, not whole attributions, so a person confirming the speaker already given is
    // no move.
    if (speaker_key(before->attribution) != speaker_key(u.attribution))
      moves_.push_back(MoveRecord{before->attribution, by, u});
  }
  // Without a new snapshot the next step would record the same moves again under its own `by`.
  snapshot_.clear();
  for (const auto& u : set.utterances) snapshot_.emplace(u.id, u);
}

void Moves::write(MeetingStore& store, std::string_view meeting_id, std::optional<uint64_t> at_ms) const {
  if (moves_.empty()) return;
  auto folder = meeting_dir(store.meetings_dir(), meeting_id);
  if (!folder) {
    log::debug(kTarget, "the moves log was not written", {{"error", folder.error().to_string()}});
    return;
  }
  std::vector<SpeakerAssignment> rows;
  // If the speaker rows cannot be read, the lines are still written, with names made from no rows.
  if (auto r = store.speakers(meeting_id)) rows = std::move(*r);
  const uint64_t now = at_ms ? *at_ms : SystemClock().host_ms();
  std::string buffer;
  for (const auto& m : moves_) {
    std::string line = move_line(m, now, rows, order_);
    if (line.empty()) continue;
    buffer += line;
    buffer += '\n';
  }
  if (buffer.empty()) return;
  if (auto w = append_file(*folder / kMovesLogFile, buffer); !w)
    log::debug(kTarget, "the moves log was not written", {{"error", w.error()}});
}

}  // namespace dravo::meeting
