/*
 * Turns a meeting's raw 16-bit PCM spool files into FLAC and reads either form back as float
 * samples. compress_spool picks an action per track, compress_track runs one conversion and falls
 * back to the PCM16 if it fails, and encode_track encodes, writes the header, syncs, decodes the
 * result again and only then deletes the PCM16. The FLAC is padded with silence to whole blocks,
 * so its header may count more samples than the track has; the true count travels in
 * AudioTrackRef, and AtRest::read clamps to it. libFLAC callbacks share state with their caller
 * through the void* data pointer.
 */
#include "core/meeting/spool/compress.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/dynamic_library.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/meeting_records/track_words.h"

namespace dravo::meeting {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "dravo_core::meeting";
constexpr size_t kBlockBytes = kFlacBlock * 2;
constexpr std::string_view kEncoderName = "libFLAC";

// libFLAC, loaded at the first conversion or read of a track: most runs never touch a
// meeting's audio at rest.
#define DRAVO_FLAC_FUNCTIONS(X)                         \
  X(FLAC__stream_decoder_delete)                        \
  X(FLAC__stream_decoder_finish)                        \
  X(FLAC__stream_decoder_get_state)                     \
  X(FLAC__stream_decoder_init_file)                     \
  X(FLAC__stream_decoder_init_stream)                   \
  X(FLAC__stream_decoder_new)                           \
  X(FLAC__stream_decoder_process_single)                \
  X(FLAC__stream_decoder_process_until_end_of_metadata) \
  X(FLAC__stream_decoder_process_until_end_of_stream)   \
  X(FLAC__stream_decoder_set_md5_checking)              \
  X(FLAC__stream_encoder_delete)                        \
  X(FLAC__stream_encoder_finish)                        \
  X(FLAC__stream_encoder_get_resolved_state_string)     \
  X(FLAC__stream_encoder_get_state)                     \
  X(FLAC__stream_encoder_init_stream)                   \
  X(FLAC__stream_encoder_new)                           \
  X(FLAC__stream_encoder_process_interleaved)           \
  X(FLAC__stream_encoder_set_bits_per_sample)           \
  X(FLAC__stream_encoder_set_blocksize)                 \
  X(FLAC__stream_encoder_set_channels)                  \
  X(FLAC__stream_encoder_set_compression_level)         \
  X(FLAC__stream_encoder_set_sample_rate)               \
  X(FLAC__stream_encoder_set_total_samples_estimate)    \
  X(FLAC__StreamDecoderErrorStatusString)               \
  X(FLAC__StreamDecoderInitStatusString)                \
  X(FLAC__StreamDecoderStateString)                     \
  X(FLAC__StreamEncoderInitStatusString)                \
  X(FLAC__StreamEncoderStateString)
// The types come from the FLAC headers included above but the code from the library with this
// soname, so both must agree on the ABI. A libFLAC function or string table used below has to be
// in the list. The string tables are arrays, so their entries are pointers to arrays and are
// dereferenced before indexing.
DRAVO_DYNAMIC_LIBRARY(FlacApi, flac_library, "libFLAC.so.12", DRAVO_FLAC_FUNCTIONS)
// Reached only once flac_library() has loaded.
const FlacApi& libflac() { return **flac_library(); }

// For messages and refs only: a Linux path need not be valid UTF-8, and a lossy copy may no longer
// open the file.
std::string shown(const fs::path& p) { return unicode::from_utf8_lossy(p.string()); }

CompressFailure encoder_failed(std::string_view text) {
  return CompressFailure::encode(fmt::format("{} could not encode this track: {}", kEncoderName, text));
}

// Any stat failure counts as "not there", so compress_spool moves on to its next case instead of
// reporting an error. stat follows symbolic links.
bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Rounds up to whole blocks; 0 stays 0. With a block of B samples, B stays B and B + 1 becomes (2B
// + 1) / B * B = 2B.
uint64_t padded_count(uint64_t samples) {
  return samples % kFlacBlock == 0 ? samples : (samples + kFlacBlock) / kFlacBlock * kFlacBlock;
}

// `samples` is the track's real length, which for a FLAC can be below the count in the file's
// header.
AudioTrackRef make_ref(const fs::path& path, SpoolTrack track, AudioFileFormat format, uint64_t samples, uint64_t bytes,
                       std::string sha) {
  AudioTrackRef ref;
  ref.track = track;
  ref.format = format;
  const auto name = path.filename();
  // A path that ends in a slash has no file name, so the whole path is used instead.
  ref.file = unicode::from_utf8_lossy(name.empty() ? path.string() : name.string());
  ref.samples = samples;
  ref.bytes = bytes;
  ref.sha256 = std::move(sha);
  return ref;
}

CompressResult<uint64_t> size_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return Err(CompressFailure::io_errno(p, errno));
  return static_cast<uint64_t>(st.st_size);
}

// Big-endian, as FLAC stores its numbers: the last byte is filled first and bits beyond `bytes`
// are dropped. put_be(out, 34, 3) writes 00 00 22.
void put_be(uint8_t* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v & 0xFF);
}

