#include "core/meeting/store/meeting_store.h"

#include <dirent.h>
#include <lmdb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/atomic_file.h"
#include "core/base/json_cursor.h"
#include "core/base/lmdb/env.h"
#include "core/base/lmdb/keys.h"
#include "core/base/log.h"
#include "core/base/ulid.h"
#include "core/meeting/store/codec_support.h"
#include "core/meeting/store/meeting_store_tally.h"
#include "core/meeting/store/notes_codec.h"
#include "core/meeting/store/row_codec.h"
#include "core/meeting/store/store_impl.h"

namespace dravo::meeting {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMeetings = "meetings";
constexpr const char* kTimeIndex = "meeting_time_index";
constexpr const char* kDeleted = "deleted_meetings";

// What a meeting folder holds when it holds a recording: the spool's manifest or a
// track's audio in any of its forms.
constexpr const char* kRecordingFiles[] = {"manifest.json",    "mic.pcm16",    "system.pcm16",
                                           "mic.flac",         "system.flac",  "mic.raw.pcm16",
                                           "system.raw.pcm16", "mic.raw.flac", "system.raw.flac"};

bool holds_recording(const fs::path& dir) {
  for (const char* name : kRecordingFiles) {
    std::error_code ec;
    if (fs::is_regular_file(dir / name, ec)) return true;
  }
  return false;
}

// The tables in creation order, with their declared key and value types.
std::vector<lmdb::TableSpec> table_specs() {
  return {{kMeetings, "text", "json MeetingRecord"},
          {kTimeIndex, "(u64, text)", "()"},
          {"utterances", "(text, u64)", "json Utterance"},
          {"speakers", "(text, u64)", "json SpeakerAssignment"},
          {"action_items", "(text, u64)", "json ActionItem"},
          {"gaps", "(text, u64)", "json GapEvent"},
          {"notes", "text", "json NotesRecord"},
          {"traces", "text", "json MeetingTraces"},
          {"revisions", "(text, u64, u32)", "json Revision"},
          {kLineSpeakersTable, "text", "json LineTally"},
          {kDeleted, "text", "()"}};
}

std::string shown(const fs::path& p) { return p.string(); }

struct IndexKey {
  uint64_t started_at = 0;
  std::string id;
};
std::optional<IndexKey> parse_index_key(std::string_view k) {
  lmdb::KeyReader r(k);
  auto at = r.u64();
  auto id = r.text();
  if (!at || !id || !r.done()) return std::nullopt;
  return IndexKey{*at, std::move(*id)};
}

// The meeting id of a time-index key, without a copy when it holds no zero byte (as an
// id never does); else as parse_index_key reads it.
struct IndexedId {
  std::string_view id;
  std::string escaped;  // the id of a key whose text holds an escaped zero byte
};
std::optional<IndexedId> indexed_id(std::string_view k) {
  if (k.size() >= 10 && k[k.size() - 1] == '\0' && k[k.size() - 2] == '\0' &&
      std::memchr(k.data() + 8, '\0', k.size() - 10) == nullptr)
    return IndexedId{k.substr(8, k.size() - 10), {}};
  auto key = parse_index_key(k);
  if (!key) return std::nullopt;
  IndexedId out{{}, std::move(key->id)};
  out.id = out.escaped;
  return out;
}

// The rows of a table keyed by meeting id, asked for one after another, each in or near
// descending id order: as the time index lists them, since an id is made at its
// meeting's start. Each row is first looked for one step below the last one found (no
// search of the tree when it is there); any other id is sought as a get would find it,
// and the step is taken from there. Answers what `txn.get` answers.
class DescendingRows {
 public:
  DescendingRows(lmdb::Txn& txn, lmdb::Table t) : cur_(txn.cursor(t)) {}

  lmdb::LmdbResult<std::optional<std::string_view>> get(std::string_view id) {
    if (placed_) {
      // A step that fails or ends only sends the look-up to the search.
      auto below = cur_.prev();
      if (below && *below && (*below)->key == id) return std::optional<std::string_view>((*below)->value);
    }
    auto at = cur_.seek(id);
    placed_ = at && *at;
    if (!at) return Err(std::move(at.error()));
    if (!*at || (*at)->key != id) return std::optional<std::string_view>{};
    return std::optional<std::string_view>((*at)->value);
  }

