/*
 * Creates a meeting's spool folder with its first manifest, converts the manifest to and from
 * JSON, and reads PCM16 samples back as floats. Spool::open builds the shared state and writes it
 * through write_manifest before anyone else can see it; later users reach it under its mutex.
 * SpoolReader works from the folder alone: it loads the manifest if it can, but takes sample
 * counts and clamping from the PCM file's length, so a lost manifest does not stop reads. Failures
 * travel as SpoolError values whose text is composed at the point of failure.
 */
#include "core/meeting/spool/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/json_record.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/row_codec.h"
#include "core/meeting/store/transcript_codec.h"
#include "core/meeting_records/track_words.h"

namespace dravo::meeting {

// These live in the types' own namespace so that argument-dependent lookup finds them from the
// generic JSON code. The Tag parameter selects the decoder, since overloads cannot differ by
// return type alone.
json::Result<SpoolGap> decode_json(const json::Value& v, json::Tag<SpoolGap>);
void encode_json(json::Writer& w, const SpoolGap& value);
json::Result<SpoolState> decode_json(const json::Value& v, json::Tag<SpoolState>);
void encode_json(json::Writer& w, const SpoolState& value);
json::Result<SpoolTrackState> decode_json(const json::Value& v, json::Tag<SpoolTrackState>);
void encode_json(json::Writer& w, const SpoolTrackState& value);
json::Result<SpoolManifest> decode_json(const json::Value& v, json::Tag<SpoolManifest>);
void encode_json(json::Writer& w, const SpoolManifest& value);

namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";
// An even size, so a completely filled buffer ends on a whole sample.
constexpr size_t kReadBuffer = 65536;

// Paths may hold arbitrary bytes; the lossy conversion keeps messages and log fields valid UTF-8.
std::string shown(const std::filesystem::path& p) { return unicode::from_utf8_lossy(p.string()); }

// These words are what the manifest stores. Renaming one would make manifests already on disk
// undecodable, because unknown words are refused.
DRAVO_UNIT_ENUM(SpoolGapReason, {"tap_drop", SpoolGapReason::TapDrop}, {"synthesized", SpoolGapReason::Synthesized},
                {"paused", SpoolGapReason::Paused})

constexpr auto kGapFields = [](auto& g, auto& f) {
  f.required("range", g.range);
  f.required("reason", g.reason);
};

// The payload of the "failed" state. It exists for the codec alone, giving
// {"failed":{"at_ms":5,"detail":"..."}} for a failure at 5 ms.
struct FailedState {
  uint64_t at_ms = 0;
  std::string detail;
};
constexpr auto kFailedFields = [](auto& s, auto& f) {
  f.required("at_ms", s.at_ms);
  f.required("detail", s.detail);
};
// The 2 matches the fields listed in kFailedFields, as the 2, 7 and 3 of the other codecs match
// their lists; a new field changes both places.
DRAVO_RECORD_CODEC(FailedState, "FailedState", 2, kFailedFields)

}  // namespace

DRAVO_RECORD_CODEC(SpoolGap, "SpoolGap", 2, kGapFields)

json::Result<SpoolState> decode_json(const json::Value& v, json::Tag<SpoolState>) {
  // A state is either a bare word or an object with one key, so it is read as a variant first and
  // judged by its word afterwards.
  auto ref = json::read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  static constexpr std::string_view kWords[] = {"recording", "stopped", "failed"};
  if (ref->word == "recording" || ref->word == "stopped") {
    // "recording" and "stopped" carry no data; a payload attached to them is an error and is not
    // ignored.
    if (auto p = json::expect_unit_payload(*ref); !p) return Err(std::move(p.error()));
    return ref->word == "recording" ? SpoolState::recording() : SpoolState::stopped();
  }
  if (ref->word != "failed") return Err(json::unknown_variant(ref->word, kWords, ref->word_end));
  // The reverse case: "failed" as a bare word lacks its time and detail, so it is refused and not
  // filled with defaults.
  if (!ref->payload) return Err(json::data_variant_as_word(*ref));
  auto failed = json::decode<FailedState>(*ref->payload);
  if (!failed) return Err(std::move(failed.error()));
  return SpoolState::failed(failed->at_ms, std::move(failed->detail));
}

// Mirrors the decoder above, and the two must change together. `at_ms` and `detail` are written
// for Failed only, so values left in them under another kind are lost.
void encode_json(json::Writer& w, const SpoolState& s) {
  switch (s.kind) {
    case SpoolState::Kind::Recording: w.value("recording"); return;
    case SpoolState::Kind::Stopped: w.value("stopped"); return;
    case SpoolState::Kind::Failed:
      w.begin_object().key("failed");
      encode_json(w, FailedState{s.at_ms, s.detail});
      w.end_object();
      return;
  }
}

