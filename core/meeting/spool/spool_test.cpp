/*
 * Checks the spool from its first manifest to its finished file, working on real files in a
 * temporary folder per test. The early tests cover opening a spool and the conversion between
 * float and PCM16. The reader tests then put handmade bytes and manifests in place and read them
 * back. The writer tests mostly go through write_track, which feeds a real writer thread, closes
 * its input, waits for the report and reads the folder again, so that report, manifest and samples
 * can be compared with each other.
 */
#include "core/meeting/spool/spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/spool/spool_writer.h"

namespace dravo::meeting {
namespace {

using lmdb::testing::TempDir;
namespace fs = std::filesystem;

// A valid id of 26 upper-case characters, which also names the meeting's folder under the root.
const std::string kSpoolId = "01J9Z8Q6M4W2C3B5D7F9G1H3K5";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes can be read by the time
// this returns. The parent folder must already exist.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The mask drops the file type bits and keeps the permissions. If stat fails, the zeroed struct
// gives 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The whole text is compared, so a change in key order, spacing or default values fails here as
// well as a change in meaning.
TEST(Spool, OpenWritesTheFirstManifestByteForByte) {
  TempDir dir;
  auto spool = Spool::open(dir.path(), kSpoolId);
  ASSERT_TRUE(spool) << spool.error().to_string();
  EXPECT_EQ(slurp(dir.path() / kSpoolId / "manifest.json"),
            "{\"version\":1,\"meeting_id\":\"" + kSpoolId +
                "\",\"tracks\":[{\"track\":\"microphone\",\"pcm_file\":\"mic.pcm16\",\"samples\":0,\"host_ms\":0,"
                "\"gaps\":[],\"incomplete\":false,\"state\":\"recording\"},{\"track\":\"system\",\"pcm_file\":"
                "\"system.pcm16\",\"samples\":0,\"host_ms\":0,\"gaps\":[],\"incomplete\":false,\"state\":"
                "\"recording\"}]}");
  EXPECT_EQ(mode_of(dir.path() / kSpoolId), 0700u);
  EXPECT_EQ(mode_of(dir.path() / kSpoolId / "manifest.json"), 0600u);
  EXPECT_EQ(spool->manifest().tracks.size(), 2u);
  // Opening a spool writes just the manifest; a track's PCM file appears when SpoolWriter::spawn
  // creates it.
  EXPECT_FALSE(fs::exists(dir.path() / kSpoolId / "mic.pcm16"));
}

// The old manifest is not even JSON: its presence alone must cause the refusal, whatever it holds.
TEST(Spool, AnExistingManifestIsNeverOverwritten) {
  TempDir dir;
  fs::create_directories(dir.path() / kSpoolId);
  put(dir.path() / kSpoolId / "manifest.json", "old");
  put(dir.path() / kSpoolId / "mic.pcm16", "ab");
  auto spool = Spool::open(dir.path(), kSpoolId);
  ASSERT_FALSE(spool);
  EXPECT_EQ(spool.error().kind(), SpoolError::Kind::AlreadyExists);
  EXPECT_EQ(spool.error().to_string(), (dir.path() / kSpoolId).string() +
                                           " already holds a spool manifest; a meeting's audio is never overwritten");
  EXPECT_EQ(slurp(dir.path() / kSpoolId / "manifest.json"), "old");
  EXPECT_EQ(slurp(dir.path() / kSpoolId / "mic.pcm16"), "ab");
  // Still the two files put there above, so the refused open left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / kSpoolId), {}), 2);

  // A folder without a manifest is fine.
  const std::string other = "01J9Z8Q6M4W2C3B5D7F9G1H3K6";
  fs::create_directories(dir.path() / other);
  EXPECT_TRUE(Spool::open(dir.path(), other));
}

TEST(Spool, IdsThatAreNotUlidsAreRefusedBeforeAnyPathIsBuilt) {
  TempDir dir;
  fs::create_directories(dir.path() / "meetings");
  // In order: a climb to the parent, an empty id, the parent itself, a nested path, an id one
  // character short and a valid id in lower case.
  for (std::string id : {"../x", "", "..", "a/b", "01J9Z8Q6M4W2C3B5D7F9G1H3K", "01j9z8q6m4w2c3b5d7f9g1h3k5"}) {
    auto spool = Spool::open(dir.path() / "meetings", id);
    ASSERT_FALSE(spool) << id;
    EXPECT_EQ(spool.error().kind(), SpoolError::Kind::Io) << id;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "meetings"), {}), 0);
  // The id "../x" would have landed beside "meetings", not in it, so the parent is counted too.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(Spool, SampleConversionBothWays) {
  struct Case {
    float in;
    int16_t stored;
  };
  // The scale is 32768 with clamping: 0.5 gives 16384, while 1.0 would give 32768 and is held at
  // 32767. Halves round away from zero, so 0.5 / 32768 becomes 1 and its negative becomes -1. NaN
  // is stored as silence.
  const Case cases[] = {
      {1.0f, 32767},   {-1.0f, -32768},   {0.5f, 16384},       {std::nanf(""), 0}, {2.0f, 32767},
      {-7.0f, -32768}, {0.5f / 32768, 1}, {-0.5f / 32768, -1}, {1.49f / 32768, 1}, {0.0f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.stored) << c.in;
  EXPECT_EQ(from_pcm16(-32768), -1.0f);
  EXPECT_EQ(from_pcm16(32767), 32767.0f / 32768.0f);
  // Stored values survive the trip to float and back unchanged, because dividing by a power of two
  // is exact. Tests that compare floats for equality rely on this.
  for (int s : {-32768, -1, 0, 1, 12345, 32767}) EXPECT_EQ(to_pcm16(from_pcm16(static_cast<int16_t>(s))), s);
}

TEST(SpoolReader, RangesAreClampedToTheFile) {
  TempDir dir;
  // Samples 1, -32768, 32767 and a trailing odd byte.
  put(dir.path() / "mic.pcm16", std::string("\x01\x00\x00\x80\xff\x7f\x09", 7));
  // The folder has no manifest, and the reader must still serve the samples from the file alone.
  auto reader = SpoolReader::open(dir.path());
  struct Case {
    uint64_t start, end;
    std::vector<float> expected;
  };
  // A reversed range and one starting at the end of the file are empty results, not errors. The
  // largest possible end must be clamped before it becomes a byte offset, since doubling it would
  // overflow.
  const Case cases[] = {
      {10, 5, {}},     {0, std::numeric_limits<uint64_t>::max(), {1.0f / 32768, -1.0f, 32767.0f / 32768}},
      {1, 2, {-1.0f}}, {2, 100, {32767.0f / 32768}},
      {3, 9, {}},
  };
  for (const auto& c : cases) {
    auto got = reader.read_range(SpoolTrack::Microphone, c.start, c.end);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.start << ".." << c.end;
  }
  // Seven bytes make three whole samples; the odd byte, as a write cut short could leave, is not
  // counted.
  EXPECT_EQ(reader.samples(SpoolTrack::Microphone).value(), 3u);
  auto missing = reader.samples(SpoolTrack::System);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), SpoolError::Kind::Io);
  // Searching backwards from position 0 makes this a prefix test, so the system's own wording
  // after the path stays open.
  EXPECT_EQ(missing.error().to_string().rfind((dir.path() / "system.pcm16").string() + ": ", 0), 0u);
  EXPECT_FALSE(reader.read_range(SpoolTrack::System, 0, 1));
}