// "fLaC" and the one STREAMINFO block, marked last.
std::array<uint8_t, kFlacHeaderBytes> flac_header(uint32_t min_frame, uint32_t max_frame, uint64_t total,
                                                  const uint8_t md5[16]) {
  std::array<uint8_t, kFlacHeaderBytes> h{};
  h[0] = 'f', h[1] = 'L', h[2] = 'a', h[3] = 'C';
  h[4] = 0x80;
  put_be(&h[5], 34, 3);
  // Minimum and maximum block size are equal, which declares a fixed-block stream. That holds
  // because encode_track feeds the encoder nothing but full, padded blocks.
  put_be(&h[8], kFlacBlock, 2);
  put_be(&h[10], kFlacBlock, 2);
  put_be(&h[12], min_frame, 3);
  put_be(&h[15], max_frame, 3);
  // 20 bits rate, 3 bits channels - 1, 5 bits bits-per-sample - 1, 36 bits total.
  const uint64_t packed =
      (uint64_t{16000} << 44) | (uint64_t{0} << 41) | (uint64_t{15} << 36) | (total & ((uint64_t{1} << 36) - 1));
  // For 16000 Hz, one channel and 16 bits, bytes 18 to 21 come out as 03 E8 00 F0. The top 4 bits
  // of the 36-bit total share that last byte, which is why check_flac_header masks it with 0x0F.
  put_be(&h[18], packed, 8);
  std::copy(md5, md5 + 16, &h[26]);
  return h;
}

// What the encoder callbacks leave for encode_track. libFLAC keeps a pointer to it from init until
// finish, so it must stay at one address for that time.
struct EncodeRun {
  FileLayer* files = nullptr;
  int fd = -1;
  fs::path flac;
  std::optional<CompressFailure> write_failure;
  uint64_t frames_written = 0;
  uint32_t min_frame = 0, max_frame = 0;
  std::optional<FLAC__StreamMetadata_StreamInfo> info;
};

