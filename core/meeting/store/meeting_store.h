// The meeting store: one LMDB file, "meetings.redb", in the meetings folder, beside one
// folder per meeting (named by its id) that holds the meeting's audio and trace files
// and a copy of its rows, rewritten after each write to them, that only a rebuild of a
// lost or damaged file reads.
//
// Tables and their keys (order-preserving encodings of core/base/lmdb/keys.h):
//   "meetings"            id                      → meeting row (JSON)
//   "meeting_time_index"  (started_at u64, id)    → empty
//   "utterances", "speakers", "action_items", "gaps"  (id, u64) → row (JSON)
//   "notes", "traces"     id                      → row (JSON)
//   "revisions"           (id, u64, u32)          → row (JSON)
//   "line_speakers"       id                      → the meeting's lines counted by
//                                                   speaker (JSON), kept with the lines
// so all rows of one meeting are one key range, and ids sharing a prefix never mix.
// Each operation is one transaction: writes are serialised and all or nothing; reads
// see one snapshot and never wait. Safe for concurrent use from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/lmdb/store_check.h"
#include "core/meeting/base/meeting_trace.h"
#include "core/meeting/store/line_speakers.h"
#include "core/meeting/store/notes.h"
#include "core/meeting_records/records.h"
#include "core/meeting_records/store_error.h"
#include "core/meeting_records/timeline.h"
#include "core/meeting_records/transcript.h"
#include "core/speaker/span_store.h"

namespace dravo::meeting {

inline constexpr const char* kMeetingStoreFile = "meetings.redb";

// The folder of meeting `id` under the meetings folder. Only a 26-character ULID text
// names a meeting folder; anything else ("", "..", "a/b") is refused with `Directory`
// naming the meetings folder and "not a meeting id". Every folder step goes through it.
MeetingResult<std::filesystem::path> meeting_dir(const std::filesystem::path& meetings_folder, std::string_view id);
bool is_meeting_id(std::string_view id);

// What one `sweep_audio` removed: meetings swept, track files removed and the bytes
// their rows recorded for those files.
struct AudioSweep {
  size_t meetings = 0;
  size_t files = 0;
  uint64_t bytes = 0;
  bool operator==(const AudioSweep&) const = default;
};

// One meeting with the parts of it the meeting list shows. The speaker rows, notes and
// action items hold only what the list reads of them (keep_listed(): no meeting ids,
// display names, notes texts but the title, item texts, due dates or flags).
struct ListedMeeting {
  MeetingRecord record;
  LineSpeakers lines;
  std::vector<SpeakerAssignment> speakers;
  std::optional<NotesRecord> notes;
  std::vector<ActionItem> action_items;
  bool operator==(const ListedMeeting&) const = default;
};

// Also the speaker lanes' port to the store (`speaker::SpanStore`).
class MeetingStore : public speaker::SpanStore {
 public:
  virtual ~MeetingStore() = default;

  virtual const std::filesystem::path& meetings_dir() const = 0;
  // Creates or replaces the row; a stored row keeps its context, filing, title and
  // invitation. Creates the meeting's folder after the commit.
  virtual Status<MeetingStoreError> insert_meeting(MeetingRecord record) = 0;
  // Reads the row, lets `change` modify it, writes it back under `id`; the time index
  // is left alone. `change` runs inside the write transaction: it must be quick and
  // must not call a writing operation of the store.
  virtual MeetingResult<MeetingRecord> update_meeting(std::string_view id,
                                                      const std::function<void(MeetingRecord&)>& change) = 0;
  Status<MeetingStoreError> set_state(std::string_view id, MeetingState state);
  Status<MeetingStoreError> set_notes_state(std::string_view id, NotesState notes);
  virtual MeetingResult<std::optional<MeetingRecord>> meeting(std::string_view id) = 0;
  // Every row, newest start first (equal starts: id descending).
  virtual MeetingResult<std::vector<MeetingRecord>> list_meetings() = 0;
  // The same rows in the same order, except that a row that does not decode is logged
  // and passed over. This version is `list_meetings`.
  virtual MeetingResult<std::vector<MeetingRecord>> list_decodable_meetings();
  // Every meeting as `list_meetings` lists it, with its lines' speakers, speaker rows,
  // notes row and action items; any failing read fails the whole list. This version
  // makes those reads one by one.
  virtual MeetingResult<std::vector<ListedMeeting>> list_with_parts();
  // The same meetings in the same order, each given to `visit` in turn (valid only
  // during the call; `visit` must not call the store), without keeping the list; any
  // failing read ends the walk with its error. This version walks list_with_parts.
  using ListedVisit = std::function<void(const ListedMeeting&)>;
  virtual Status<MeetingStoreError> visit_listed(const ListedVisit& visit);
  // Notes left pending or writing by an earlier run become interrupted; answers how
  // many rows were rewritten. An undecodable row is logged and left as it is.
  virtual MeetingResult<size_t> sweep_interrupted() = 0;
  // Removes meeting folders (ULID names) that no row owns; answers how many.
  virtual MeetingResult<size_t> sweep_orphan_dirs() = 0;