// The pattern repeats every 2000 samples, or 4000 bytes. No power of two is a multiple of that, so
// a block of such a size that was lost or read twice would shift the values and be noticed.
TEST(SpoolReader, ALongRangeReadsThroughTheBufferWhole) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 70000; ++i) {
    // Going through uint16_t gives the two's complement bits: -1000 becomes 0xFC18 and is stored
    // as the bytes 18 FC, low byte first.
    auto v = static_cast<uint16_t>(static_cast<int16_t>(i % 2000 - 1000));
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  }
  put(dir.path() / "system.pcm16", bytes);
  // The start of 5 keeps the read off any round boundary, and the end stops one sample before the
  // file does.
  auto got = SpoolReader::open(dir.path()).read_range(SpoolTrack::System, 5, 69999);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 69994u);
  for (size_t i = 0; i < got->size(); ++i)
    ASSERT_EQ((*got)[i], from_pcm16(static_cast<int16_t>((i + 5) % 2000 - 1000)));
}

TEST(SpoolReader, ManifestsThatCannotBeReadLeaveTheFilesAsTheAuthority) {
  const std::string track =
      R"({"track":"microphone","pcm_file":"mic.pcm16","samples":4,"host_ms":9,"gaps":[{"range":{"start":0,"end":2},"reason":"tap_drop"}],"incomplete":true,"state":{"failed":{"at_ms":9,"detail":"x"}}})";
  struct Case {
    std::string manifest;
    bool readable;
  };
  // Unknown keys and trailing white space are accepted. Refused are other versions, a missing
  // host_ms, a repeated key, an unknown track name, text after the closing brace and an empty
  // file.
  const Case cases[] = {
      {R"({"version":1,"meeting_id":"m","tracks":[)" + track + "]}", true},
      {R"({"version":1,"meeting_id":"m","extra":[1],"tracks":[{"track":"system","pcm_file":"system.pcm16","samples":0,"host_ms":0,"gaps":[],"incomplete":false,"state":"stopped","more":{}}]} )",
       true},
      {R"({"version":2,"meeting_id":"m","tracks":[]})", false},
      {R"({"version":0,"meeting_id":"m","tracks":[]})", false},
      {R"({"version":1,"meeting_id":"m","tracks":[{"track":"system","pcm_file":"system.pcm16","samples":0,"gaps":[],"incomplete":false,"state":"stopped"}]})",
       false},
      {R"({"version":1,"version":1,"meeting_id":"m","tracks":[]})", false},
      {R"({"version":1,"meeting_id":"m","tracks":[{"track":"speakers","pcm_file":"s","samples":0,"host_ms":0,"gaps":[],"incomplete":false,"state":"stopped"}]})",
       false},
      {R"({"version":1,"meeting_id":"m","tracks":[]} x)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    put(dir.path() / "manifest.json", c.manifest);
    put(dir.path() / "mic.pcm16", "abcd");
    log::ScopedCapture logs;
    auto reader = SpoolReader::open(dir.path());
    EXPECT_EQ(reader.manifest().has_value(), c.readable) << c.manifest;
    // The warning must appear exactly when the manifest is refused, so a readable one also has to
    // stay quiet.
    EXPECT_EQ(logs->contains_message("the spool manifest is unreadable; the PCM16 files are still the authority "
                                     "(their sample count is their length over two)"),
              !c.readable)
        << c.manifest;
    // Four bytes are two samples, although the first manifest claims 4: the count comes from the
    // file's length.
    EXPECT_EQ(reader.samples(SpoolTrack::Microphone).value(), 2u);
  }
  TempDir dir;
  put(dir.path() / "manifest.json", R"({"version":1,"meeting_id":"m","tracks":[)" + track + "]}");
  // Taking the manifest by value lets it outlive the temporary reader it came from.
  auto m = SpoolReader::open(dir.path()).manifest();
  ASSERT_TRUE(m);
  const auto* t = m->track(SpoolTrack::Microphone);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->gaps, (std::vector<SpoolGap>{{{0, 2}, SpoolGapReason::TapDrop}}));
  EXPECT_EQ(t->state, SpoolState::failed(9, "x"));
  // Encoding the decoded manifest gives the same text again, so nothing is lost or reordered on
  // the way through.
  EXPECT_EQ(encode_manifest(*m), R"({"version":1,"meeting_id":"m","tracks":[)" + track + "]}");
}