// Appends each encoded frame and tracks the frame sizes the header needs. libFLAC learns only that
// writing failed, so the errno goes into write_failure for encode_track to report.
FLAC__StreamEncoderWriteStatus on_encoded(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t samples, uint32_t, void* data) {
  auto* run = static_cast<EncodeRun*>(data);
  // libFLAC's own metadata (samples 0) is dropped: the header is ours.
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  if (auto w = run->files->append(run->fd, buffer, bytes); !w) {
    run->write_failure = CompressFailure::io_errno(run->flac, w.error());
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  const auto size = static_cast<uint32_t>(bytes);
  // The first frame sets the minimum outright; starting from the initial 0, std::min would never
  // leave 0. Frames of 900, 700 and 1200 bytes give 700 and 1200.
  run->min_frame = run->frames_written == 0 ? size : std::min(run->min_frame, size);
  run->max_frame = std::max(run->max_frame, size);
  ++run->frames_written;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// libFLAC calls this from finish, with the final sample total and the MD5 of the audio. Neither is
// known while frames are still being written.
void on_encoder_metadata(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* m, void* data) {
  if (m->type == FLAC__METADATA_TYPE_STREAMINFO) static_cast<EncodeRun*>(data)->info = m->data.stream_info;
}

// `e` is null when the library did not load or the encoder could not be allocated, so callers
// check it. A non-null `e` proves that the library is loaded, which the destructor's use of
// libflac() needs.
struct EncoderHandle {
  FLAC__StreamEncoder* e = flac_library() ? libflac().FLAC__stream_encoder_new() : nullptr;
  ~EncoderHandle() {
    if (e) libflac().FLAC__stream_encoder_delete(e);
  }
};

struct FileHandle {
  std::FILE* f = nullptr;
  ~FileHandle() {
    if (f) std::fclose(f);
  }
};

struct Verified {
  uint64_t samples = 0;
  std::optional<std::string> sha256;  // when asked for and the whole file was read
  uint64_t bytes = 0;                 // read and hashed
};

// Declared ahead of its body because encode_track, above it, calls it.
CompressResult<Verified> verify_pass(const fs::path& path, uint64_t expected_samples, bool hash);

// `describe_flac` with the hash the verification pass took, when it covers the file.
CompressResult<AudioTrackRef> described(const fs::path& flac, SpoolTrack track, uint64_t samples, const Verified& v) {
  // Without a hash, describe_flac reads the file again and reports any read error itself.
  if (!v.sha256) return describe_flac(flac, track, samples);
  auto size = size_of(flac);
  if (!size) return Err(size.error());
  // A size that differs from the hashed byte count means the hash does not describe the file as it
  // now stands, so it is taken afresh.
  if (*size != v.bytes) return describe_flac(flac, track, samples);
  return make_ref(flac, track, AudioFileFormat::Flac, samples, *size, *v.sha256);
}

// Steps of the conversion that may fail after the FLAC file exists; the caller cleans up.
CompressResult<AudioTrackRef> encode_track(const fs::path& pcm16, const fs::path& flac, SpoolTrack track,
                                           uint64_t samples, FileLayer& files) {
  // `samples` stays the true length for the ref, while `padded` is what the encoder gets and what
  // the header and the decoder must report.
  const uint64_t padded = padded_count(samples);
  const uint64_t frames = padded / kFlacBlock;

  if (!flac_library()) return Err(encoder_failed(flac_library().error()));
  EncoderHandle enc;
  if (!enc.e) return Err(encoder_failed("the encoder could not be made"));
  // Settings are accepted only before init. They must agree with the constants in flac_header,
  // which writes rate, channels, width and block size on its own.
  libflac().FLAC__stream_encoder_set_channels(enc.e, 1);
  libflac().FLAC__stream_encoder_set_bits_per_sample(enc.e, 16);
  libflac().FLAC__stream_encoder_set_sample_rate(enc.e, 16000);
  libflac().FLAC__stream_encoder_set_compression_level(enc.e, 5);
  libflac().FLAC__stream_encoder_set_blocksize(enc.e, kFlacBlock);
  libflac().FLAC__stream_encoder_set_total_samples_estimate(enc.e, padded);

  FileHandle in;
  in.f = std::fopen(pcm16.c_str(), "rbe");
  if (!in.f) return Err(CompressFailure::io_errno(pcm16, errno));
  // setvbuf needs a buffer that outlives the stream and must come before the first read. Static
  // storage gives the lifetime, and one buffer per thread keeps parallel conversions apart.
  static thread_local std::vector<char> buffer(64 * 1024);
  std::setvbuf(in.f, buffer.data(), _IOFBF, buffer.size());

  EncodeRun run;
  run.files = &files;
  run.flac = flac;
  auto created = files.create(flac);
  if (!created) return Err(CompressFailure::io_errno(flac, created.error()));
  run.fd = *created;
  // Closes the file on the early returns. It is declared after `run`, so it is destroyed first,
  // while `run` still exists.
  struct CloseFd {
    EncodeRun& run;
    ~CloseFd() {
      if (run.fd >= 0) run.files->close(run.fd);
    }
  } close_fd{run};

  // With no seek or tell callback libFLAC cannot go back to complete its own STREAMINFO. It hands
  // the final values to on_encoder_metadata instead, and the header is written from them below.
  const auto init =
      libflac().FLAC__stream_encoder_init_stream(enc.e, on_encoded, nullptr, nullptr, on_encoder_metadata, &run);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    std::string reason = (*libflac().FLAC__StreamEncoderInitStatusString)[init];
    // ENCODER_ERROR only says that the cause is in the encoder's state, so the text is taken from
    // there.
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR)
      reason = (*libflac().FLAC__StreamEncoderStateString)[libflac().FLAC__stream_encoder_get_state(enc.e)];
    return Err(encoder_failed(fmt::format("the encoder's configuration is invalid: {}", reason)));
  }
  // Zeros hold the header's place, so the frames start right after it and write_at can later fill
  // it in without moving anything.
  const std::array<uint8_t, kFlacHeaderBytes> reserved{};
  if (auto w = files.append(run.fd, reserved.data(), reserved.size()); !w)
    return Err(CompressFailure::io_errno(flac, w.error()));

  const uint64_t total_bytes = samples * 2;
  uint64_t read_bytes = 0;
  std::array<uint8_t, kBlockBytes> block{};
  std::array<FLAC__int32, kFlacBlock> pcm{};
  for (uint64_t f = 0; f < frames; ++f) {
    // The last block may be partly filled. With B + 10 samples, the second block reads 20 bytes
    // and the zero fill supplies the other B - 10 samples as silence.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, total_bytes - read_bytes));
    block.fill(0);
    if (want > 0 && std::fread(block.data(), 1, want, in.f) != want) {
      // fread returns a short count both for an error and for the end of the file, and only the
      // first sets a meaningful errno. The second means the file shrank after its size was taken.
      if (std::ferror(in.f)) return Err(CompressFailure::io_errno(pcm16, errno));
      return Err(CompressFailure::io(pcm16, "the file ended before its samples did"));
    }
    read_bytes += want;
    // Joins little-endian byte pairs and goes through int16_t to carry the sign into 32 bits: FF
    // FF becomes 65535, then -1. Without that cast, negative samples would reach the encoder as
    // large positive ones.
    for (size_t i = 0; i < kFlacBlock; ++i)
      pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8)));
    if (!libflac().FLAC__stream_encoder_process_interleaved(enc.e, pcm.data(), kFlacBlock)) {
      // A failed write also stops the encoder, so the recorded I/O error goes first; the encoder's
      // state would hide the path and errno.
      if (run.write_failure) return Err(*run.write_failure);
      return Err(encoder_failed(libflac().FLAC__stream_encoder_get_resolved_state_string(enc.e)));
    }
  }
  // Finish flushes what the encoder still holds and triggers on_encoder_metadata, so run.info and
  // the frame sizes are complete only after it.
  if (!libflac().FLAC__stream_encoder_finish(enc.e)) {
    if (run.write_failure) return Err(*run.write_failure);
    return Err(encoder_failed(libflac().FLAC__stream_encoder_get_resolved_state_string(enc.e)));
  }
  if (!run.info) return Err(encoder_failed("the encoder gave no final stream description"));
  const auto header = flac_header(run.min_frame, run.max_frame, run.info->total_samples, run.info->md5sum);
  if (auto w = files.write_at(run.fd, 0, header.data(), header.size()); !w)
    return Err(CompressFailure::io_errno(flac, w.error()));
  // The header is written before the sync, so one fsync covers both it and the frames.
  if (auto s = files.sync(run.fd); !s) return Err(CompressFailure::io_errno(flac, s.error()));
  // The descriptor is closed before the file is read back by path. Setting fd to -1 keeps CloseFd
  // from closing a number that may by then belong to another file.
  files.close(run.fd);
  run.fd = -1;

  // A cheap look at the header comes before the full decode, and gives a wrong sample total its
  // own SampleCount failure.
  auto counted = check_flac_header(flac);
  if (!counted) return Err(counted.error());
  if (*counted != padded) return Err(CompressFailure::sample_count(padded, *counted));
  auto verified = verify_pass(flac, padded, true);
  if (!verified) return Err(verified.error());
  // fsync on a file does not make its directory entry durable. The folder is synced before the
  // PCM16 goes, so that a crash cannot lose both names.
  if (auto s = files.sync_folder(flac.parent_path()); !s)
    return Err(CompressFailure::io_errno(flac.parent_path(), s.error()));
  auto ref = described(flac, track, samples, *verified);
  if (!ref) return ref;
  // Last on purpose: up to here each failure leaves the PCM16 in place for compress_track to fall
  // back on. A failed removal counts as a failed conversion too.
  if (auto r = files.remove(pcm16); !r) return Err(CompressFailure::io_errno(pcm16, r.error()));
  return ref;
}