 private:
  lmdb::Cursor cur_;
  bool placed_ = false;  // the cursor is on a row
};

// The meeting rows by the time index, newest first. Each row found is read into the
// record `room()` answers (a new place in a list, or one record whose strings and lists
// the next row reuses), then `visit(record)` answers a Status (the first failure ends the
// walk). A row that does not decode fails the walk, or, with `pass_over`, is logged and
// passed over; either way `drop()` is told first, as the record is then partly written.
// The walk runs one row ahead of the reading, so each row's bytes are asked of memory a
// step before they are read; rows are still read and visited in order, and a row that
// fails is still met before a later step's fault of the walk.
template <typename Room, typename Drop, typename Visit>
Status<MeetingStoreError> walk_listed(lmdb::Txn& txn, LmdbMeetingStore::Impl& s, bool pass_over, Room&& room,
                                      Drop&& drop, Visit&& visit) {
  struct Found {
    IndexedId key;
    std::string_view bytes;
  };
  const auto take = [&](const Found& f) -> Status<MeetingStoreError> {
    MeetingRecord& row = room();
    if (!read_compact_meeting_row(f.bytes, row)) {
      auto decoded = decode_meeting_row(f.bytes);
      if (!decoded) {
        drop();
        if (!pass_over) return Err(std::move(decoded.error()));
        log::warn(kTarget, "a meeting row does not decode; passing it over",
                  {{"key", f.key.id}, {"err", decoded.error().to_string()}});
        return {};
      }
      row = std::move(*decoded);
    }
    return visit(row);
  };
  std::optional<Found> ahead;
  const auto take_ahead = [&]() -> Status<MeetingStoreError> {
    if (!ahead) return {};
    auto t = take(*ahead);
    ahead.reset();
    return t;
  };
  lmdb::Cursor cur = txn.cursor(s.index);
  DescendingRows rows(txn, s.meetings);
  auto at = cur.last();
  for (; at && *at; at = cur.prev()) {
    auto key = indexed_id((*at)->key);
    if (!key) continue;
    auto bytes = rows.get(key->id);
    if (!bytes) {
      if (auto t = take_ahead(); !t) return t;
      return Err(storage(bytes.error()));
    }
    if (!*bytes) continue;
    codec::prefetch(**bytes);
    if (auto t = take_ahead(); !t) return t;
    ahead = Found{std::move(*key), **bytes};
    // A key whose id was copied: the view follows the copy to its new place.
    if (!ahead->key.escaped.empty()) ahead->key.id = ahead->key.escaped;
  }
  if (auto t = take_ahead(); !t) return t;
  if (!at) return Err(storage(at.error()));
  return {};
}

MeetingResult<std::vector<MeetingRecord>> listed_rows(LmdbMeetingStore::Impl& s, bool pass_over) {
  return s.read<std::vector<MeetingRecord>>([&](lmdb::Txn& txn) -> MeetingResult<std::vector<MeetingRecord>> {
    std::vector<MeetingRecord> out;
    // Room for every row the table holds (the index names as many, when whole); each
    // row is read in its place in the list (a record is large: a move counts).
    MDB_stat stat{};
    if (mdb_stat(txn.raw(), s.meetings.dbi, &stat) == 0) out.reserve(stat.ms_entries);
    auto walked = walk_listed(
        txn, s, pass_over, [&]() -> MeetingRecord& { return out.emplace_back(); }, [&] { out.pop_back(); },
        [](const MeetingRecord&) -> Status<MeetingStoreError> { return {}; });
    if (!walked) return Err(std::move(walked.error()));
    return out;
  });
}

// Every row of a (meeting id, ...) table under `id`, decoded, in key order.
template <typename Row, typename Decode>
Status<MeetingStoreError> read_rows(lmdb::Txn& txn, lmdb::Table t, std::string_view id, Decode&& decode,
                                    std::vector<Row>& out) {
  return LmdbMeetingStore::Impl::walk_meeting(
      txn, t, id, [&](std::string_view, std::string_view value) -> Status<MeetingStoreError> {
        auto row = decode(value);
        if (!row) return Err(std::move(row.error()));
        out.push_back(std::move(*row));
        return {};
      });
}

}  // namespace

MeetingResult<std::vector<MeetingRecord>> MeetingStore::list_decodable_meetings() { return list_meetings(); }

Status<MeetingStoreError> MeetingStore::visit_listed(const ListedVisit& visit) {
  auto listed = list_with_parts();
  if (!listed) return Err(std::move(listed.error()));
  for (const ListedMeeting& m : *listed) visit(m);
  return {};
}

MeetingResult<std::vector<ListedMeeting>> MeetingStore::list_with_parts() {
  auto meetings = list_meetings();
  if (!meetings) return Err(std::move(meetings.error()));
  std::vector<ListedMeeting> out;
  out.reserve(meetings->size());
  for (auto& record : *meetings) {
    ListedMeeting m;
    auto lines = utterances(record.id);
    if (!lines) return Err(std::move(lines.error()));
    m.lines = LineSpeakers::of(*lines);
    auto rows = speakers(record.id);
    if (!rows) return Err(std::move(rows.error()));
    m.speakers = std::move(*rows);
    auto notes_row = notes(record.id);
    if (!notes_row) return Err(std::move(notes_row.error()));
    m.notes = std::move(*notes_row);
    auto items = action_items(record.id);
    if (!items) return Err(std::move(items.error()));
    m.action_items = std::move(*items);
    for (auto& row : m.speakers) keep_listed(row);
    if (m.notes) keep_listed(*m.notes);
    for (auto& item : m.action_items) keep_listed(item);
    m.record = std::move(record);
    out.push_back(std::move(m));
  }
  return out;
}