// Opening does not fail here. The absence shows as an empty manifest and one warning, and then as
// errors once samples are asked for.
TEST(SpoolReader, AMissingFolderGivesAReaderWithoutManifest) {
  TempDir dir;
  log::ScopedCapture logs;
  auto reader = SpoolReader::open(dir.path() / "gone");
  EXPECT_FALSE(reader.manifest());
  auto warn = logs->events_with(
      "the spool manifest is unreadable; the PCM16 files are still the authority (their sample count is their "
      "length over two)");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_NE(warn[0].field("error").find("manifest.json: No such file"), std::string::npos);
  EXPECT_FALSE(reader.samples(SpoolTrack::Microphone));
  EXPECT_FALSE(reader.read_range(SpoolTrack::Microphone, 0, 10));
}

// ---------------------------------------------------------------------------------
// The writer

StampedChunk chunk(uint64_t start, size_t n, float value = 0.25f, bool synthesized = false, uint64_t host = 0) {
  // A host of 0 means the time is derived from the position at 16 samples per millisecond: a start
  // of 3200 gives 1000 + 200 = 1200. An explicit time of 0 can therefore not be asked for.
  return {std::vector<float>(n, value), start, host ? host : 1000 + start / 16, synthesized};
}

// Three accounts of the same run: what the thread reported, what the manifest says and what the
// PCM file holds.
struct Written {
  SpoolReport report;
  SpoolManifest manifest;
  std::vector<float> samples;
};

