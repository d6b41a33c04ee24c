// The records of the meeting store's rows: the meeting row with its state, tracks,
// context, filing and invitation, and the speaker row with its person link and voice
// sample. Plain values; their JSON forms are in row_codec.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config/enums.h"

namespace dravo::meeting {

using config::CalendarProvider;
using config::MeetingAudioRetention;

enum class SpoolTrack : uint8_t { Microphone, System };
enum class AudioFileFormat : uint8_t { Flac, Pcm16 };
enum class CompletionReason : uint8_t { Stopped, DurationCap, SystemSleep };
enum class NotesState : uint8_t { NotRun, Pending, Writing, Written, Interrupted, Failed, ModelMissing, MemoryTooLow };
enum class NotesScope : uint8_t { Full, SummaryOnly };

// Why a meeting was interrupted; `track` only for AsrStalled.
struct InterruptReason {
  enum class Kind : uint8_t { AppCrash, PermissionRevoked, AsrStalled, StorageFailed, AsrUnavailable, SystemSleep };
  Kind kind = Kind::AppCrash;
  SpoolTrack track = SpoolTrack::Microphone;
  static InterruptReason asr_stalled(SpoolTrack t) { return {Kind::AsrStalled, t}; }
  bool operator==(const InterruptReason& o) const {
    return kind == o.kind && (kind != Kind::AsrStalled || track == o.track);
  }
};

// How the recording behind a sealed row ended.
using SealedEnd = std::variant<CompletionReason, InterruptReason>;

struct MeetingState {
  enum class Kind : uint8_t { Recording, Sealed, Complete, Interrupted };
  Kind kind = Kind::Recording;
  SealedEnd ends = CompletionReason::Stopped;  // Sealed only
  InterruptReason reason;                      // Interrupted only

  static MeetingState recording() { return {}; }
  static MeetingState complete() { return {Kind::Complete, CompletionReason::Stopped, {}}; }
  static MeetingState sealed(SealedEnd e) { return {Kind::Sealed, e, {}}; }
  static MeetingState interrupted(InterruptReason r) { return {Kind::Interrupted, CompletionReason::Stopped, r}; }
  bool operator==(const MeetingState& o) const {
    if (kind != o.kind) return false;
    if (kind == Kind::Sealed) return ends == o.ends;
    if (kind == Kind::Interrupted) return reason == o.reason;
    return true;
  }
};

struct AudioTrackRef {
  SpoolTrack track = SpoolTrack::Microphone;
  AudioFileFormat format = AudioFileFormat::Flac;
  std::string file;
  uint64_t samples = 0;
  uint64_t bytes = 0;
  std::string sha256;
  bool operator==(const AudioTrackRef&) const = default;
};

struct MeetingContext {
  std::string text;
  uint32_t rev = 0;
  bool operator==(const MeetingContext&) const = default;
};

struct MeetingFiling {
  std::optional<std::string> project;
  std::vector<std::string> tags;
  bool operator==(const MeetingFiling&) const = default;
};

enum class InviteResponse : uint8_t { Accepted, Tentative, Declined, NeedsAction };

struct Organizer {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_self = false;
  bool operator==(const Organizer&) const = default;
};

struct InvitePerson {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_self = false;
  InviteResponse response = InviteResponse::NeedsAction;
  bool operator==(const InvitePerson&) const = default;
};

struct MeetingInvite {
  CalendarProvider provider = CalendarProvider::Google;
  std::string event_id;
  std::optional<std::string> series_id;
  std::optional<std::string> title;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::optional<Organizer> organizer;
  std::vector<InvitePerson> attendees;
  bool attendees_omitted = false;
  std::string description;  // for the notes prompt only: never stored
  bool operator==(const MeetingInvite&) const = default;
};

struct MeetingRecord {
  std::string id;
  uint64_t started_at_unix_ms = 0;
  std::optional<uint64_t> ended_at_unix_ms;
  MeetingState state;
  uint64_t duration_ms = 0;
  std::vector<AudioTrackRef> tracks;
  MeetingAudioRetention retention = MeetingAudioRetention::ThirtyDays;
  NotesState notes = NotesState::NotRun;
  MeetingContext context;
  MeetingFiling filing;
  NotesScope notes_scope = NotesScope::Full;
  std::optional<std::string> title;
  std::optional<MeetingInvite> invite;
  bool operator==(const MeetingRecord&) const = default;
};

enum class SpeakerRetention : uint8_t { Persistent, PerSession };
enum class LinkBand : uint8_t { Identified, Suggested };

struct PersonLink {
  std::string person;
  std::string name;
  LinkBand band = LinkBand::Suggested;
  bool operator==(const PersonLink&) const = default;
};

struct VoiceCandidate {
  std::vector<float> embedding;
  std::string space;
  uint64_t clean_ms = 0;
  bool operator==(const VoiceCandidate&) const = default;
};

class SpeakerOrder;

struct SpeakerAssignment {
  std::string meeting_id;
  uint64_t local_id = 0;
  std::string speaker;
  std::optional<std::string> display_name;
  SpeakerRetention retention = SpeakerRetention::PerSession;
  std::optional<PersonLink> link;
  std::optional<VoiceCandidate> voiceprint;

  // The row a track starts with: local id 0 "mic" for the microphone, 1 "sys-0" for
  // the system track; per session, no name, link or voice sample.
  static SpeakerAssignment for_track(std::string meeting_id, SpoolTrack track);
  // The name shown for this speaker: its display name, else its linked person's
  // name, else "Speaker N" from `order`, else the speaker id's label (speaker_labels.h).
  std::string presentation_name(const SpeakerOrder& order) const;
  bool operator==(const SpeakerAssignment&) const = default;
};

// The speaker id and local id of system-track speaker number `n`: "sys-{n}", n + 1
// (in 64 bits: 4294967295 gives 4294967296).
std::string system_speaker_id(uint32_t n);
inline uint64_t system_speaker_local_id(uint32_t n) { return uint64_t{n} + 1; }

}  // namespace dravo::meeting
