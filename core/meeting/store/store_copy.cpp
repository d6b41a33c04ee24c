// The copy of each meeting's rows kept in its folder, and the rebuild of a new store
// from those copies. The copy holds the rows byte for byte as the store holds them
// (their JSON forms, read back with the store's own codecs), so a rebuilt meeting is
// the meeting that was stored.
#include <fstream>
#include <sstream>

#include "core/base/atomic_file.h"
#include "core/base/hex.h"
#include "core/base/log.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/notes_codec.h"
#include "core/meeting/store/row_codec.h"
#include "core/meeting/store/store_impl.h"
#include "core/meeting/store/trace_codec.h"
#include "core/meeting/store/transcript_codec.h"

namespace dravo::meeting {
namespace {

namespace fs = std::filesystem;
using Impl = LmdbMeetingStore::Impl;

// A table whose rows the copy holds: keyed by the id alone, or by (id, ...) keys.
struct CopiedTable {
  // Written at the start of each line of the copy and looked up again on reading. Changing a name
  // makes lines in existing copies unknown, and they are then passed over.
  const char* name;
  // A pointer to member, so one constant list serves any Impl; it is also compared with
  // &Impl::meetings to pick out the meeting row.
  lmdb::Table Impl::*table;
  // True when the key is exactly the meeting id, so there is at most one row; false when the rows
  // are found by walking the meeting's keys.
  bool by_id;
  bool (*decodes)(std::string_view row);
};

// Taking the decoder as a template argument turns decoders with different result types into plain
// functions of one signature, which the table can point to. Only success or failure is kept.
template <auto Decode>
bool decodes(std::string_view row) {
  return static_cast<bool>(Decode(row));
}

// The meeting row first: a rebuild takes a copy only when it holds one.
constexpr CopiedTable kCopied[] = {
    {"meetings", &Impl::meetings, true, decodes<decode_meeting_row>},
    {"utterances", &Impl::utterances, false, decodes<decode_utterance_row>},
    {"revisions", &Impl::revisions, false, decodes<decode_revision_row>},
    {"speakers", &Impl::speakers, false, decodes<decode_speaker_row>},
    {"gaps", &Impl::gaps, false, decodes<decode_gap_row>},
    {"notes", &Impl::notes, true, decodes<decode_notes_row>},
    {"action_items", &Impl::action_items, false, decodes<decode_action_item_row>},
    {"traces", &Impl::traces, true, decodes<decode_traces_row>},
};

// Null for a name that is not in the list; read_copy counts such a line as passed over.
const CopiedTable* copied_table(std::string_view name) {
  for (const CopiedTable& t : kCopied)
    if (name == t.name) return &t;
  return nullptr;
}

// Keys are written as hex so that no byte in them can be taken for the tab or newline that
// separates fields and lines.
std::string hex(std::string_view bytes) {
  return lower_hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// The reverse of hex, accepting lowercase digits only. An odd length or any other character gives
// nullopt, while empty text gives an empty key.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out(text.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half of the byte: "7a" gives 7 << 4 | 10, which is 122, the
    // letter z.
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// The row goes in unescaped. Tabs inside it do no harm, because reading splits at the first two
// tabs only, but a raw newline would cut the row in two; JSON escapes newlines within strings.
void add_line(std::string& out, const char* table, std::string_view key, std::string_view row) {
  out.append(table).append(1, '\t').append(hex(key)).append(1, '\t').append(row).append(1, '\n');
}

// Whether `key` belongs to meeting `id` in table `t`.
bool meeting_key(const CopiedTable& t, std::string_view key, std::string_view id) {
  if (t.by_id) return key == id;
  // The keys of a meeting are those from `begin` up to but not including `end`. Both strings are
  // named variables because the views compared below point into them.
  const std::string begin = lmdb::text_prefix_begin(id), end = lmdb::text_prefix_end(id);
  return key >= std::string_view(begin) && key < std::string_view(end);
}

// Owns its key and row, since read_copy reuses one line buffer for the whole file.
struct CopiedRow {
  lmdb::Table table;
  std::string key, row;
};

// The rows of the copy in `dir` that belong to meeting `id` and decode; none when the
// copy holds no meeting row.
std::optional<std::vector<CopiedRow>> read_copy(Impl& s, const fs::path& dir, const std::string& id) {
  std::ifstream in(dir / kRowsCopyFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<CopiedRow> rows;
  bool has_meeting = false;
  size_t passed_over = 0;
  std::string line;
  while (std::getline(in, line)) {
    const size_t a = line.find('\t');
    // For "notes, tab, 6d31, tab, {}" the tabs are at 5 and 10, so the key is the 4 characters
    // from 6 and the row starts at 11. With fewer than two tabs `b` is npos and no table is looked
    // up.
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    const CopiedTable* t = b == std::string::npos ? nullptr : copied_table(std::string_view(line).substr(0, a));
    auto key = t ? unhex(std::string_view(line).substr(a + 1, b - a - 1)) : std::nullopt;
    const std::string_view row = b == std::string::npos ? std::string_view{} : std::string_view(line).substr(b + 1);
    // The order matters: `t` and `key` are tested before they are used. The id check keeps a line
    // for another meeting from being written into the store through this folder.
    if (!t || !key || !meeting_key(*t, *key, id) || !t->decodes(row)) {
      ++passed_over;
      continue;
    }
    has_meeting = has_meeting || t->table == &Impl::meetings;
    rows.push_back(CopiedRow{s.*(t->table), std::move(*key), std::string(row)});
  }
  if (passed_over > 0)
    log::warn(kTarget, "lines of a meeting's kept rows do not read; passing them over",
              {{"meeting_id", id}, {"lines", passed_over}});
  // Without a readable meeting row the other rows would belong to no meeting, so the whole copy is
  // refused.
  if (!has_meeting) return std::nullopt;
  return rows;
}

}  // namespace

// Rewrites the whole copy from the store instead of adding to it, so removed rows leave the file
// too. Failures are logged and not returned.
void Impl::keep_copy(std::string_view id) {
  auto dir = meeting_dir(folder, id);
  if (!dir) return;
  // Held from before the read until after the file is written. Otherwise a caller with an older
  // read could write last and replace a newer copy.
  std::lock_guard one(copy_mu);
  // One read transaction covers all the tables, so the copy shows a single state of the meeting
  // and not a mix from before and after a concurrent write.
  auto text = read<std::optional<std::string>>([&](lmdb::Txn& txn) -> MeetingResult<std::optional<std::string>> {
    std::string out;
    for (const CopiedTable& t : kCopied) {
      const lmdb::Table table = this->*(t.table);
      if (t.by_id) {
        auto bytes = txn.get(table, id);
        if (!bytes) return Err(storage(bytes.error()));
        // The meetings table is first in kCopied, so a deleted meeting ends the read here before
        // other tables are visited. Missing notes or traces are normal and just add no line.
        if (!*bytes && t.table == &Impl::meetings) return std::optional<std::string>{};
        if (*bytes) add_line(out, t.name, id, **bytes);
        continue;
      }
      auto walked = walk_meeting(txn, table, id, [&](std::string_view key, std::string_view row) {
        add_line(out, t.name, key, row);
        return Status<MeetingStoreError>{};
      });
      if (!walked) return Err(std::move(walked.error()));
    }
    return std::optional<std::string>(std::move(out));
  });
  if (!text) {
    log::warn(kTarget, "could not read a meeting's rows to keep them in its folder",
              {{"meeting_id", id}, {"err", text.error().to_string()}});
    return;
  }
  // No row: the meeting was deleted meanwhile. No folder: it is being removed.
  std::error_code ec;
  // The error_code overload does not throw; a folder that cannot be examined counts as absent.
  if (!*text || !fs::is_directory(*dir, ec)) return;
  if (auto w = write_file_atomic(*dir / kRowsCopyFile, **text, 0600); !w)
    log::warn(kTarget, "could not keep a meeting's rows in its folder",
              {{"meeting_id", id}, {"err", w.error().to_string()}});
}

// Reads the copies of all folders first and then writes the meetings in one transaction. Returns
// the ids that were written, in the order of `dirs`; folders without a usable copy are skipped.
MeetingResult<std::vector<std::string>> rebuild_from_copies(Impl& s,
                                                            const std::vector<std::pair<fs::path, std::string>>& dirs) {
  struct Rebuilt {
    std::string id;
    uint64_t started_at = 0;
    std::vector<CopiedRow> rows;
  };
  std::vector<Rebuilt> found;
  for (const auto& [dir, id] : dirs) {
    auto rows = read_copy(s, dir, id);
    if (!rows) continue;
    Rebuilt r{id, 0, std::move(*rows)};
    // Notes and traces rows are also keyed by the bare id, so the key alone does not identify the
    // meeting row; the table handle must match as well.
    for (const CopiedRow& row : r.rows)
      if (row.key == id && row.table.dbi == s.meetings.dbi)
        if (auto m = decode_meeting_row(row.row)) r.started_at = m->started_at_unix_ms;
    found.push_back(std::move(r));
  }
  std::vector<std::string> ids;
  // Nothing to restore, so no write transaction is started.
  if (found.empty()) return ids;
  auto written = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    for (const Rebuilt& r : found) {
      for (const CopiedRow& row : r.rows)
        if (auto p = Impl::put(txn, row.table, row.key, row.row); !p) return Err(std::move(p.error()));
      // The time index is not among the copied tables. Its entry is made again from the start time
      // and id, both known from the meeting row and its folder.
      if (auto p = Impl::put(txn, s.index, LmdbMeetingStore::time_index_key(r.started_at, r.id), {}); !p)
        return Err(std::move(p.error()));
    }
    return true;
  });
  if (!written) return Err(std::move(written.error()));
  // Reached only when the write succeeded, so no meeting is logged or returned as rebuilt before
  // it is stored.
  for (const Rebuilt& r : found) {
    log::info(kTarget, "a meeting was rebuilt from the rows kept in its folder",
              {{"meeting_id", r.id}, {"rows", r.rows.size()}});
    ids.push_back(r.id);
  }
  return ids;
}

}  // namespace dravo::meeting
