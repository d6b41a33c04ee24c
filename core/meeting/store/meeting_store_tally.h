// The meeting store's "line_speakers" table: per meeting, its lines counted by who
// speaks them, changed in the same write transactions that change the lines, so the
// meeting list reads one small row per meeting instead of every line. A meeting
// without a row (a file written before the table, or a row that could not be kept in
// step) has its lines read whole. Internal to core/meeting.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/lmdb/env.h"
#include "core/meeting/store/line_speakers.h"
#include "core/meeting_records/store_error.h"
#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

inline constexpr const char* kLineSpeakersTable = "line_speakers";

// Whether a meeting id can key a row (LMDB stores no empty key, none over 511 bytes).
inline bool keyable_id(std::string_view id) { return !id.empty() && id.size() <= 511; }

// One speaker id's share of a meeting's lines.
struct SpeakerLines {
  SpeakerId speaker;
  uint64_t lines = 0;
  bool operator==(const SpeakerLines&) const = default;
};

// The row of one meeting: each line counted once, by its attribution.
struct LineTally {
  uint64_t microphone = 0;          // provisional microphone lines
  uint64_t system = 0;              // provisional system lines
  std::vector<SpeakerLines> named;  // by speaker id, ascending; no share of 0

  void add(const Attribution& who);
  // False, and nothing changed, when no line of `who` is counted.
  bool remove(const Attribution& who);
  LineSpeakers speakers() const;
  bool operator==(const LineTally&) const = default;
};
MeetingResult<std::string> encode_row(const LineTally& row);
MeetingResult<LineTally> decode_line_tally_row(std::string_view bytes);

// The tally of the meeting's stored lines, each decoded whole: one line per id, a later
// row winning, as `utterances` reads them. `keyed` is false when some line is not stored
// under its own id (such a tally cannot be kept in step by key). The first line that
// does not decode fails it.
struct StoredLines {
  LineTally tally;
  bool keyed = true;
};
MeetingResult<StoredLines> tally_stored_lines(lmdb::Txn& txn, lmdb::Table utterances, std::string_view meeting_id);

// The tally rows one write transaction changes: `change` before each line is written
// or removed, `flush` once before the commit.
class TallyEdit {
 public:
  TallyEdit(lmdb::Txn& txn, lmdb::Table tallies, lmdb::Table utterances)
      : txn_(txn), tallies_(tallies), utterances_(utterances) {}
  // The line (meeting id, seq) is about to be replaced by `fresh`, or removed (null).
  Status<MeetingStoreError> change(std::string_view meeting_id, uint64_t seq, const Utterance* fresh);
  Status<MeetingStoreError> flush();

 private:
  struct Entry {
    std::optional<LineTally> tally;  // none: the meeting's row is not kept
    bool drop = false;               // remove the stored row
  };
  MeetingResult<Entry*> entry(std::string_view meeting_id);

  lmdb::Txn& txn_;
  lmdb::Table tallies_;
  lmdb::Table utterances_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace dravo::meeting
