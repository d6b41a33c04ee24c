// A meeting's audio at rest: after the stop each track's PCM16 spool becomes a FLAC
// file in the same folder ("mic.flac", "system.flac"), verified by decoding it with its
// MD5 checked, and only then is the PCM16 deleted. `AtRest` reads a sample range of a
// track back as floats from whichever form is left.
//
// The FLAC file is libFLAC's frames (fixed 4096-sample blocks, 16 kHz mono, 16 bits)
// behind a 42-byte header we write ourselves: "fLaC" and exactly one STREAMINFO block.
// The files these functions write go through a `FileLayer`, so tests can break writes.
// Nothing here is shared between threads; an `AtRest` belongs to one reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/meeting/spool/spool.h"
#include "core/meeting_records/records.h"

namespace dravo::meeting {

inline constexpr uint32_t kFlacBlock = 4096;
inline constexpr size_t kFlacHeaderBytes = 42;

// "mic.flac" or "system.flac".
std::string flac_file_name(SpoolTrack track);

class CompressFailure {
 public:
  struct Io {
    std::string path;
    std::string error;
    bool operator==(const Io&) const = default;
  };
  struct Encode {
    std::string text;
    bool operator==(const Encode&) const = default;
  };
  struct SampleCount {
    uint64_t pcm16 = 0;
    uint64_t flac = 0;
    bool operator==(const SampleCount&) const = default;
  };

  static CompressFailure io(const std::filesystem::path& path, std::string error);
  static CompressFailure io_errno(const std::filesystem::path& path, int code);
  static CompressFailure encode(std::string text);
  static CompressFailure sample_count(uint64_t pcm16, uint64_t flac);

  std::string to_string() const;
  // With the kept-spool suffix when a PCM16 is retained.
  std::string log_text() const;

  std::variant<Io, Encode, SampleCount> kind;
  std::optional<AudioTrackRef> retained;
  bool operator==(const CompressFailure&) const = default;
};

template <typename T>
using CompressResult = Result<T, CompressFailure>;

// The writes of the conversion, one POSIX call each. Tests derive to break one of them.
class FileLayer {
 public:
  virtual ~FileLayer() = default;
  // Creates or truncates `path` 0600 for writing (O_CLOEXEC); an fd or an errno.
  virtual Result<int, int> create(const std::filesystem::path& path);
  // Writes all of [data, data+n) at the end / at `offset`; an errno on failure.
  virtual Status<int> append(int fd, const uint8_t* data, size_t n);
  virtual Status<int> write_at(int fd, uint64_t offset, const uint8_t* data, size_t n);
  virtual Status<int> sync(int fd);
  virtual void close(int fd);
  virtual Status<int> remove(const std::filesystem::path& path);
  // Makes the folder's entries (the new FLAC file) durable.
  virtual Status<int> sync_folder(const std::filesystem::path& folder);
};

// The post-stop pass over both tracks of `folder`, microphone first. Tracks in `kept`
// are described as PCM16 without conversion. Never fails as a whole; a failed track
// is logged and contributes its retained PCM16, if that could be described.
std::vector<AudioTrackRef> compress_spool(const std::filesystem::path& folder,
                                          const std::optional<SpoolManifest>& manifest,
                                          const std::vector<SpoolTrack>& kept, FileLayer* files = nullptr);

CompressResult<AudioTrackRef> compress_track(const std::filesystem::path& pcm16, const std::filesystem::path& flac,
                                             SpoolTrack track, FileLayer* files = nullptr);
CompressResult<AudioTrackRef> describe_pcm16(const std::filesystem::path& path, SpoolTrack track);
CompressResult<AudioTrackRef> describe_flac(const std::filesystem::path& path, SpoolTrack track,
                                            std::optional<uint64_t> samples);
// The total-samples field of a written file's STREAMINFO.
CompressResult<uint64_t> check_flac_header(const std::filesystem::path& path);
CompressResult<std::string> file_sha256(const std::filesystem::path& path);

// Decodes the whole file with libFLAC's MD5 checking; fails unless every frame decodes,
// the samples number `expected_samples` and the MD5 matches the STREAMINFO's.
CompressResult<uint64_t> verify_flac(const std::filesystem::path& path, uint64_t expected_samples);

class AtRest {
 public:
  // Opens the track's at-rest file in `folder`; `ref.file` must be one of the track's
  // own names ("mic.flac", "system.flac", "mic.pcm16", "system.pcm16").
  static Result<AtRest, std::string> open(const std::filesystem::path& folder, const AudioTrackRef& ref);

  AtRest(AtRest&&) noexcept;
  AtRest& operator=(AtRest&&) noexcept;
  ~AtRest();

  // Samples [start, end) clamped to the track's count, as floats in [-1, 1).
  Result<std::vector<float>, std::string> read(uint64_t start, uint64_t end);

  struct Decoder;

 private:
  AtRest() = default;
  AudioTrackRef ref_;
  std::optional<SpoolReader> spool_;
  std::filesystem::path flac_path_;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace dravo::meeting
