// Upkeep of the meeting store: audio retention (`sweep_audio`) and deleting a meeting
// (`delete_meeting`). Files are removed only inside a meeting's own folder: names
// taken from rows must be single plain components, and a link is removed, never
// followed.
#include <filesystem>
#include <system_error>

#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/store_impl.h"

namespace dravo::meeting {
namespace {

namespace fs = std::filesystem;
using Impl = LmdbMeetingStore::Impl;

constexpr size_t kMaxKeyBytes = 511;  // LMDB's default largest key
constexpr uint64_t kThirtyDaysMs = 2592000000;
constexpr uint64_t kNinetyDaysMs = 7776000000;

// Files a meeting's folder may hold beside its tracks: trace files, and spools left
// beside their FLAC.
constexpr const char* kFixedNames[] = {"speaker-trace.jsonl", "asr-trace.jsonl",  "mic.raw.flac", "system.raw.flac",
                                       "mic.raw.pcm16",       "system.raw.pcm16", "mic.pcm16",    "system.pcm16"};

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool audio_due(const MeetingRecord& row, uint64_t now) {
  if (row.tracks.empty()) return false;
  const uint64_t reference = row.ended_at_unix_ms.value_or(row.started_at_unix_ms);
  const uint64_t elapsed = now > reference ? now - reference : 0;
  const bool recording = row.state.kind == MeetingState::Kind::Recording;
  switch (row.retention) {
    case MeetingAudioRetention::AfterProcessing:
      // An interrupted meeting is as finished as a complete one; a sealed one is still
      // being processed.
      return row.state.kind == MeetingState::Kind::Complete || row.state.kind == MeetingState::Kind::Interrupted;
    case MeetingAudioRetention::ThirtyDays: return !recording && elapsed >= kThirtyDaysMs;
    case MeetingAudioRetention::NinetyDays: return !recording && elapsed >= kNinetyDaysMs;
    case MeetingAudioRetention::UntilDeleted: return false;
  }
  return false;
}

// Removes one file (a link itself, not its target); false when there was none.
MeetingResult<bool> remove_file(const fs::path& path) {
  std::error_code ec;
  const bool removed = fs::remove(path, ec);
  if (ec) return Err(MeetingStoreError::directory(path.string(), ec.message()));
  return removed;
}

}  // namespace

MeetingResult<AudioSweep> sweep_audio_logged(MeetingStore& store, uint64_t now_unix_ms) {
  auto sweep = store.sweep_audio(now_unix_ms);
  if (!sweep) {
    log::warn(kTarget, "the meeting audio retention sweep failed", {{"err", sweep.error().to_string()}});
    return sweep;
  }
  log::info(kTarget, "meeting audio retention sweep done",
            {{"meetings", sweep->meetings}, {"files", sweep->files}, {"bytes", sweep->bytes}});
  return sweep;
}

MeetingResult<AudioSweep> LmdbMeetingStore::sweep_audio(uint64_t now_unix_ms) {
  auto rows = list_meetings();
  if (!rows) return Err(std::move(rows.error()));
  AudioSweep sweep;
  for (const MeetingRecord& row : *rows) {
    if (!audio_due(row, now_unix_ms)) continue;
    auto dir = meeting_dir(impl_->folder, row.id);
    if (!dir) {
      log::warn(kTarget, "a meeting row's id names no meeting folder; its audio is left", {{"id", row.id}});
      continue;
    }
    std::error_code ec;
    const bool linked = fs::is_symlink(fs::symlink_status(*dir, ec));
    for (const AudioTrackRef& track : row.tracks) {
      if (linked || !is_plain_name(track.file)) {
        log::warn(kTarget, "a track file is not a plain name in its meeting's folder; it is left",
                  {{"id", row.id}, {"file", track.file}});
        continue;
      }
      auto removed = remove_file(*dir / track.file);
      if (!removed) return Err(std::move(removed.error()));
      if (*removed) {
        ++sweep.files;
        sweep.bytes += track.bytes;
      }
    }
    if (!linked)
      for (const char* name : kFixedNames)
        if (auto removed = remove_file(*dir / name); !removed) return Err(std::move(removed.error()));
    auto emptied = update_meeting(row.id, [](MeetingRecord& r) { r.tracks.clear(); });
    if (!emptied && emptied.error().kind() != MeetingStoreError::Kind::NoMeeting)
      return Err(std::move(emptied.error()));
    ++sweep.meetings;
  }
  return sweep;
}

Status<MeetingStoreError> LmdbMeetingStore::delete_meeting(std::string_view id) {
  Impl& s = *impl_;
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    // LMDB holds no row under a key it cannot store (an empty or overlong id).
    const bool keyable = !id.empty() && id.size() <= kMaxKeyBytes;
    for (lmdb::Table t : {s.meetings, s.notes, s.traces, s.line_speakers})
      if (keyable)
        if (auto d = txn.del(t, id); !d) return Err(storage(d.error()));
    if (auto d = s.drop_index_keys(txn, id); !d) return Err(std::move(d.error()));
    for (lmdb::Table t : {s.utterances, s.speakers, s.action_items, s.gaps, s.revisions})
      if (auto r = Impl::remove_meeting_rows(txn, t, id); !r) return Err(std::move(r.error()));
    // The folder is this store's to remove, now or, when that fails, at the next opening.
    if (is_meeting_id(id))
      if (auto p = Impl::put(txn, s.deleted, id, {}); !p) return Err(std::move(p.error()));
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  // Only a meeting id names a folder: "" or ".." must never reach the meetings folder
  // or its parent.
  if (!is_meeting_id(id)) return {};
  auto dir = meeting_dir(s.folder, id);
  if (!dir) return {};
  std::error_code ec;
  fs::remove_all(*dir, ec);
  if (ec) return Err(MeetingStoreError::directory(dir->string(), ec.message()));
  return {};
}

}  // namespace dravo::meeting