// Only the canonical text (upper case, 26 characters) names a meeting.
bool is_meeting_id(std::string_view id) {
  if (id.size() != Ulid::kTextLength) return false;
  auto parsed = Ulid::parse(id);
  return parsed && parsed->to_string() == id;
}

MeetingResult<fs::path> meeting_dir(const fs::path& meetings_folder, std::string_view id) {
  if (!is_meeting_id(id)) return Err(MeetingStoreError::directory(shown(meetings_folder), "not a meeting id"));
  return meetings_folder / std::string(id);
}

Status<MeetingStoreError> MeetingStore::set_state(std::string_view id, MeetingState state) {
  auto r = update_meeting(id, [&](MeetingRecord& row) { row.state = state; });
  if (!r) return Err(std::move(r.error()));
  return {};
}

Status<MeetingStoreError> MeetingStore::set_notes_state(std::string_view id, NotesState notes) {
  auto r = update_meeting(id, [&](MeetingRecord& row) { row.notes = notes; });
  if (!r) return Err(std::move(r.error()));
  return {};
}

Status<MeetingStoreError> LmdbMeetingStore::Impl::drop_index_keys(lmdb::Txn& txn, std::string_view id) {
  lmdb::Cursor cur = txn.cursor(index);
  auto at = cur.first();
  for (; at && *at; at = cur.next()) {
    auto key = parse_index_key((*at)->key);
    if (key && key->id == id)
      if (auto d = cur.del(); !d) return Err(storage(d.error()));
  }
  if (!at) return Err(storage(at.error()));
  return {};
}

LmdbMeetingStore::LmdbMeetingStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LmdbMeetingStore::~LmdbMeetingStore() = default;

std::string LmdbMeetingStore::time_index_key(uint64_t started_at, std::string_view id) {
  return lmdb::KeyWriter().u64(started_at).text(id).bytes();
}

std::string LmdbMeetingStore::meeting_row_key(std::string_view id, uint64_t n) { return row_key(id, n); }

MeetingResult<std::unique_ptr<LmdbMeetingStore>> LmdbMeetingStore::open(const fs::path& folder) {
  return open(folder, Options{});
}

const std::optional<lmdb::MovedAside>& LmdbMeetingStore::moved_aside() const { return impl_->env->moved_aside(); }

const fs::path& LmdbMeetingStore::meetings_dir() const { return impl_->folder; }

Status<MeetingStoreError> LmdbMeetingStore::create_tables() {
  // The environment opened (and so created) every declared table, in order, in one
  // write transaction, checking each against the schema; here each is opened again.
  auto r = impl_->write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    for (const auto& spec : table_specs()) {
      MDB_dbi dbi = 0;
      if (int rc = mdb_dbi_open(txn.raw(), spec.name.c_str(), MDB_CREATE, &dbi))
        return Err(storage(lmdb::LmdbError::operation(rc)));
    }
    return true;
  });
  if (!r) return Err(std::move(r.error()));
  return {};
}

Status<MeetingStoreError> LmdbMeetingStore::insert_meeting(MeetingRecord record) {
  auto dir = meeting_dir(impl_->folder, record.id);
  if (!dir) return Err(std::move(dir.error()));
  Impl& s = *impl_;
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    auto bytes = txn.get(s.meetings, record.id);
    if (!bytes) return Err(storage(bytes.error()));
    MeetingRecord row = record;
    if (*bytes) {
      auto stored = decode_meeting_row(**bytes);
      if (stored) {
        row.context = stored->context;
        row.filing = stored->filing;
        row.title = stored->title;
        row.invite = stored->invite;
        if (stored->started_at_unix_ms != row.started_at_unix_ms)
          if (auto d = txn.del(s.index, time_index_key(stored->started_at_unix_ms, row.id)); !d)
            return Err(storage(d.error()));
      } else {
        // An unreadable row cannot tell its start: every index key of the id goes, so
        // the meeting is not listed twice.
        log::warn(kTarget, "the stored meeting row does not decode; replacing it",
                  {{"meeting_id", row.id}, {"err", stored.error().to_string()}});
        if (auto d = s.drop_index_keys(txn, row.id); !d) return Err(std::move(d.error()));
      }
    }
    auto json = encode_row(row);
    if (!json) return Err(std::move(json.error()));
    if (auto p = Impl::put(txn, s.meetings, row.id, *json); !p) return Err(std::move(p.error()));
    if (auto p = Impl::put(txn, s.index, time_index_key(row.started_at_unix_ms, row.id), {}); !p)
      return Err(std::move(p.error()));
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  if (auto made = create_private_dir(*dir); !made)
    return Err(MeetingStoreError::directory(shown(*dir), made.error().os_message()));
  s.keep_copy(record.id);
  return {};
}