// A file read in 64 KiB pieces, each piece hashed (SHA-256) as it is read when asked.
struct PieceReader {
  int fd = -1;
  EVP_MD_CTX* sha = nullptr;
  std::vector<uint8_t> piece = std::vector<uint8_t>(64 * 1024);
  size_t piece_at = 0, piece_end = 0;
  uint64_t bytes_read = 0;
  int read_error = 0;

  PieceReader(const fs::path& path, bool hash) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) {
      read_error = errno;
      return;
    }
    if (hash) {
      sha = EVP_MD_CTX_new();
      EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
    }
  }
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;
  ~PieceReader() {
    if (fd >= 0) ::close(fd);
    if (sha) EVP_MD_CTX_free(sha);
  }
  bool opened() const { return fd >= 0; }

  // Refills the piece; false at the end of the file or on a read error.
  bool refill() {
    // A signal may interrupt read before it delivers data; that is no error, so the read is tried
    // again. The false result covers both end and failure, and read_error tells them apart.
    for (;;) {
      const ssize_t n = ::read(fd, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        read_error = errno;
        return false;
      }
      if (n == 0) return false;
      if (sha) EVP_DigestUpdate(sha, piece.data(), static_cast<size_t>(n));
      bytes_read += static_cast<uint64_t>(n);
      piece_at = 0;
      piece_end = static_cast<size_t>(n);
      return true;
    }
  }
  // Reads what is left, then the lower-case hex digest of every byte read.
  std::string finish_hash() {
    while (refill()) {
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha, digest, &length);
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
  }
};

}  // namespace

std::string flac_file_name(SpoolTrack track) { return fmt::format("{}.flac", track_stem(track)); }

// The factories leave `retained` empty; compress_track fills it once it has described the PCM16.
CompressFailure CompressFailure::io(const fs::path& path, std::string error) {
  return {Io{shown(path), std::move(error)}, std::nullopt};
}
CompressFailure CompressFailure::io_errno(const fs::path& path, int code) { return io(path, os_error_message(code)); }
CompressFailure CompressFailure::encode(std::string text) { return {Encode{std::move(text)}, std::nullopt}; }
CompressFailure CompressFailure::sample_count(uint64_t pcm16, uint64_t flac) {
  return {SampleCount{pcm16, flac}, std::nullopt};
}