  // Stores each utterance under its own id (meeting id, seq), replacing a stored row;
  // the batch is stored whole or not at all.
  virtual Status<MeetingStoreError> write_utterance_batch(const std::vector<Utterance>& batch) = 0;
  // The meeting's utterances in timeline order; one undecodable row fails the read.
  virtual MeetingResult<std::vector<Utterance>> utterances(std::string_view meeting_id) = 0;
  // The same lines in the same order, failing alike, each with its raw text left empty:
  // for views that show the text alone (the LMDB store's also have room in each meeting
  // id's string for the ":{seq}" a view's line id appends). This version clears them
  // after `utterances`.
  virtual MeetingResult<std::vector<Utterance>> shown_utterances(std::string_view meeting_id);
  // The utterances and revisions, the id counter resumed past both, as one set.
  MeetingResult<UtteranceSet> load_set(std::string_view meeting_id) override;
  // Stores each gap under (meeting id, its number), whole or not at all.
  virtual Status<MeetingStoreError> write_gaps(std::string_view meeting_id,
                                               const std::vector<std::pair<uint64_t, GapEvent>>& gaps) = 0;
  // The meeting's gaps in number order.
  virtual MeetingResult<std::vector<GapEvent>> gaps(std::string_view meeting_id) = 0;
  // Writes the utterance rows `set` added, changed or dropped since it was loaded and
  // the revision rows (`revisions`, then those the set applied in memory), in one
  // transaction. When another writer changed, added or removed any of those rows
  // meanwhile, fails with `Moved` naming them and stores nothing. An empty list stores
  // nothing. A revision whose key is already stored keeps the stored row (a warning
  // names the key when the two differ). The set is not changed: reload it before
  // revising again.
  Status<MeetingStoreError> apply_revisions(const UtteranceSet& set,
                                            const std::vector<Revision>& revisions) override = 0;
  // The meeting's revisions by seq, then revision number.
  virtual MeetingResult<std::vector<Revision>> revisions(std::string_view meeting_id) = 0;

  // Stores each row under (meeting id, local id), replacing a stored row.
  Status<MeetingStoreError> insert_speakers(const std::vector<SpeakerAssignment>& rows);
  // The same, in one write transaction that first reads each stored row under the
  // same key and lets `carry(stored, fresh)` copy what a person set onto the fresh
  // row, so a rename committed meanwhile is never lost.
  using CarrySpeaker = speaker::SpanStore::CarrySpeaker;
  Status<MeetingStoreError> insert_speakers_carrying(const std::vector<SpeakerAssignment>& rows,
                                                     const CarrySpeaker& carry) override = 0;
  // The meeting's speaker rows in local id order.
  MeetingResult<std::vector<SpeakerAssignment>> speakers(std::string_view meeting_id) override = 0;
  // Reads speaker row `local_id`, lets `change` modify it and writes it back in one
  // write transaction; answers the stored row, or none (nothing written) when it is
  // gone. `change` must be quick and must not call the store; its key fields are kept.
  using ChangeSpeaker = std::function<void(SpeakerAssignment&)>;
  virtual MeetingResult<std::optional<SpeakerAssignment>> update_speaker(std::string_view meeting_id, uint64_t local_id,
                                                                         const ChangeSpeaker& change) = 0;
  // Sets (or, with none, clears) a speaker row's display name; nothing else changes.
  virtual Status<MeetingStoreError> rename_speaker(std::string_view meeting_id, uint64_t local_id,
                                                   std::optional<std::string> name) = 0;

