// A meeting's spool: the folder under the meetings directory that holds both tracks'
// audio as headerless 16-bit little-endian PCM ("mic.pcm16", "system.pcm16") and a
// compact JSON manifest ("manifest.json") of each track's samples, gaps and writer
// state. The PCM files are the authority on how many samples exist; the manifest lags
// by up to one checkpoint.
//
// `Spool` creates the folder and the first manifest and holds the manifest in memory
// behind one mutex shared with both track writers (spool_writer.h); every manifest
// update goes through `write_manifest` while that mutex is held. `SpoolReader` reads
// samples back by range and takes no lock: it may read a file a writer still appends
// to. Folders are 0700, files 0600.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/join_handle.h"
#include "core/base/result.h"
#include "core/meeting_records/records.h"
#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr uint32_t kSpoolVersion = 1;

// "mic.pcm16" or "system.pcm16".
std::string pcm_file_name(SpoolTrack track);

// "tap_drop": zeros stand in for samples that never reached the writer; "synthesized":
// the samples arrived marked as made up; "paused": zeros for audio withheld while the
// meeting was paused (the track is not incomplete for it).
enum class SpoolGapReason : uint8_t { TapDrop, Synthesized, Paused };

struct SpoolGap {
  Range range;
  SpoolGapReason reason = SpoolGapReason::TapDrop;
  bool operator==(const SpoolGap&) const = default;
};

struct SpoolState {
  enum class Kind : uint8_t { Recording, Stopped, Failed };
  Kind kind = Kind::Recording;
  uint64_t at_ms = 0;  // Failed only
  std::string detail;  // Failed only
  static SpoolState recording() { return {}; }
  static SpoolState stopped() { return {Kind::Stopped, 0, {}}; }
  static SpoolState failed(uint64_t at_ms, std::string detail) { return {Kind::Failed, at_ms, std::move(detail)}; }
  bool operator==(const SpoolState&) const = default;
};

struct SpoolTrackState {
  SpoolTrack track = SpoolTrack::Microphone;
  std::string pcm_file;
  uint64_t samples = 0;
  uint64_t host_ms = 0;
  std::vector<SpoolGap> gaps;
  bool incomplete = false;
  SpoolState state;
  bool operator==(const SpoolTrackState&) const = default;
};

struct SpoolManifest {
  uint32_t version = kSpoolVersion;
  std::string meeting_id;
  std::vector<SpoolTrackState> tracks;
  // The entry of `track`, or nullptr.
  const SpoolTrackState* track(SpoolTrack t) const;
  bool operator==(const SpoolManifest&) const = default;
};

// The manifest's compact JSON, and its strict reader (every key required, unknown keys
// skipped, a repeated key or an unknown word refused).
std::string encode_manifest(const SpoolManifest& m);
Result<SpoolManifest, std::string> decode_manifest(std::string_view text);

class SpoolError {
 public:
  enum class Kind : uint8_t { Io, Manifest, OutOfOrder, AlreadyExists, StopTimeout, Panicked };

  static SpoolError io(const std::filesystem::path& path, std::string os_text);
  static SpoolError io_errno(const std::filesystem::path& path, int code);
  static SpoolError manifest(std::string text) { return {Kind::Manifest, std::move(text)}; }
  static SpoolError out_of_order(uint64_t start, uint64_t written);
  static SpoolError already_exists(const std::filesystem::path& folder);
  // A writer that had not reported within `waited_ms`; it carries the still running
  // writer thread.
  static SpoolError stop_timeout(uint64_t waited_ms, rt::JoinHandle<void> writer);
  static SpoolError panicked(std::string text) { return {Kind::Panicked, std::move(text)}; }

  Kind kind() const { return kind_; }
  std::string to_string() const { return text_; }
  // The writer thread of a `StopTimeout` (an empty handle otherwise, or once taken).
  // Joining it waits for the writer's end, after its final checkpoint; dropping it
  // detaches the thread.
  rt::JoinHandle<void> take_writer() { return std::move(writer_); }
  bool operator==(const SpoolError& o) const { return kind_ == o.kind_ && text_ == o.text_; }

 private:
  SpoolError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;  // the display text, made when the error is
  rt::JoinHandle<void> writer_;
};

// The folder and the manifest shared with the track writers. Copies share both.
class Spool {
 public:
  // Creates the meeting's folder (0700) and its first manifest. A meeting id that is not
  // a 26-character ULID is refused before any path is built; an existing manifest is
  // `AlreadyExists` and nothing in the folder is touched.
  static Result<Spool, SpoolError> open(const std::filesystem::path& meetings_dir, std::string_view meeting_id);

  const std::filesystem::path& folder() const { return shared_->folder; }
  SpoolManifest manifest() const;

  struct Shared {
    std::filesystem::path folder;
    std::mutex mu;  // held across every manifest write
    SpoolManifest manifest;
  };
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  explicit Spool(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
  std::shared_ptr<Shared> shared_;
};

// Replaces "manifest.json" in `folder` whole (temporary file beside it, then rename).
Status<SpoolError> write_manifest(const std::filesystem::path& folder, const SpoolManifest& manifest);

// PCM16 conversion, fixed in both directions.
int16_t to_pcm16(float x);
inline float from_pcm16(int16_t s) { return static_cast<float>(s) / 32768.0f; }

class SpoolReader {
 public:
  // Never fails: an unreadable or other-version manifest is logged and left out.
  static SpoolReader open(const std::filesystem::path& folder);

  const std::optional<SpoolManifest>& manifest() const { return manifest_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The PCM file's length over two.
  Result<uint64_t, SpoolError> samples(SpoolTrack track) const;
  // Samples [start, end), clamped to the file; empty when start ≥ end.
  Result<std::vector<float>, SpoolError> read_range(SpoolTrack track, uint64_t start, uint64_t end) const;

 private:
  std::filesystem::path folder_;
  std::optional<SpoolManifest> manifest_;
};

}  // namespace dravo::meeting

DRAVO_FORMAT_AS_STRING(dravo::meeting::SpoolError);