MeetingResult<MeetingRecord> LmdbMeetingStore::update_meeting(std::string_view id,
                                                              const std::function<void(MeetingRecord&)>& change) {
  Impl& s = *impl_;
  return s.kept(id, s.write<MeetingRecord>([&](lmdb::Txn& txn) -> MeetingResult<MeetingRecord> {
    auto row = Impl::load_row(txn, s.meetings, id);
    if (!row) return Err(std::move(row.error()));
    if (!*row) return Err(MeetingStoreError::no_meeting(std::string(id)));
    MeetingRecord changed = std::move(**row);
    change(changed);
    auto json = encode_row(changed);
    if (!json) return Err(std::move(json.error()));
    if (auto p = Impl::put(txn, s.meetings, id, *json); !p) return Err(std::move(p.error()));
    return changed;
  }));
}

MeetingResult<std::optional<MeetingRecord>> LmdbMeetingStore::meeting(std::string_view id) {
  Impl& s = *impl_;
  return s.read<std::optional<MeetingRecord>>([&](lmdb::Txn& txn) { return Impl::load_row(txn, s.meetings, id); });
}

MeetingResult<std::vector<MeetingRecord>> LmdbMeetingStore::list_meetings() { return listed_rows(*impl_, false); }

MeetingResult<std::vector<MeetingRecord>> LmdbMeetingStore::list_decodable_meetings() {
  return listed_rows(*impl_, true);
}

MeetingResult<std::vector<ListedMeeting>> LmdbMeetingStore::list_with_parts() {
  std::vector<ListedMeeting> out;
  if (auto walked = visit_listed([&](const ListedMeeting& m) { out.push_back(m); }); !walked)
    return Err(std::move(walked.error()));
  return out;
}

Status<MeetingStoreError> LmdbMeetingStore::visit_listed(const ListedVisit& visit) {
  Impl& s = *impl_;
  auto walked = s.read<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    // One meeting's parts at a time, in the same lists, whose room the next one reuses.
    ListedMeeting m;
    // The tables keyed by meeting id are asked in the list's order, as the meetings are.
    DescendingRows tallies(txn, s.line_speakers), notes_rows(txn, s.notes);
    // The record too: each row is read over the one before, into its strings' room.
    const auto room = [&]() -> MeetingRecord& { return m.record; };
    const auto parts = [&](const MeetingRecord& record) -> Status<MeetingStoreError> {
      const std::string& id = record.id;
      std::optional<LineTally> kept;
      if (keyable_id(id)) {
        auto tally = tallies.get(id);
        if (!tally) return Err(storage(tally.error()));
        if (*tally)
          if (auto row = decode_line_tally_row(**tally)) kept = std::move(*row);
      }
      if (kept) {
        m.lines = kept->speakers();
      } else {
        auto lines = tally_stored_lines(txn, s.utterances, id);
        if (!lines) return Err(std::move(lines.error()));
        m.lines = lines->tally.speakers();
      }
      m.speakers.clear();
      if (auto r = read_rows(txn, s.speakers, id, decode_listed_speaker_row, m.speakers); !r) return r;
      m.notes.reset();
      auto notes = notes_rows.get(id);
      if (!notes) return Err(storage(notes.error()));
      if (*notes) {
        auto row = decode_listed_notes_row(**notes);
        if (!row) return Err(std::move(row.error()));
        m.notes = std::move(*row);
      }
      m.action_items.clear();
      if (auto r = read_rows(txn, s.action_items, id, decode_listed_action_item_row, m.action_items); !r) return r;
      visit(m);
      return {};
    };
    const auto kept_for_next = [] {};  // a row that fails ends the walk
    auto done = walk_listed(txn, s, false, room, kept_for_next, parts);
    if (!done) return Err(std::move(done.error()));
    return true;
  });
  if (!walked) return Err(std::move(walked.error()));
  return {};
}