  // Stores the notes row under the record's own meeting id, replacing a stored one.
  virtual Status<MeetingStoreError> insert_notes(const NotesRecord& notes) = 0;
  // The meeting's notes row; none when it has none.
  virtual MeetingResult<std::optional<NotesRecord>> notes(std::string_view meeting_id) = 0;
  // In one write transaction: replaces every action item of the meeting with `items`,
  // stores `notes` under `meeting_id` (none removes the row) and marks the meeting row's
  // notes "written". Without a meeting row nothing is written (`NoMeeting`), so a pass
  // ending after the meeting was deleted leaves nothing behind.
  virtual Status<MeetingStoreError> replace_notes_and_items(std::string_view meeting_id,
                                                            const std::optional<NotesRecord>& notes,
                                                            const std::vector<ActionItem>& items) = 0;
  // The same, keeping the meeting's action items.
  virtual Status<MeetingStoreError> replace_notes(std::string_view meeting_id,
                                                  const std::optional<NotesRecord>& notes) = 0;
  // Reads the meeting's notes, lets `change` modify them and writes them back in one
  // write transaction, so notes a pass stored meanwhile are what is changed; answers the
  // stored notes, or none (nothing written) when the meeting has none. `change` must be
  // quick and must not call the store; the meeting id is kept.
  using ChangeNotes = std::function<void(NotesRecord&)>;
  virtual MeetingResult<std::optional<NotesRecord>> update_notes(std::string_view meeting_id,
                                                                 const ChangeNotes& change) = 0;

  // Stores each item under (its meeting id, its seq), replacing a stored row; the list
  // is stored whole or not at all.
  virtual Status<MeetingStoreError> insert_action_items(const std::vector<ActionItem>& items) = 0;
  // Adds an item the user typed: trimmed text, numbered above every stored item,
  // confirmed and edited. Empty text: `EmptyActionItem`, nothing written.
  virtual MeetingResult<ActionItem> append_action_item(std::string_view meeting_id, std::string_view text) = 0;
  // The meeting's items by seq; one undecodable row fails the read.
  virtual MeetingResult<std::vector<ActionItem>> action_items(std::string_view meeting_id) = 0;
  // Reads item `seq`, lets `change` modify it and writes it back in one write
  // transaction; answers the stored item, or none (nothing written) when it is gone.
  // `change` must be quick and must not call the store; its key fields are kept.
  using ChangeActionItem = std::function<void(ActionItem&)>;
  virtual MeetingResult<std::optional<ActionItem>> update_action_item(std::string_view meeting_id, uint64_t seq,
                                                                      const ChangeActionItem& change) = 0;

  // Replace one half of the meeting's trace row, keeping the other, in one write
  // transaction. An undecodable stored row fails them and stays as it is.
  virtual Status<MeetingStoreError> set_meeting_trace(std::string_view meeting_id, const MeetingTrace& trace) = 0;
  virtual Status<MeetingStoreError> set_notes_report(std::string_view meeting_id, const MeetingNotesReport& report) = 0;
  // The meeting's trace row; none when it has none.
  virtual MeetingResult<std::optional<MeetingTraces>> traces(std::string_view meeting_id) = 0;

  // Removes the audio and trace files of every meeting whose retention has run out at
  // `now_unix_ms` and empties its track list.
  virtual MeetingResult<AudioSweep> sweep_audio(uint64_t now_unix_ms) = 0;
  // Removes every row of the meeting in one write transaction, then its folder (only
  // for a meeting id). An unknown id succeeds.
  virtual Status<MeetingStoreError> delete_meeting(std::string_view id) = 0;
};

// One retention pass for the daily upkeep: `sweep_audio(now)` with its result logged
// (meetings, files, bytes) or its failure logged; answers the result.
MeetingResult<AudioSweep> sweep_audio_logged(MeetingStore& store, uint64_t now_unix_ms);

struct MeetingStoreState;  // the state behind LmdbMeetingStore (store_impl.h)

class LmdbMeetingStore final : public MeetingStore {
 public:
  struct Options {
    size_t initial_map_bytes = size_t{64} << 20;
    lmdb::StoreChecker checker;  // empty: the walk in a re-executed child
  };

  // Creates the meetings folder (0700, with missing parents), opens or creates
  // "meetings.redb" (0600, held exclusively) through the checked open, creates the
  // tables, rebuilds from its kept rows every meeting folder that no row owns and this
  // store never deleted, and runs both sweeps. Nothing is kept when a step fails.
  static MeetingResult<std::unique_ptr<LmdbMeetingStore>> open(const std::filesystem::path& meetings_folder);
  static MeetingResult<std::unique_ptr<LmdbMeetingStore>> open(const std::filesystem::path& meetings_folder,
                                                               Options options);
  ~LmdbMeetingStore() override;

  // Set when the file was damaged at the opening and moved aside.
  const std::optional<lmdb::MovedAside>& moved_aside() const;