// Everything is read into memory before returning, because the temporary folder goes away with
// this function.
Written write_track(const std::vector<SpoolInput>& inputs) {
  TempDir dir;
  auto spool = Spool::open(dir.path(), kSpoolId);
  EXPECT_TRUE(spool);
  auto [tx, rx] = rt::channel<SpoolInput>(kSpoolQueue);
  auto writer = SpoolWriter::spawn(*spool, SpoolTrack::Microphone, std::move(rx));
  EXPECT_TRUE(writer);
  // The result is ignored on purpose: after an out-of-order chunk the writer ends and drops its
  // receiver, so later sends may fail.
  for (const auto& in : inputs) (void)tx.send_blocking(in);
  { auto gone = std::move(tx); }
  // The block above has destroyed the one sender. While it lived the writer would keep waiting for
  // input, and this call would run into its time-out.
  auto report = SpoolWriter::finish(std::move(*writer), std::chrono::seconds(30));
  EXPECT_TRUE(report) << report.error().to_string();
  auto reader = SpoolReader::open(spool->folder());
  EXPECT_TRUE(reader.manifest());
  auto samples = reader.read_range(SpoolTrack::Microphone, 0, UINT64_MAX);
  EXPECT_EQ(mode_of(spool->folder() / "mic.pcm16"), 0600u);
  return {*report, reader.manifest().value_or(SpoolManifest{}), samples.value_or(std::vector<float>{})};
}