MeetingResult<size_t> LmdbMeetingStore::fill_line_speakers() {
  Impl& s = *impl_;
  // The tallies are counted in a read pass; a write follows only when one is missing.
  using Counted = std::vector<std::pair<std::string, std::string>>;
  auto counted = s.read<Counted>([&](lmdb::Txn& txn) -> MeetingResult<Counted> {
    Counted out;
    // Both tables are keyed by the meeting id: one walk of each, side by side, finds the
    // meetings without a tally.
    lmdb::Cursor cur = txn.cursor(s.meetings);
    lmdb::Cursor tallies = txn.cursor(s.line_speakers);
    auto tally = tallies.first();
    auto at = cur.first();
    for (; at && *at; at = cur.next()) {
      const std::string_view id = (*at)->key;
      while (tally && *tally && (*tally)->key < id) tally = tallies.next();
      if (!tally) return Err(storage(tally.error()));
      if (*tally && (*tally)->key == id) continue;
      auto lines = tally_stored_lines(txn, s.utterances, id);
      if (!lines) {
        log::warn(kTarget, "a meeting's lines do not decode; the meeting list reads them whole",
                  {{"meeting_id", id}, {"err", lines.error().to_string()}});
        continue;
      }
      if (!lines->keyed) continue;
      auto bytes = encode_row(lines->tally);
      if (!bytes) return Err(std::move(bytes.error()));
      out.emplace_back(std::string(id), std::move(*bytes));
    }
    if (!at) return Err(storage(at.error()));
    return out;
  });
  if (!counted) return Err(std::move(counted.error()));
  if (counted->empty()) return size_t{0};
  auto filled = s.write<size_t>([&](lmdb::Txn& txn) -> MeetingResult<size_t> {
    size_t written = 0;
    for (const auto& [id, bytes] : *counted) {
      // A batch written since the read keeps its own tally.
      auto kept = txn.get(s.line_speakers, id);
      if (!kept) return Err(storage(kept.error()));
      if (*kept) continue;
      if (auto p = Impl::put(txn, s.line_speakers, id, bytes); !p) return Err(std::move(p.error()));
      ++written;
    }
    return written;
  });
  if (filled && *filled > 0)
    log::info(kTarget, "meeting line speakers counted from the lines", {{"meetings", *filled}});
  return filled;
}

namespace {

// Whether a row's bytes may hold notes "pending" or "writing": the quoted word itself
// (as a value, or as the key of the one-key form), or any escape, which may spell a
// letter of it. One pass over the bytes; rows that cannot are never parsed.
bool may_owe_notes(std::string_view bytes) {
  // `at` is the index of a 'g' followed by a quote: the end of `"pending"` or
  // `"writing"` when the eight bytes before it spell one.
  auto ends_word = [&](size_t at) {
    if (at < 7) return false;
    const std::string_view word = bytes.substr(at - 7, 9);
    return word == "\"pending\"" || word == "\"writing\"";
  };
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t j = 0;
#if defined(__SSE2__)
  const __m128i g = _mm_set1_epi8('g'), quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\');
  for (; n - j >= 17; j += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, slash)) != 0) return true;
    unsigned ends =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, g), _mm_cmpeq_epi8(after, quote))));
    for (; ends != 0; ends &= ends - 1)
      if (ends_word(j + static_cast<size_t>(std::countr_zero(ends)))) return true;
  }
#endif
  for (; j < n; ++j) {
    if (p[j] == '\\') return true;
    if (p[j] == 'g' && j + 1 < n && p[j + 1] == '"' && ends_word(j)) return true;
  }
  return false;
}

// Whether a row owes notes, from its "notes" member alone (the other members are passed
// over unread). A row that may and that the cursor cannot read that way counts as owing:
// the rewrite decodes it whole.
bool owes_notes(std::string_view bytes) {
  if (!may_owe_notes(bytes)) return false;
  json::Cursor c(bytes);
  if (!c.begin_object()) return true;
  for (;;) {
    const int r = c.next_member();
    if (r < 0) return true;
    if (r == 0) return false;  // no "notes": the default state owes nothing
    if (!c.key_is("notes")) {
      if (!c.skip()) return true;
      continue;
    }
    std::string_view word;
    if (!c.text(word)) return true;
    return word == "pending" || word == "writing";
  }
}