  const std::filesystem::path& meetings_dir() const override;
  Status<MeetingStoreError> insert_meeting(MeetingRecord record) override;
  MeetingResult<MeetingRecord> update_meeting(std::string_view id,
                                              const std::function<void(MeetingRecord&)>& change) override;
  MeetingResult<std::optional<MeetingRecord>> meeting(std::string_view id) override;
  MeetingResult<std::vector<MeetingRecord>> list_meetings() override;
  // One walk of the time index.
  MeetingResult<std::vector<MeetingRecord>> list_decodable_meetings() override;
  // One read transaction; the lines' speakers come from "line_speakers" (lines read
  // whole for a meeting without a row there).
  MeetingResult<std::vector<ListedMeeting>> list_with_parts() override;
  Status<MeetingStoreError> visit_listed(const ListedVisit& visit) override;
  MeetingResult<size_t> sweep_interrupted() override;
  MeetingResult<size_t> sweep_orphan_dirs() override;
  Status<MeetingStoreError> write_utterance_batch(const std::vector<Utterance>& batch) override;
  MeetingResult<std::vector<Utterance>> utterances(std::string_view meeting_id) override;
  MeetingResult<std::vector<Utterance>> shown_utterances(std::string_view meeting_id) override;
  Status<MeetingStoreError> write_gaps(std::string_view meeting_id,
                                       const std::vector<std::pair<uint64_t, GapEvent>>& gaps) override;
  MeetingResult<std::vector<GapEvent>> gaps(std::string_view meeting_id) override;
  Status<MeetingStoreError> apply_revisions(const UtteranceSet& set, const std::vector<Revision>& revisions) override;
  MeetingResult<std::vector<Revision>> revisions(std::string_view meeting_id) override;
  Status<MeetingStoreError> insert_speakers_carrying(const std::vector<SpeakerAssignment>& rows,
                                                     const CarrySpeaker& carry) override;
  MeetingResult<std::vector<SpeakerAssignment>> speakers(std::string_view meeting_id) override;
  MeetingResult<std::optional<SpeakerAssignment>> update_speaker(std::string_view meeting_id, uint64_t local_id,
                                                                 const ChangeSpeaker& change) override;
  Status<MeetingStoreError> rename_speaker(std::string_view meeting_id, uint64_t local_id,
                                           std::optional<std::string> name) override;
  Status<MeetingStoreError> insert_notes(const NotesRecord& notes) override;
  MeetingResult<std::optional<NotesRecord>> notes(std::string_view meeting_id) override;
  Status<MeetingStoreError> replace_notes_and_items(std::string_view meeting_id,
                                                    const std::optional<NotesRecord>& notes,
                                                    const std::vector<ActionItem>& items) override;
  Status<MeetingStoreError> replace_notes(std::string_view meeting_id,
                                          const std::optional<NotesRecord>& notes) override;
  MeetingResult<std::optional<NotesRecord>> update_notes(std::string_view meeting_id,
                                                         const ChangeNotes& change) override;
  Status<MeetingStoreError> insert_action_items(const std::vector<ActionItem>& items) override;
  MeetingResult<ActionItem> append_action_item(std::string_view meeting_id, std::string_view text) override;
  MeetingResult<std::vector<ActionItem>> action_items(std::string_view meeting_id) override;
  MeetingResult<std::optional<ActionItem>> update_action_item(std::string_view meeting_id, uint64_t seq,
                                                              const ChangeActionItem& change) override;
  Status<MeetingStoreError> set_meeting_trace(std::string_view meeting_id, const MeetingTrace& trace) override;
  Status<MeetingStoreError> set_notes_report(std::string_view meeting_id, const MeetingNotesReport& report) override;
  MeetingResult<std::optional<MeetingTraces>> traces(std::string_view meeting_id) override;
  MeetingResult<AudioSweep> sweep_audio(uint64_t now_unix_ms) override;
  Status<MeetingStoreError> delete_meeting(std::string_view id) override;

  // Opens every table in one write transaction (each open creates a missing one).
  Status<MeetingStoreError> create_tables();
  // Counts the lines of every meeting row that has no "line_speakers" row yet (a file
  // written before that table); a meeting whose lines do not decode is logged and left
  // without one. Answers how many rows it wrote. Run by `open`.
  MeetingResult<size_t> fill_line_speakers();

  // Key encodings.
  static std::string time_index_key(uint64_t started_at_unix_ms, std::string_view id);
  static std::string meeting_row_key(std::string_view id, uint64_t n);
  static std::string revision_key(std::string_view id, uint64_t seq, uint32_t revision);

  using Impl = MeetingStoreState;

 private:
  explicit LmdbMeetingStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::meeting