std::string CompressFailure::to_string() const {
  if (auto* io = std::get_if<Io>(&kind)) return io->path + ": " + io->error;
  if (auto* e = std::get_if<Encode>(&kind)) return e->text;
  // The last alternative needs no test; std::get would throw if `kind` held something else.
  const auto& c = std::get<SampleCount>(kind);
  return fmt::format("the FLAC carries {} samples, not the {} the PCM16 holds", c.flac, c.pcm16);
}

std::string CompressFailure::log_text() const {
  return retained ? to_string() + "; the PCM16 spool is kept as the at-rest audio" : to_string();
}

// Errors in this class are plain errno values; the callers add the path. O_TRUNC empties the
// leftovers of an earlier attempt. O_APPEND must stay out: on Linux it makes pwrite ignore its
// offset, and write_at would put the header at the end.
Result<int, int> FileLayer::create(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Err(errno);
  return fd;
}

// write may accept only part of the data. If 30 of 42 bytes go through, the loop carries on with
// the other 12.
Status<int> FileLayer::append(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Err(errno);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// pwrite leaves the descriptor's own position alone, so an append after this call still continues
// at the previous end.
Status<int> FileLayer::write_at(int fd, uint64_t offset, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Err(errno);
    }
    data += w;
    offset += static_cast<uint64_t>(w);
    n -= static_cast<size_t>(w);
  }
  return {};
}

Status<int> FileLayer::sync(int fd) {
  if (::fsync(fd) != 0) return Err(errno);
  return {};
}

void FileLayer::close(int fd) { ::close(fd); }

Status<int> FileLayer::remove(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return Err(errno);
  return {};
}

Status<int> FileLayer::sync_folder(const fs::path& folder) {
  // parent_path() of a bare file name is empty, and then the current folder is meant.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(errno);
  const int r = ::fsync(fd);
  // Saved before close, which may change errno.
  const int code = errno;
  ::close(fd);
  if (r != 0) return Err(code);
  return {};
}

CompressResult<std::string> file_sha256(const fs::path& path) {
  PieceReader reader(path, true);
  if (!reader.opened()) return Err(CompressFailure::io_errno(path, reader.read_error));
  std::string hex = reader.finish_hash();
  // The digest is dropped if reading stopped early, as it would match only the part that was read.
  if (reader.read_error) return Err(CompressFailure::io_errno(path, reader.read_error));
  return hex;
}

CompressResult<AudioTrackRef> describe_pcm16(const fs::path& path, SpoolTrack track) {
  auto size = size_of(path);
  if (!size) return Err(size.error());
  auto sha = file_sha256(path);
  if (!sha) return Err(sha.error());
  // Two bytes make a sample and an odd last byte is not counted: 5 bytes are 2 samples, though
  // size and hash still cover all 5. compress_track counts the same way.
  return make_ref(path, track, AudioFileFormat::Pcm16, *size / 2, *size, std::move(*sha));
}

// Without `samples` the header's total is used, which for a file written here includes the
// padding. Callers that know the true length should pass it.
CompressResult<AudioTrackRef> describe_flac(const fs::path& path, SpoolTrack track, std::optional<uint64_t> samples) {
  if (!samples) {
    auto counted = check_flac_header(path);
    if (!counted) return Err(counted.error());
    samples = *counted;
  }
  auto size = size_of(path);
  if (!size) return Err(size.error());
  auto sha = file_sha256(path);
  if (!sha) return Err(sha.error());
  return make_ref(path, track, AudioFileFormat::Flac, *samples, *size, std::move(*sha));
}

// Returns the declared sample total without needing libFLAC. The first 26 bytes are enough, since
// the total ends at byte 25; a shorter file is an error.
CompressResult<uint64_t> check_flac_header(const fs::path& path) {
  FileHandle in;
  in.f = std::fopen(path.c_str(), "rbe");
  if (!in.f) return Err(CompressFailure::io_errno(path, errno));
  std::array<uint8_t, 26> h{};
  if (std::fread(h.data(), 1, h.size(), in.f) != h.size())
    return Err(CompressFailure::io(path, std::ferror(in.f) ? os_error_message(errno) : "failed to fill whole buffer"));
  if (h[0] != 'f' || h[1] != 'L' || h[2] != 'a' || h[3] != 'C')
    return Err(CompressFailure::encode("the written file does not start with FLAC's marker"));
  // The top bit is the last-block flag, so the 0x80 from flac_header gives type 0 here.
  const unsigned type = h[4] & 0x7F;
  const unsigned length = (unsigned{h[5]} << 16) | (unsigned{h[6]} << 8) | h[7];
  if (type != 0 || length != 34)
    return Err(CompressFailure::encode(fmt::format(
        "the written file's first metadata block is not a 34-byte STREAMINFO (type {}, {} bytes)", type, length)));
  // The high half of byte 21 belongs to the sample width. Bytes F0 00 00 10 00 give 0, 0, 0, 16
  // and then 16 * 256 = 4096.
  uint64_t total = h[21] & 0x0F;
  for (int i = 22; i <= 25; ++i) total = (total << 8) | h[i];
  return total;
}

