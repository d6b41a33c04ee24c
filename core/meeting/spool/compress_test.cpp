/*
 * Runs the FLAC conversion and the at-rest reader on real files in throwaway folders and checks
 * the results down to single header bytes. Random PCM16 is written to disk and converted or
 * described; the returned reference is compared with the file and handed to AtRest to read samples
 * back. Many expected numbers rest on padding: the file's own count is rounded up to whole
 * 4096-sample blocks, while the reference keeps the true count. Failure paths use a FileLayer
 * subclass that breaks one chosen operation. Tests share no state, since each builds its own
 * folder.
 */
#include "core/meeting/spool/compress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "core/base/log_capture.h"

namespace dravo::meeting {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one scope and deletes it with its contents at the end, so the fixed
// names such as "mic.pcm16" cannot collide between tests or loop passes.
struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/dravo-compress-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(path); }
};

// Writes samples low byte first, the spool's byte order on any host. Going through uint16_t keeps
// the shift free of sign extension: -32768 becomes 00 80. With `odd_byte` the file ends in half a
// sample.
void write_pcm(const fs::path& p, const std::vector<int16_t>& samples, bool odd_byte = false) {
  std::ofstream out(p, std::ios::binary);
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    out.put(static_cast<char>(u & 0xFF)).put(static_cast<char>(u >> 8));
  }
  if (odd_byte) out.put('\x7f');
}

std::vector<uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Full-range noise hardly compresses, so the FLAC stays about as large as the PCM. The fixed seed
// makes a failing run repeatable.
std::vector<int16_t> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

// Formats the half-open byte range [from, to), so the bounds in the tests are header offsets and
// the end is excluded.
std::string hex(const std::vector<uint8_t>& b, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) s += fmt::format("{:02X}", b[i]) + (i + 1 < to ? " " : "");
  return s;
}