TEST(SpoolWriter, GapsZeroFillAndTheFinalState) {
  using R = SpoolGapReason;
  struct Case {
    const char* name;
    std::vector<SpoolInput> inputs;
    uint64_t samples;
    std::vector<SpoolGap> gaps;
    bool incomplete;
    SpoolState state;
    // The ranges where the file must hold zeros. A synthesized run is a gap without being one of
    // these, since its samples are written as they came.
    std::vector<Range> zero_ranges;
  };
  // Only dropped audio and errors make a track incomplete; pauses and synthesized audio do not. In
  // "pause after a drop", 160 samples are written when the pause 320 to 480 arrives, so 160 to 320
  // is a drop and the rest a pause. In "out of order", the last chunk would fit at sample 200 but
  // is not written, because the first error ends the writer.
  const Case cases[] = {
      {"hole",
       {chunk(0, 1600), chunk(3200, 1600)},
       4800,
       {{{1600, 3200}, R::TapDrop}},
       true,
       SpoolState::stopped(),
       {{1600, 3200}}},
      {"late first chunk", {chunk(800, 100)}, 900, {{{0, 800}, R::TapDrop}}, true, SpoolState::stopped(), {{0, 800}}},
      {"synthesized run",
       {chunk(0, 160, 0.5f, true), chunk(160, 160, 0.5f, true)},
       320,
       {{{0, 320}, R::Synthesized}},
       false,
       SpoolState::stopped(),
       {}},
      {"two separate drops",
       {chunk(0, 10), chunk(20, 10), chunk(40, 10)},
       50,
       {{{10, 20}, R::TapDrop}, {{30, 40}, R::TapDrop}},
       true,
       SpoolState::stopped(),
       {{10, 20}, {30, 40}}},
      {"pause",
       {chunk(0, 160), SpoolPaused{{160, 480}}, chunk(480, 160)},
       640,
       {{{160, 480}, R::Paused}},
       false,
       SpoolState::stopped(),
       {{160, 480}}},
      {"pause after a drop",
       {chunk(0, 160), SpoolPaused{{320, 480}}, chunk(480, 160)},
       640,
       {{{160, 320}, R::TapDrop}, {{320, 480}, R::Paused}},
       true,
       SpoolState::stopped(),
       {{160, 480}}},
      {"pause already written",
       {chunk(0, 160), SpoolPaused{{0, 100}}, chunk(160, 10)},
       170,
       {},
       false,
       SpoolState::stopped(),
       {}},
      {"out of order",
       {chunk(0, 200), chunk(100, 50), chunk(200, 50)},
       200,
       {},
       true,
       SpoolState::failed(1000, "a chunk starts at sample 100 after 200 samples were written"),
       {}},
      {"nothing", {}, 0, {}, false, SpoolState::stopped(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture logs;
    auto w = write_track(c.inputs);
    EXPECT_EQ(w.samples.size(), c.samples);
    EXPECT_EQ(w.report.samples, c.samples);
    EXPECT_EQ(w.report.gaps, c.gaps);
    EXPECT_EQ(w.report.incomplete, c.incomplete);
    const auto* entry = w.manifest.track(SpoolTrack::Microphone);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->samples, c.samples);
    EXPECT_EQ(entry->gaps, c.gaps);
    EXPECT_EQ(entry->incomplete, c.incomplete);
    EXPECT_EQ(entry->state, c.state);
    // No writer ran for the other track, so its entry must be just as the first manifest left it.
    EXPECT_EQ(w.manifest.track(SpoolTrack::System)->state, SpoolState::recording());
    for (size_t i = 0; i < w.samples.size(); ++i) {
      bool zero = false;
      for (auto r : c.zero_ranges) zero = zero || (i >= r.start && i < r.end);
      ASSERT_EQ(w.samples[i], zero ? 0.0f : (c.name == std::string("synthesized run") ? 0.5f : 0.25f)) << i;
    }
    if (c.state.kind == SpoolState::Kind::Failed) {
      ASSERT_TRUE(w.report.failure);
      EXPECT_EQ(w.report.failure->detail, c.state.detail);
      auto err = logs->events_with("spooling stopped; transcription continues and the track is marked incomplete");
      ASSERT_EQ(err.size(), 1u);
      // The log carries the track's short stem, in quotes, and not the manifest's name
      // "microphone".
      EXPECT_EQ(err[0].field("track"), "\"mic\"");
    } else {
      EXPECT_FALSE(w.report.failure);
    }
  }
}

TEST(SpoolWriter, SampleValuesAndHostTimeReachTheFile) {
  auto w = write_track({StampedChunk{{1.0f, -1.0f, 0.5f, std::nanf("")}, 0, 1700000000555, false}});
  EXPECT_EQ(w.samples, (std::vector<float>{32767.0f / 32768, -1.0f, 0.5f, 0.0f}));
  EXPECT_EQ(w.report.host_ms, 1700000000555u);
  EXPECT_EQ(w.manifest.track(SpoolTrack::Microphone)->host_ms, 1700000000555u);
}

// The big chunk is 200000 bytes, about three times the write buffer. Its pattern has a period of
// 601, which shares no factor with the 4096-sample pieces, so a lost or repeated piece would show.
// The three samples after it fit only if the position ended at exactly 100000.
TEST(SpoolWriter, ChunksLargerThanTheBufferAreWrittenWhole) {
  std::vector<float> big(100000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(static_cast<int>(i % 601) - 300) / 32768.0f;
  auto w = write_track({StampedChunk{big, 0, 5, false}, chunk(100000, 3)});
  ASSERT_EQ(w.samples.size(), 100003u);
  for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(w.samples[i], big[i]) << i;
}

TEST(SpoolWriter, FinishWithoutTimeTimesOutAndHandsBackTheRunningThread) {
  TempDir dir;
  auto spool = Spool::open(dir.path(), kSpoolId);
  ASSERT_TRUE(spool);
  auto [tx, rx] = rt::channel<SpoolInput>(kSpoolQueue);
  auto writer = SpoolWriter::spawn(*spool, SpoolTrack::System, std::move(rx));
  ASSERT_TRUE(writer);
  log::ScopedCapture logs;
  // The sender is still open, so the writer cannot have finished, and a wait of zero times out
  // however fast the machine is.
  auto r = SpoolWriter::finish(std::move(*writer), std::chrono::nanoseconds(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SpoolError::Kind::StopTimeout);
  EXPECT_EQ(r.error().to_string(), "the spool writer did not stop within 0 ms");
  auto e = logs->events_with(
      "the spool writer did not stop in time; the session's stop sequence continues without it (it may hold the "
      "file open until the disk unblocks)");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("waited_ms"), "0");
  EXPECT_EQ(e[0].field("track"), "\"system\"");

  // The writer runs on; once its input closes, joining the handed-back thread leaves
  // the file and the manifest final.
  auto thread = r.error().take_writer();
  ASSERT_TRUE(thread.valid());
  // The send succeeds only because the time-out left the thread and its receiver running.
  ASSERT_TRUE(tx.send_blocking(chunk(0, 160)));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(thread.join());
  auto reader = SpoolReader::open(spool->folder());
  ASSERT_TRUE(reader.manifest());
  const auto* entry = reader.manifest()->track(SpoolTrack::System);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->state, SpoolState::stopped());
  EXPECT_EQ(entry->samples, 160u);
  auto samples = reader.samples(SpoolTrack::System);
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, 160u);
}

// A folder at the file's path makes the open fail even for a user whom file permissions would not
// stop.
TEST(SpoolWriter, APcmFileThatCannotBeCreatedFailsSpawn) {
  TempDir dir;
  auto spool = Spool::open(dir.path(), kSpoolId);
  ASSERT_TRUE(spool);
  fs::create_directory(spool->folder() / "mic.pcm16");  // a folder where the file should be
  auto [tx, rx] = rt::channel<SpoolInput>(kSpoolQueue);
  auto writer = SpoolWriter::spawn(*spool, SpoolTrack::Microphone, std::move(rx));
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().kind(), SpoolError::Kind::Io);
  EXPECT_EQ(writer.error().to_string().rfind((spool->folder() / "mic.pcm16").string() + ": ", 0), 0u);
  // The failed spawn dropped the receiver it was given, so a sender learns at once that nobody
  // will read.
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace dravo::meeting