namespace {

// One decoding pass over a written file; when it hashes, verifying and describing the
// file read it once.
struct VerifyRun {
  VerifyRun(const fs::path& path, bool hash) : file(path, hash) {}
  PieceReader file;
  uint64_t decoded = 0;
  std::optional<uint64_t> declared;
  std::optional<std::string> error;
};

// `*bytes` comes in as the room in `buffer` and goes out as the count delivered. With 100 bytes
// left in the piece and 8192 asked for, this call hands over 100 and the next one refills.
FLAC__StreamDecoderReadStatus on_verify_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                             void* data) {
  PieceReader& file = static_cast<VerifyRun*>(data)->file;
  if (file.piece_at == file.piece_end && !file.refill()) {
    *bytes = 0;
    return file.read_error ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  const size_t n = std::min(*bytes, file.piece_end - file.piece_at);
  std::copy_n(file.piece.data() + file.piece_at, n, buffer);
  file.piece_at += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}
// Only counts samples; their values are checked by libFLAC through the MD5.
FLAC__StreamDecoderWriteStatus on_verify_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                               const FLAC__int32* const[], void* data) {
  static_cast<VerifyRun*>(data)->decoded += frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void on_verify_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
    static_cast<VerifyRun*>(data)->declared = m->data.stream_info.total_samples;
}
// Keeps the first error, since later ones often follow from it. libFLAC can report lost sync here,
// find the next frame and still return success, so verify_pass has to test `error` separately.
void on_verify_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto* run = static_cast<VerifyRun*>(data);
  if (!run->error) run->error = (*libflac().FLAC__StreamDecoderErrorStatusString)[status];
}

struct DecoderHandle {
  FLAC__StreamDecoder* d = flac_library() ? libflac().FLAC__stream_decoder_new() : nullptr;
  ~DecoderHandle() {
    if (d) libflac().FLAC__stream_decoder_delete(d);
  }
};

// Decodes the whole file and passes it only if there was no decoder error, the MD5 matches and
// both sample counts equal `expected_samples`, which is the padded count when encode_track calls.
CompressResult<Verified> verify_pass(const fs::path& path, uint64_t expected_samples, bool hash) {
  const auto failed = [](std::string_view why) {
    return CompressFailure::encode(fmt::format("the written FLAC does not verify: {}", why));
  };
  if (!flac_library()) return Err(failed(flac_library().error()));
  DecoderHandle dec;
  if (!dec.d) return Err(failed("no decoder could be made"));
  // Has to be set before init. The verdict comes from finish, which returns false on a mismatch.
  libflac().FLAC__stream_decoder_set_md5_checking(dec.d, true);
  VerifyRun run(path, hash);
  if (!run.file.opened())
    return Err(
        failed((*libflac().FLAC__StreamDecoderInitStatusString)[FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE]));
  const auto init =
      libflac().FLAC__stream_decoder_init_stream(dec.d, on_verify_read, nullptr, nullptr, nullptr, nullptr,
                                                 on_verify_frame, on_verify_metadata, on_verify_error, &run);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return Err(failed((*libflac().FLAC__StreamDecoderInitStatusString)[init]));
  const bool processed = libflac().FLAC__stream_decoder_process_until_end_of_stream(dec.d);
  const bool md5_ok = libflac().FLAC__stream_decoder_finish(dec.d);
  // The most specific cause is reported first: a recorded stream error may also be why processing
  // stopped or the MD5 differs.
  if (run.error) return Err(failed(*run.error));
  if (!processed) return Err(failed("the stream could not be decoded"));
  if (!md5_ok) return Err(failed("the decoded samples do not match the header's MD5"));
  // `declared` is an optional, and an empty one differs from every number, so a stream without
  // STREAMINFO fails here too.
  if (run.declared != expected_samples || run.decoded != expected_samples)
    return Err(failed(fmt::format("{} samples decoded, {} declared, {} expected", run.decoded, run.declared.value_or(0),
                                  expected_samples)));
  Verified v{run.decoded, std::nullopt, run.file.bytes_read};
  if (hash) {
    // Whatever the decoder left unread still belongs to the file's hash.
    std::string hex = run.file.finish_hash();
    // A read error at this point does not undo the verification. sha256 just stays empty, and
    // described() then hashes the file itself.
    if (run.file.read_error == 0) {
      v.sha256 = std::move(hex);
      v.bytes = run.file.bytes_read;
    }
  }
  return v;
}

}  // namespace