TEST(CompressTrack, FourThousandNinetySevenSamplesMakeTwoFramesAndReadBackExactly) {
  Folder dir;
  auto samples = noise(4097, 1);
  // Pins two samples whose float values are exact: the most negative one and half scale.
  samples[0] = -32768;
  samples[1] = 16384;
  const auto pcm = dir.path / "mic.pcm16", flac = dir.path / "mic.flac";
  write_pcm(pcm, samples);
  auto ref = compress_track(pcm, flac, SpoolTrack::Microphone);
  ASSERT_TRUE(ref) << ref.error().to_string();
  EXPECT_FALSE(fs::exists(pcm));
  const auto b = bytes_of(flac);
  // The last-block flag together with type 0 gives 80, and the block length 34 is hex 22: one
  // STREAMINFO and no further metadata.
  EXPECT_EQ(hex(b, 0, 8), "66 4C 61 43 80 00 00 22");
  // Minimum and maximum block size, both 4096. The second block holds one real sample and is still
  // full length because it is padded.
  EXPECT_EQ(hex(b, 8, 12), "10 00 10 00");
  // Packed bit fields: 16000 Hz in 20 bits (03E80), channels minus one in 3 bits (0), bits per
  // sample minus one in 5 bits (15), then 36 bits of total samples. That total is hex 2000, or
  // 8192: the padded length, not 4097.
  EXPECT_EQ(hex(b, 18, 26), "03 E8 00 F0 00 00 20 00");
  EXPECT_EQ(ref->samples, 4097u);
  EXPECT_EQ(ref->bytes, b.size());
  EXPECT_EQ(ref->file, "mic.flac");
  EXPECT_EQ(ref->format, AudioFileFormat::Flac);
  EXPECT_EQ(ref->sha256, *file_sha256(flac));
  EXPECT_EQ(verify_flac(flac, 8192), 8192u);  // two 4096-sample frames, MD5 checked
  struct stat st {};
  ASSERT_EQ(::stat(flac.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto at = AtRest::open(dir.path, *ref);
  ASSERT_TRUE(at) << at.error();
  // Asks for more than the track has. The result must stop at the reference's 4097 samples
  // although the file decodes to 8192.
  auto all = at->read(0, 10000);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4097u);
  EXPECT_EQ((*all)[0], -1.0f);
  EXPECT_EQ((*all)[1], 0.5f);
  // Exact float comparison is sound here: dividing a 16-bit integer by a power of two loses
  // nothing.
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ((*all)[i], samples[i] / 32768.0f) << i;
}

// The verification pass also hashes the file; its hash must cover every byte, whether
// the file is a header only or spans several of its 64 KiB reads.
TEST(CompressTrack, TheReferenceHashesTheWholeWrittenFile) {
  // The sizes give a header alone, one padded block, and 18 blocks (17 full ones hold 69,632
  // samples).
  for (size_t n : {size_t{0}, size_t{100}, size_t{70'000}}) {
    Folder dir;
    const auto pcm = dir.path / "mic.pcm16", flac = dir.path / "mic.flac";
    write_pcm(pcm, noise(n, 6));
    auto ref = compress_track(pcm, flac, SpoolTrack::Microphone);
    ASSERT_TRUE(ref) << n << ": " << ref.error().to_string();
    EXPECT_EQ(ref->bytes, fs::file_size(flac)) << n;
    EXPECT_EQ(ref->sha256, *file_sha256(flac)) << n;
    // Guards the test's own premise: 70,000 samples are 140,000 bytes of noise, so the file must
    // exceed two 64 KiB reads, or the multi-read path would go untested.
    if (n == 70'000) {
      EXPECT_GT(ref->bytes, 2u * 64 * 1024);
    }
  }
}

TEST(CompressTrack, EmptySpoolMakesAHeaderOnlyFile) {
  Folder dir;
  const auto pcm = dir.path / "system.pcm16", flac = dir.path / "system.flac";
  write_pcm(pcm, {});
  auto ref = compress_track(pcm, flac, SpoolTrack::System);
  ASSERT_TRUE(ref) << ref.error().to_string();
  const auto b = bytes_of(flac);
  ASSERT_EQ(b.size(), 42u);
  EXPECT_EQ(hex(b, 12, 18), "00 00 00 00 00 00");  // no frame: frame sizes 0
  // The MD5 of empty input, since no sample was ever hashed.
  EXPECT_EQ(hex(b, 26, 42), "D4 1D 8C D9 8F 00 B2 04 E9 80 09 98 EC F8 42 7E");
  EXPECT_EQ(check_flac_header(flac), 0u);
  EXPECT_EQ(ref->samples, 0u);
  auto at = AtRest::open(dir.path, *ref);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->read(0, 100)->size(), 0u);
}

TEST(CompressTrack, AnOddTrailingByteIsNeitherEncodedNorCounted) {
  Folder dir;
  const auto pcm = dir.path / "mic.pcm16", flac = dir.path / "mic.flac";
  // Ten samples plus the stray byte are 21 bytes. The count is 10, and the one padded block makes
  // the header say 4096.
  write_pcm(pcm, noise(10, 2), true);
  auto ref = compress_track(pcm, flac, SpoolTrack::Microphone);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->samples, 10u);
  EXPECT_EQ(check_flac_header(flac), 4096u);
}

// Breaks one write of the conversion; the rest goes to the real files.
struct BrokenFiles : FileLayer {
  enum class Fault { FlipFrameByte, FailPcmRemoval, FailHeaderWrite };
  Fault fault;
  explicit BrokenFiles(Fault f) : fault(f) {}
  int appends = 0;
  // The counter advances only for the FlipFrameByte fault, because the comparison before it
  // short-circuits. One instance therefore serves one conversion; a second would start past the
  // trigger.
  Status<int> append(int fd, const uint8_t* data, size_t n) override {
    // The first append reserves the header; the second is the first frame.
    if (fault == Fault::FlipFrameByte && ++appends == 2) {
      // Damages a copy, since the caller's buffer is const. The write itself succeeds with the
      // full length, so nothing but the verification pass can notice the flipped bit.
      std::vector<uint8_t> copy(data, data + n);
      copy[n / 2] ^= 0x40;
      return FileLayer::append(fd, copy.data(), n);
    }
    return FileLayer::append(fd, data, n);
  }
  Status<int> write_at(int fd, uint64_t off, const uint8_t* data, size_t n) override {
    if (fault == Fault::FailHeaderWrite) return Err(EIO);
    return FileLayer::write_at(fd, off, data, n);
  }
  Status<int> remove(const fs::path& p) override {
    // Refuses the PCM16 alone. The FLAC's removal still goes through, which the cleanup after the
    // failure depends on.
    if (fault == Fault::FailPcmRemoval && p.extension() == ".pcm16") return Err(EACCES);
    return FileLayer::remove(p);
  }
};

TEST(CompressTrack, EveryFailureKeepsAndReferencesThePcmAndRemovesTheFlac) {
  // The faults strike at different stages: the frame data, the finished header, and the deletion
  // of the PCM16 after a good verification. Even in that last case the FLAC must go, so that a
  // single form of the track remains.
  const std::pair<BrokenFiles::Fault, std::string> cases[] = {
      {BrokenFiles::Fault::FlipFrameByte, "the written FLAC does not verify"},
      {BrokenFiles::Fault::FailPcmRemoval, "mic.pcm16: Permission denied"},
      {BrokenFiles::Fault::FailHeaderWrite, "mic.flac: Input/output error"},
  };
  for (const auto& [fault, text] : cases) {
    Folder dir;
    const auto pcm = dir.path / "mic.pcm16", flac = dir.path / "mic.flac";
    const auto samples = noise(9000, 3);
    write_pcm(pcm, samples);
    const auto before = bytes_of(pcm);
    BrokenFiles files(fault);
    auto r = compress_track(pcm, flac, SpoolTrack::Microphone, &files);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().to_string().find(text), std::string::npos) << r.error().to_string();
    EXPECT_FALSE(fs::exists(flac)) << text;
    EXPECT_EQ(bytes_of(pcm), before) << text;
    ASSERT_TRUE(r.error().retained) << text;
    EXPECT_EQ(r.error().retained->format, AudioFileFormat::Pcm16);
    // The retained reference counts the spool's own 9000 samples, not the 12,288 that three padded
    // blocks would hold.
    EXPECT_EQ(r.error().retained->samples, 9000u);
    EXPECT_EQ(r.error().retained->file, "mic.pcm16");
    EXPECT_EQ(r.error().retained->sha256, *file_sha256(pcm));
    EXPECT_NE(r.error().log_text().find("; the PCM16 spool is kept as the at-rest audio"), std::string::npos);
  }
}