namespace {
constexpr auto kTrackStateFields = [](auto& t, auto& f) {
  f.required("track", t.track);
  f.required("pcm_file", t.pcm_file);
  f.required("samples", t.samples);
  f.required("host_ms", t.host_ms);
  f.required("gaps", t.gaps);
  f.required("incomplete", t.incomplete);
  f.required("state", t.state);
};
}  // namespace
DRAVO_RECORD_CODEC(SpoolTrackState, "SpoolTrackState", 7, kTrackStateFields)

namespace {
constexpr auto kManifestFields = [](auto& m, auto& f) {
  f.required("version", m.version);
  f.required("meeting_id", m.meeting_id);
  f.required("tracks", m.tracks);
};
}  // namespace
DRAVO_RECORD_CODEC(SpoolManifest, "SpoolManifest", 3, kManifestFields)

std::string pcm_file_name(SpoolTrack track) { return std::string(track_stem(track)) + ".pcm16"; }

// Returns the first match. The pointer leads into `tracks`, so it dies with this manifest and with
// any change that reallocates the vector.
const SpoolTrackState* SpoolManifest::track(SpoolTrack t) const {
  for (const auto& s : tracks)
    if (s.track == t) return &s;
  return nullptr;
}

std::string encode_manifest(const SpoolManifest& m) { return json::to_string(m); }

Result<SpoolManifest, std::string> decode_manifest(std::string_view text) {
  auto r = json::from_str<SpoolManifest>(text);
  if (!r) return Err(r.error().to_string());
  return std::move(*r);
}

SpoolError SpoolError::io(const std::filesystem::path& path, std::string os_text) {
  return {Kind::Io, fmt::format("{}: {}", shown(path), os_text)};
}
SpoolError SpoolError::io_errno(const std::filesystem::path& path, int code) {
  return io(path, os_error_message(code));
}
SpoolError SpoolError::out_of_order(uint64_t start, uint64_t written) {
  return {Kind::OutOfOrder, fmt::format("a chunk starts at sample {} after {} samples were written", start, written)};
}
SpoolError SpoolError::already_exists(const std::filesystem::path& folder) {
  return {Kind::AlreadyExists,
          fmt::format("{} already holds a spool manifest; a meeting's audio is never overwritten", shown(folder))};
}
SpoolError SpoolError::stop_timeout(uint64_t waited_ms, rt::JoinHandle<void> writer) {
  SpoolError e{Kind::StopTimeout, fmt::format("the spool writer did not stop within {} ms", waited_ms)};
  // Attached after construction because the constructor takes only kind and text. Equality ignores
  // the handle, so two timeouts with the same text compare equal.
  e.writer_ = std::move(writer);
  return e;
}

// Takes no lock itself: a caller writing a shared manifest must already hold its mutex, or an
// older state could replace a newer one.
Status<SpoolError> write_manifest(const std::filesystem::path& folder, const SpoolManifest& manifest) {
  auto path = folder / std::string(kManifestFile);
  if (auto w = write_file_atomic(path, encode_manifest(manifest), 0600); !w)
    return Err(SpoolError::io(w.error().path, w.error().os_message()));
  return {};
}

Result<Spool, SpoolError> Spool::open(const std::filesystem::path& meetings_dir, std::string_view meeting_id) {
  // The id is turned into a path by meeting_dir, which can refuse it; the error then names the
  // parent directory, as no folder path exists yet.
  auto dir = meeting_dir(meetings_dir, meeting_id);
  if (!dir) return Err(SpoolError::io(meetings_dir, dir.error().text()));
  const std::filesystem::path& folder = *dir;
  struct stat st {};
  // Checked before anything is created, so a refused folder stays as it was. lstat does not follow
  // links, so even a dangling link named like the manifest counts as existing.
  if (::lstat((folder / std::string(kManifestFile)).c_str(), &st) == 0) return Err(SpoolError::already_exists(folder));
  if (auto made = create_private_dir(folder); !made) return Err(SpoolError::io(folder, made.error().os_message()));

  auto shared = std::make_shared<Shared>();
  shared->folder = folder;
  shared->manifest.meeting_id = std::string(meeting_id);
  // Both tracks are listed from the start, microphone first, with zero samples and in the
  // recording state.
  for (SpoolTrack t : {SpoolTrack::Microphone, SpoolTrack::System})
    shared->manifest.tracks.push_back({t, pcm_file_name(t), 0, 0, {}, false, SpoolState::recording()});
  // No lock is needed yet, because `shared` has not left this function. If the write fails, no
  // Spool is returned.
  if (auto w = write_manifest(folder, shared->manifest); !w) return Err(std::move(w.error()));
  return Spool(std::move(shared));
}