CompressResult<uint64_t> verify_flac(const fs::path& path, uint64_t expected_samples) {
  auto v = verify_pass(path, expected_samples, false);
  if (!v) return Err(v.error());
  return v->samples;
}

// On failure the FLAC is removed and the error carries a ref to the PCM16 in `retained`, if that
// can be described. A null `files` selects a plain FileLayer.
CompressResult<AudioTrackRef> compress_track(const fs::path& pcm16, const fs::path& flac, SpoolTrack track,
                                             FileLayer* files) {
  FileLayer posix;
  FileLayer& layer = files ? *files : posix;
  auto size = size_of(pcm16);
  if (!size) return Err(size.error());
  auto converted = encode_track(pcm16, flac, track, *size / 2, layer);
  if (converted) return converted;
  CompressFailure failure = converted.error();
  (void)layer.remove(flac);
  if (auto kept = describe_pcm16(pcm16, track)) {
    failure.retained = std::move(*kept);
  } else {
    log::warn(kTarget, "the retained PCM16 could not be described; the failed conversion carries no ref for it",
              {{"path", shown(pcm16)}, {"error", kept.error().to_string()}});
  }
  return Err(std::move(failure));
}

// Returns at most one ref per track, microphone first. One track's failure is logged and does not
// stop the other.
std::vector<AudioTrackRef> compress_spool(const fs::path& folder, const std::optional<SpoolManifest>& manifest,
                                          const std::vector<SpoolTrack>& kept, FileLayer* files) {
  std::vector<AudioTrackRef> refs;
  for (SpoolTrack track : {SpoolTrack::Microphone, SpoolTrack::System}) {
    const fs::path pcm = folder / pcm_file_name(track);
    const fs::path flac = folder / flac_file_name(track);
    // A placeholder: each branch that does not skip the track replaces it.
    CompressResult<AudioTrackRef> r = Err(CompressFailure::encode(""));
    if (regular_file(pcm) && std::find(kept.begin(), kept.end(), track) != kept.end()) {
      r = describe_pcm16(pcm, track);
    } else if (regular_file(pcm)) {
      // A PCM16 wins over a FLAC beside it. The PCM16 is deleted last, so finding both points to a
      // conversion that did not complete, and it is run again over the old FLAC.
      r = compress_track(pcm, flac, track, files);
    } else if (regular_file(flac)) {
      std::optional<uint64_t> samples;
      // The manifest's count is the length without padding. With no row for the track,
      // describe_flac falls back to the header's total.
      if (manifest)
        if (const auto* row = manifest->track(track)) samples = row->samples;
      r = describe_flac(flac, track, samples);
    } else {
      continue;
    }
    if (r) {
      refs.push_back(std::move(*r));
      continue;
    }
    log::error(kTarget, "the post-stop FLAC conversion failed; the PCM16 is kept",
               {{"track", track_stem(track)}, {"error", r.error().log_text()}});
    // A failed conversion still yields a ref, to the PCM16. Failures without `retained` leave the
    // track out of the result.
    if (r.error().retained) refs.push_back(*r.error().retained);
  }
  return refs;
}

// ---- reading back -------------------------------------------------------------------

struct AtRest::Decoder {
  DecoderHandle handle;
  uint64_t block_start = 0;
  std::vector<int32_t> block;
  bool fresh = false;  // a frame arrived in the last process call
  bool saw_info = false;
  std::optional<std::string> error;