TEST(CompressSpool, KeptTracksStayPcmOthersConvertMissingOnesAreLeftOut) {
  Folder dir;
  write_pcm(dir.path / "mic.pcm16", noise(5000, 4));
  write_pcm(dir.path / "system.pcm16", noise(5000, 5));
  // Captures warnings over the three passes below. The check at the end shows that a kept track
  // and a missing one are ordinary outcomes and are not logged as failures.
  log::ScopedCapture logs(log::Level::Warn);
  auto refs = compress_spool(dir.path, std::nullopt, {SpoolTrack::Microphone});
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].format, AudioFileFormat::Pcm16);
  EXPECT_EQ(refs[0].track, SpoolTrack::Microphone);
  EXPECT_TRUE(fs::exists(dir.path / "mic.pcm16"));
  EXPECT_FALSE(fs::exists(dir.path / "mic.flac"));
  EXPECT_EQ(refs[1].format, AudioFileFormat::Flac);
  EXPECT_EQ(refs[1].samples, 5000u);
  EXPECT_FALSE(fs::exists(dir.path / "system.pcm16"));

  // Run again over what is left: the system FLAC is described with the manifest's count;
  // a track with neither file contributes nothing.
  fs::remove(dir.path / "mic.pcm16");
  // The PCM16 is gone by now, so its true length survives only in the manifest. With the 5000
  // given here the second pass must reproduce the first pass's reference in full.
  SpoolManifest m;
  m.tracks.push_back(SpoolTrackState{SpoolTrack::System, "system.pcm16", 5000, 0, {}, false, SpoolState::stopped()});
  auto again = compress_spool(dir.path, m, {});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], refs[1]);
  EXPECT_EQ(compress_spool(dir.path, std::nullopt, {})[0].samples, 8192u);  // no manifest: the header's count
  EXPECT_TRUE(logs->events().empty());
}