// Returns a copy made under the lock, a consistent snapshot that does not follow later updates.
SpoolManifest Spool::manifest() const {
  std::lock_guard lock(shared_->mu);
  return shared_->manifest;
}

int16_t to_pcm16(float x) {
  // NaN fails both range comparisons below and would reach the cast, where converting it to an
  // integer is undefined.
  if (std::isnan(x)) return 0;
  // Uses the same factor as from_pcm16, so a stored sample survives the round trip exactly. 0.5
  // gives 16384, while 1.0 gives 32768, which does not fit and becomes 32767.
  float scaled = std::round(x * 32768.0f);  // halves away from zero
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(scaled);
}

SpoolReader SpoolReader::open(const std::filesystem::path& folder) {
  SpoolReader r;
  // Set before the first early return, so a reader without a manifest can still find the PCM
  // files.
  r.folder_ = folder;
  auto path = folder / std::string(kManifestFile);
  auto fail = [&](const SpoolError& e) {
    log::warn(kTarget,
              "the spool manifest is unreadable; the PCM16 files are still the authority (their sample count is "
              "their length over two)",
              {{"dir", shown(folder)}, {"error", e.to_string()}});
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(SpoolError::io_errno(path, errno));
    return r;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int code = errno;
      ::close(fd);
      fail(SpoolError::io_errno(path, code));
      return r;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Tested ahead of parsing so that bad bytes are reported as a read problem of this file and not
  // as a JSON error.
  if (!unicode::is_valid_utf8(text)) {
    fail(SpoolError::io(path, "stream did not contain valid UTF-8"));
    return r;
  }
  auto m = decode_manifest(text);
  if (!m) {
    fail(SpoolError::manifest(fmt::format("{}: {}", shown(path), m.error())));
    return r;
  }
  // Reached only if the JSON has the current shape; a version with different required keys already
  // fails in decoding. Either way the manifest is left out.
  if (m->version != kSpoolVersion) {
    fail(SpoolError::manifest(
        fmt::format("{} carries manifest version {}, this build writes {}", shown(path), m->version, kSpoolVersion)));
    return r;
  }
  r.manifest_ = std::move(*m);
  return r;
}

Result<uint64_t, SpoolError> SpoolReader::samples(SpoolTrack track) const {
  auto path = folder_ / pcm_file_name(track);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err(SpoolError::io_errno(path, errno));
  // Integer division drops half a sample at the end: 21 bytes are 10 samples.
  return static_cast<uint64_t>(st.st_size) / 2;
}

Result<std::vector<float>, SpoolError> SpoolReader::read_range(SpoolTrack track, uint64_t start, uint64_t end) const {
  auto path = folder_ / pcm_file_name(track);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(SpoolError::io_errno(path, errno));
  // Closes the descriptor on each return below. The error values are built before it runs, so
  // close cannot disturb the errno they report.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(SpoolError::io_errno(path, errno));
  // The length is taken once. Samples a writer appends after this point are not part of this read.
  uint64_t n = static_cast<uint64_t>(st.st_size) / 2;
  // With 100 samples, [90, 200) becomes [90, 100) and gives 10. The comparison on the next line
  // keeps a reversed range from wrapping around to a huge unsigned count.
  uint64_t s = std::min(start, n), e = std::min(end, n);
  uint64_t count = e > s ? e - s : 0;
  std::vector<float> out(count, 0.0f);
  if (count == 0) return out;
  std::vector<uint8_t> buf(std::min<uint64_t>(kReadBuffer, count * 2));
  uint64_t offset = s * 2, done = 0;
  while (done < count * 2) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), count * 2 - done));
    // Reads at an absolute offset, so a short or interrupted read simply resumes at `done`.
    ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Err(SpoolError::io_errno(path, errno));
    // End of file before the range is full means the file shrank after its length was taken. This
    // is an error, so the zeros still in `out` never pass for audio.
    if (got == 0) return Err(SpoolError::io(path, "failed to fill whole buffer"));
    // Keeps `done` even, which the pairing and the index below rely on. If 4095 bytes arrive, 4094
    // are used and the next read starts at the dropped byte.
    if (got % 2 != 0 && done + static_cast<uint64_t>(got) < count * 2) {
      // Keep pairs whole: read the odd byte again with the next call.
      --got;
    }
    for (ssize_t i = 0; i + 1 < got; i += 2) {
      // Joins the bytes low first, whatever the host's order: FF 7F is 32767 and 00 80 is -32768.
      auto v = static_cast<int16_t>(static_cast<uint16_t>(buf[i]) | (static_cast<uint16_t>(buf[i + 1]) << 8));
      out[(done + static_cast<uint64_t>(i)) / 2] = from_pcm16(v);
    }
    done += static_cast<uint64_t>(got);
  }
  return out;
}

}  // namespace dravo::meeting