  static FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data) {
    auto* d = static_cast<Decoder*>(data);
    const auto& h = frame->header;
    // A fixed-block stream may number frames rather than samples: frame 3 of 4096-sample blocks
    // starts at 12288. The product relies on equal blocks, which the padding ensures; a shorter
    // last frame would get too low a start.
    d->block_start = h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                         ? h.number.sample_number
                         : uint64_t{h.number.frame_number} * h.blocksize;
    // Copied because libFLAC's buffer is valid only during the callback. Only the first channel is
    // kept.
    d->block.assign(buffer[0], buffer[0] + h.blocksize);
    d->fresh = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
    if (m->type == FLAC__METADATA_TYPE_STREAMINFO) static_cast<Decoder*>(data)->saw_info = true;
  }
  static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto* d = static_cast<Decoder*>(data);
    if (!d->error) d->error = (*libflac().FLAC__StreamDecoderErrorStatusString)[status];
  }

  // Serves both the first open and a rewind. Stale cache and error state are cleared before init;
  // for a rewind, the decoder must have been finished first, as init refuses one in use.
  Status<std::string> open(const fs::path& path) {
    block_start = 0;
    block.clear();
    error.reset();
    saw_info = false;
    const auto init =
        libflac().FLAC__stream_decoder_init_file(handle.d, path.c_str(), on_frame, on_metadata, on_error, this);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return Err(fmt::format("{}: {}", shown(path), (*libflac().FLAC__StreamDecoderInitStatusString)[init]));
    if (!libflac().FLAC__stream_decoder_process_until_end_of_metadata(handle.d) || error || !saw_info)
      return Err(fmt::format("{}: {}", shown(path), error.value_or("the file is not a FLAC stream")));
    return {};
  }

  // Decodes the next frame into the cache; false at the end of the stream.
  Result<bool, std::string> next() {
    fresh = false;
    // One process call may consume metadata or skip damaged data without delivering a frame, hence
    // the loop. At the end of the stream it returns true without doing anything, so only the state
    // check ends the loop there.
    while (!fresh) {
      if (libflac().FLAC__stream_decoder_get_state(handle.d) == FLAC__STREAM_DECODER_END_OF_STREAM) return false;
      // `error` stays set until open() runs again, so once a stream error is recorded, later calls
      // fail as well.
      if (!libflac().FLAC__stream_decoder_process_single(handle.d) || error)
        return Err(error.value_or(
            (*libflac().FLAC__StreamDecoderStateString)[libflac().FLAC__stream_decoder_get_state(handle.d)]));
    }
    return true;
  }
};

AtRest::AtRest(AtRest&&) noexcept = default;
AtRest& AtRest::operator=(AtRest&&) noexcept = default;
AtRest::~AtRest() {
  // Finish closes the file that init_file opened; DecoderHandle then frees the decoder. A
  // moved-from object has no decoder_ and skips this.
  if (decoder_ && decoder_->handle.d) libflac().FLAC__stream_decoder_finish(decoder_->handle.d);
}

Result<AtRest, std::string> AtRest::open(const fs::path& folder, const AudioTrackRef& ref) {
  const std::string own = ref.format == AudioFileFormat::Flac ? flac_file_name(ref.track) : pcm_file_name(ref.track);
  // The ref must carry exactly the name its track and format produce, so one that names another
  // file or contains a folder is refused.
  if (ref.file != own)
    return Err(fmt::format("{} is not the {} track's own file name", unicode::from_utf8_lossy(ref.file),
                           track_stem(ref.track)));
  AtRest r;
  r.ref_ = ref;
  if (ref.format == AudioFileFormat::Pcm16) {
    // For PCM16 only spool_ is set and libFLAC is not loaded; read() uses spool_ to tell the two
    // forms apart.
    r.spool_ = SpoolReader::open(folder);
    return r;
  }
  r.flac_path_ = folder / own;
  if (!flac_library()) return Err(flac_library().error());
  r.decoder_ = std::make_unique<Decoder>();
  if (!r.decoder_->handle.d) return Err(std::string("no FLAC decoder could be made"));
  if (auto opened = r.decoder_->open(r.flac_path_); !opened) return Err(opened.error());
  return r;
}

// Returns samples [start, end) as floats, possibly fewer: `end` is clamped to the ref's count,
// which cuts off the padding, and a stream that ends early yields what it had. An empty range
// gives an empty vector. Forward reads continue from the cached frame.
Result<std::vector<float>, std::string> AtRest::read(uint64_t start, uint64_t end) {
  end = std::min(end, ref_.samples);
  if (start >= end) return std::vector<float>{};
  if (spool_) {
    auto samples = spool_->read_range(ref_.track, start, end);
    if (!samples) return Err(samples.error().to_string());
    return std::move(*samples);
  }
  Decoder& d = *decoder_;
  // Frames are decoded forwards only, so going back before the cached one means decoding again
  // from the start of the file.
  if (start < d.block_start) {
    libflac().FLAC__stream_decoder_finish(d.handle.d);
    if (auto opened = d.open(flac_path_); !opened) return Err(opened.error());
  }
  std::vector<float> out;
  out.reserve(static_cast<size_t>(end - start));
  while (start < end) {
    // With 4096-sample blocks, reading [5000, 9000) passes over block 0, takes 3192 samples from
    // the block at 4096 and the last 808 from the one at 8192.
    if (d.block_start + d.block.size() <= start) {
      auto more = d.next();
      if (!more) return Err(more.error());
      if (!*more) break;
      continue;
    }
    if (start < d.block_start) break;  // a stream whose frames skip ahead
    const uint64_t stop = std::min<uint64_t>(end, d.block_start + d.block.size());
    // Dividing by 32768 maps 16-bit values to [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
    for (uint64_t i = start; i < stop; ++i)
      out.push_back(static_cast<float>(d.block[static_cast<size_t>(i - d.block_start)]) * (1.0f / 32768.0f));
    start = stop;
  }
  return out;
}

}  // namespace dravo::meeting