TEST(CheckFlacHeader, RefusesWhatIsNotOurHeader) {
  Folder dir;
  std::vector<uint8_t> good(42, 0);
  // The smallest header that passes: the marker, the last-block flag with type 0, and a length of
  // 34. Each case below spoils one byte of it.
  good[0] = 'f', good[1] = 'L', good[2] = 'a', good[3] = 'C', good[4] = 0x80, good[7] = 34;
  struct Case {
    size_t at;
    uint8_t value;
    std::string text;
  };
  const Case cases[] = {
      {0, 'F', "the written file does not start with FLAC's marker"},
      {4, 0x84, "the written file's first metadata block is not a 34-byte STREAMINFO (type 4, 34 bytes)"},
      {7, 40, "the written file's first metadata block is not a 34-byte STREAMINFO (type 0, 40 bytes)"},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    bytes[c.at] = c.value;
    const auto p = dir.path / "x.flac";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the check reads it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 42);
    auto r = check_flac_header(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  std::ofstream(dir.path / "short.flac") << "fLaC";
  // Four bytes cannot fill the 42-byte header, so this is a read failure and not a complaint about
  // the content.
  EXPECT_TRUE(std::holds_alternative<CompressFailure::Io>(check_flac_header(dir.path / "short.flac").error().kind));
}

TEST(AtRest, DescendingReadsEqualFreshOnesAndPcmReadsTheSame) {
  Folder dir;
  const auto samples = noise(20000, 6);
  write_pcm(dir.path / "system.pcm16", samples);
  auto pcm_ref = describe_pcm16(dir.path / "system.pcm16", SpoolTrack::System);
  ASSERT_TRUE(pcm_ref);
  auto pcm = AtRest::open(dir.path, *pcm_ref);
  ASSERT_TRUE(pcm);
  // The reference samples must be read now, because the conversion below deletes the PCM16.
  auto from_pcm = *pcm->read(0, 20000);

  auto ref = compress_track(dir.path / "system.pcm16", dir.path / "system.flac", SpoolTrack::System);
  ASSERT_TRUE(ref);
  auto at = AtRest::open(dir.path, *ref);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at->read(0, 20000), from_pcm);
  // The starts mostly descend, so the reused reader has to go backwards after decoding further on.
  // The last range straddles the boundary between the first two blocks.
  const std::pair<uint64_t, uint64_t> ranges[] = {{15000, 19000}, {9000, 13000}, {100, 5000}, {4095, 4097}};
  for (auto [s, e] : ranges) {
    auto fresh = AtRest::open(dir.path, *ref);
    auto want = fresh->read(s, e);
    EXPECT_EQ(at->read(s, e), want) << s;
    EXPECT_EQ(*want, std::vector<float>(from_pcm.begin() + s, from_pcm.begin() + e));
  }
  // 20,000 samples are padded to 20,480, so 480 decodable zeros lie past the end; the read must
  // stop after 10 samples.
  EXPECT_EQ(at->read(19990, 30000)->size(), 10u);  // the padding is never returned
}

TEST(AtRest, OpensOnlyTheTracksOwnFiles) {
  Folder dir;
  write_pcm(dir.path / "mic.pcm16", noise(100, 7));
  auto ref = compress_track(dir.path / "mic.pcm16", dir.path / "mic.flac", SpoolTrack::Microphone);
  ASSERT_TRUE(ref);
  // Only the file name changes; track and format stay as the conversion returned them. The list
  // covers paths out of the folder, the other track's file, the wrong form and an empty name.
  for (std::string file : {"../mic.flac", "/etc/passwd", "system.flac", "mic.pcm16", "sub/mic.flac", ""}) {
    auto bad = *ref;
    bad.file = file;
    EXPECT_FALSE(AtRest::open(dir.path, bad)) << file;
  }
  std::ofstream(dir.path / "system.flac") << "not a flac stream at all, just text";
  // The name, track and format all fit here, so the refusal has to come from the content, and
  // after the removal below from the file being absent.
  AudioTrackRef text{SpoolTrack::System, AudioFileFormat::Flac, "system.flac", 10, 10, ""};
  EXPECT_FALSE(AtRest::open(dir.path, text));
  fs::remove(dir.path / "system.flac");
  EXPECT_FALSE(AtRest::open(dir.path, text));
}

}  // namespace
}  // namespace dravo::meeting