// A walk of one table on LMDB's own cursor: `visit(key, value)` for every entry in key
// order. The open's surveys step through every row, so each step stays a plain call.
template <typename Visit>
Status<MeetingStoreError> walk_table(lmdb::Txn& txn, lmdb::Table t, Visit&& visit) {
  MDB_cursor* cur = nullptr;
  if (int rc = mdb_cursor_open(txn.raw(), t.dbi, &cur)) return Err(storage(lmdb::LmdbError::operation(rc)));
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> closer(cur, mdb_cursor_close);
  MDB_val k{}, v{};
  int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
  for (; rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
    visit(std::string_view(static_cast<const char*>(k.mv_data), k.mv_size),
          std::string_view(static_cast<const char*>(v.mv_data), v.mv_size));
  if (rc != MDB_NOTFOUND) return Err(storage(lmdb::LmdbError::operation(rc)));
  return {};
}

// The keys of the rows that may owe notes.
MeetingResult<std::vector<std::string>> owing_keys(LmdbMeetingStore::Impl& s) {
  return s.read<std::vector<std::string>>([&](lmdb::Txn& txn) -> MeetingResult<std::vector<std::string>> {
    std::vector<std::string> keys;
    auto walked = walk_table(txn, s.meetings, [&](std::string_view key, std::string_view value) {
      if (owes_notes(value)) keys.emplace_back(key);
    });
    if (!walked) return Err(std::move(walked.error()));
    return keys;
  });
}

// Sets the notes of each listed row that owes them to interrupted, in one write
// transaction (none without such a row). Answers how many rows it rewrote.
MeetingResult<size_t> interrupt_owed(LmdbMeetingStore::Impl& s, const std::vector<std::string>& keys) {
  if (keys.empty()) return size_t{0};
  using Impl = LmdbMeetingStore::Impl;
  return s.write<size_t>([&](lmdb::Txn& txn) -> MeetingResult<size_t> {
    size_t swept = 0;
    for (const std::string& key : keys) {
      auto bytes = txn.get(s.meetings, key);
      if (!bytes) return Err(storage(bytes.error()));
      if (!*bytes) continue;
      auto row = decode_meeting_row(**bytes);
      if (!row) {
        log::warn(kTarget, "a meeting row does not decode; passing it over",
                  {{"key", key}, {"err", row.error().to_string()}});
        continue;
      }
      if (row->notes != NotesState::Pending && row->notes != NotesState::Writing) continue;
      row->notes = NotesState::Interrupted;
      auto json = encode_row(*row);
      if (!json) return Err(std::move(json.error()));
      if (auto p = Impl::put(txn, s.meetings, key, *json); !p) return Err(std::move(p.error()));
      ++swept;
    }
    return swept;
  });
}

// The ids a meeting folder may be named by (keys of "meetings", or of "deleted_meetings",
// of a meeting id's length), each found without comparing more than a few of them.
class IdSet {
 public:
  using Id = std::array<char, Ulid::kTextLength>;

  void add(std::string_view key) {
    if (key.size() != Ulid::kTextLength) return;
    std::memcpy(ids_.emplace_back().data(), key.data(), key.size());
  }
  // Builds the table once every id is added.
  void seal() {
    size_t cap = 16;
    while (cap < ids_.size() * 2) cap *= 2;
    slots_.assign(cap, kEmpty);
    for (uint32_t i = 0; i < ids_.size(); ++i)
      for (size_t at = hash(ids_[i].data()) & (cap - 1);; at = (at + 1) & (cap - 1))
        if (slots_[at] == kEmpty) {
          slots_[at] = i;
          break;
        }
  }
  bool contains(std::string_view name) const {
    if (name.size() != Ulid::kTextLength || ids_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash(name.data()) & mask; slots_[at] != kEmpty; at = (at + 1) & mask)
      if (std::memcmp(ids_[slots_[at]].data(), name.data(), Ulid::kTextLength) == 0) return true;
    return false;
  }

 private:
  static constexpr uint32_t kEmpty = ~uint32_t{0};
  // The id's last sixteen characters (its random part and the end of its time), mixed so
  // that every bit of them reaches the low bits.
  static size_t hash(const char* id) {
    uint64_t a, b;
    std::memcpy(&a, id + Ulid::kTextLength - 16, 8);
    std::memcpy(&b, id + Ulid::kTextLength - 8, 8);
    uint64_t x = a ^ (b * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<size_t>(x);
  }
  std::vector<Id> ids_;
  std::vector<uint32_t> slots_;
};

// What the opening learns from one walk of the tables before any sweep: the ids rows
// and deletions name, the rows that may owe notes, and whether a meeting lacks its line
// tally.
struct Survey {
  IdSet rows, deleted;
  std::vector<std::string> owing;
  bool tally_missing = false;
};

MeetingResult<Survey> survey(LmdbMeetingStore::Impl& s) {
  return s.read<Survey>([&](lmdb::Txn& txn) -> MeetingResult<Survey> {
    Survey out;
    // "line_speakers" is keyed by the meeting id too: its keys are read in the same order
    // and checked against the meeting rows side by side.
    std::vector<std::string_view> tallies;  // the file's bytes, valid for the read
    auto kept =
        walk_table(txn, s.line_speakers, [&](std::string_view key, std::string_view) { tallies.push_back(key); });
    if (!kept) return Err(std::move(kept.error()));
    size_t tally = 0;
    auto walked = walk_table(txn, s.meetings, [&](std::string_view key, std::string_view value) {
      out.rows.add(key);
      if (owes_notes(value)) out.owing.emplace_back(key);
      if (tally < tallies.size() && tallies[tally] == key) {
        ++tally;  // the usual case: every meeting has its tally
        return;
      }
      while (tally < tallies.size() && tallies[tally] < key) ++tally;
      if (tally == tallies.size() || tallies[tally] != key) out.tally_missing = true;
    });
    if (!walked) return Err(std::move(walked.error()));
    auto deleted = walk_table(txn, s.deleted, [&](std::string_view key, std::string_view) { out.deleted.add(key); });
    if (!deleted) return Err(std::move(deleted.error()));
    out.rows.seal();
    out.deleted.seal();
    return out;
  });
}

// The meeting folders (ULID names) of the meetings folder that no key of "meetings"
// names, each with whether this store deleted its meeting, in listing order.
struct UnownedDir {
  fs::path dir;
  std::string id;
  bool deleted = false;
};

MeetingResult<std::vector<UnownedDir>> unowned_dirs(LmdbMeetingStore::Impl& s, const Survey& known) {
  std::vector<UnownedDir> out;
  DIR* d = ::opendir(s.folder.c_str());
  if (!d) {
    if (errno == ENOENT) return out;
    return Err(MeetingStoreError::directory(shown(s.folder), os_error_message(errno)));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    // The cheap tests first: a name some row owns, or that is no meeting id, is passed
    // over without asking the file system; the listing's own type spares a stat.
    const std::string_view name = e->d_name;
    if (known.rows.contains(name) || !is_meeting_id(name)) continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      std::error_code type_ec;
      is_dir = fs::is_directory(s.folder / name, type_ec);
    }
    if (!is_dir) continue;
    auto dir = meeting_dir(s.folder, name);
    if (!dir) continue;
    out.push_back(UnownedDir{std::move(*dir), std::string(name), known.deleted.contains(name)});
  }
  if (errno != 0) return Err(MeetingStoreError::directory(shown(s.folder), os_error_message(errno)));
  return out;
}

MeetingResult<std::vector<UnownedDir>> unowned_dirs(LmdbMeetingStore::Impl& s) {
  auto known = survey(s);
  if (!known) return Err(std::move(known.error()));
  return unowned_dirs(s, *known);
}

// Gives every meeting folder that holds a recording, and that no row owns and this store
// never deleted, a row the recovery pass finishes: the id's own time as its start,
// "recording", its audio kept until the user deletes it. Answers how many. Run by `open`.
MeetingResult<size_t> adopt_unknown_dirs(LmdbMeetingStore::Impl& s, const std::vector<UnownedDir>& dirs) {
  std::vector<MeetingRecord> rows;
  for (const UnownedDir& d : dirs) {
    if (d.deleted || !holds_recording(d.dir)) continue;
    auto ulid = Ulid::parse(d.id);
    if (!ulid) continue;
    MeetingRecord row;
    row.id = d.id;
    row.started_at_unix_ms = ulid->timestamp_ms();
    row.state = MeetingState::recording();
    // Its retention setting was in the lost row: keep the audio until the user deletes it.
    row.retention = MeetingAudioRetention::UntilDeleted;
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return size_t{0};
  using Impl = LmdbMeetingStore::Impl;
  auto written = s.write<size_t>([&](lmdb::Txn& txn) -> MeetingResult<size_t> {
    for (const MeetingRecord& row : rows) {
      auto json = encode_row(row);
      if (!json) return Err(std::move(json.error()));
      if (auto p = Impl::put(txn, s.meetings, row.id, *json); !p) return Err(std::move(p.error()));
      if (auto p = Impl::put(txn, s.index, LmdbMeetingStore::time_index_key(row.started_at_unix_ms, row.id), {}); !p)
        return Err(std::move(p.error()));
    }
    return rows.size();
  });
  if (!written) return written;
  for (const MeetingRecord& row : rows)
    log::info(kTarget, "a meeting folder no meeting row owned was taken back in; recovery finishes it",
              {{"meeting_id", row.id}});
  return written;
}

// Rebuilds the meetings of the listed folders this store never deleted from the rows
// kept in them, and drops those rebuilt from `dirs`: they are owned again. Answers how
// many it rebuilt.
MeetingResult<size_t> rebuild_owned_dirs(LmdbMeetingStore::Impl& s, std::vector<UnownedDir>& dirs) {
  std::vector<std::pair<fs::path, std::string>> candidates;
  for (const UnownedDir& d : dirs)
    if (!d.deleted) candidates.emplace_back(d.dir, d.id);
  if (candidates.empty()) return size_t{0};
  auto rebuilt = rebuild_from_copies(s, candidates);
  if (!rebuilt) return Err(std::move(rebuilt.error()));
  std::sort(rebuilt->begin(), rebuilt->end());
  std::erase_if(dirs, [&](const UnownedDir& d) { return std::binary_search(rebuilt->begin(), rebuilt->end(), d.id); });
  return rebuilt->size();
}

// Removes each listed folder that holds no recording, or whose meeting this store
// deleted. Answers how many.
MeetingResult<size_t> remove_orphan_dirs(const std::vector<UnownedDir>& dirs) {
  size_t removed = 0;
  for (const UnownedDir& d : dirs) {
    // A recording this store never owned is never removed: the store may be new (its
    // file was damaged and moved aside, or removed by hand) while the meetings remain.
    if (!d.deleted && holds_recording(d.dir)) continue;
    std::error_code rm;
    fs::remove_all(d.dir, rm);
    if (rm) return Err(MeetingStoreError::directory(shown(d.dir), os_error_message(rm.value())));
    log::info(kTarget, "removed a meeting folder that no meeting row owns", {{"path", shown(d.dir)}});
    ++removed;
  }
  return removed;
}

}  // namespace

MeetingResult<std::unique_ptr<LmdbMeetingStore>> LmdbMeetingStore::open(const fs::path& folder, Options options) {
  if (auto made = create_private_dir(folder); !made)
    return Err(MeetingStoreError::directory(shown(folder), made.error().os_message()));
  const fs::path file = folder / kMeetingStoreFile;
  lmdb::EnvOptions env_options;
  env_options.tables = table_specs();
  env_options.schema = true;
  env_options.initial_map_bytes = options.initial_map_bytes;
  env_options.checker = std::move(options.checker);
  auto env = lmdb::Env::open(file, std::move(env_options));
  if (!env) {
    const auto& e = env.error();
    if (e.kind() == lmdb::LmdbError::Kind::Open) return Err(MeetingStoreError::open(shown(file), e.detail()));
    return Err(storage(e));
  }
  auto impl = std::make_unique<Impl>();
  impl->folder = folder;
  impl->env = std::move(*env);
  impl->meetings = impl->env->table(kMeetings);
  impl->index = impl->env->table(kTimeIndex);
  impl->utterances = impl->env->table("utterances");
  impl->speakers = impl->env->table("speakers");
  impl->gaps = impl->env->table("gaps");
  impl->revisions = impl->env->table("revisions");
  impl->action_items = impl->env->table("action_items");
  impl->notes = impl->env->table("notes");
  impl->traces = impl->env->table("traces");
  impl->line_speakers = impl->env->table(kLineSpeakersTable);
  impl->deleted = impl->env->table(kDeleted);
  std::unique_ptr<LmdbMeetingStore> store(new LmdbMeetingStore(std::move(impl)));
  if (auto t = store->create_tables(); !t) return Err(std::move(t.error()));
  Impl& s = *store->impl_;
  // One walk of the tables and one listing of the folder serve every step: a folder
  // whose kept rows hold its meeting is rebuilt from them (the file was damaged and
  // moved aside, or lost); of the others the sweep removes those without a recording and
  // the adoption takes in the rest. Rows written here were not in the walk, so a step
  // after such a write looks at the whole table again.
  auto known = survey(s);
  if (!known) return Err(std::move(known.error()));
  auto dirs = unowned_dirs(s, *known);
  if (!dirs) return Err(std::move(dirs.error()));
  auto rebuilt = rebuild_owned_dirs(s, *dirs);
  if (!rebuilt) return Err(std::move(rebuilt.error()));
  if (*rebuilt > 0) {
    if (auto swept = store->sweep_interrupted(); !swept) return Err(std::move(swept.error()));
  } else if (auto swept = interrupt_owed(s, known->owing); !swept) {
    return Err(std::move(swept.error()));
  }
  if (auto removed = remove_orphan_dirs(*dirs); !removed) return Err(std::move(removed.error()));
  auto adopted = adopt_unknown_dirs(s, *dirs);
  if (!adopted) return Err(std::move(adopted.error()));
  if (known->tally_missing || *rebuilt > 0 || *adopted > 0)
    if (auto f = store->fill_line_speakers(); !f) return Err(std::move(f.error()));
  return store;
}

MeetingResult<size_t> LmdbMeetingStore::sweep_interrupted() {
  // A read pass finds the rows that may owe notes; only they are decoded and rewritten.
  auto keys = owing_keys(*impl_);
  if (!keys) return Err(std::move(keys.error()));
  return interrupt_owed(*impl_, *keys);
}

MeetingResult<size_t> LmdbMeetingStore::sweep_orphan_dirs() {
  auto dirs = unowned_dirs(*impl_);
  if (!dirs) return Err(std::move(dirs.error()));
  return remove_orphan_dirs(*dirs);
}

}  // namespace dravo::meeting
