/*
 * Checks the trace files by writing through real handles and reading the text back, comparing
 * whole lines where key order matters. Reading works while a handle is still open because each
 * line has been handed to the system before the write method returns. Fixed clocks make the time
 * fields predictable, and a log capture lets the failure tests count warnings. The last test runs
 * two threads on one handle and checks that every line arrives whole.
 */
#include "core/meeting_records/trace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"

namespace dravo::meeting {
namespace {

using lmdb::testing::TempDir;

// A file that cannot be opened gives an empty list, so the size checks fail instead of the helper.
// The newline that ends the last line adds no empty entry.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The value is captured by copy, so the clock stays valid after this function returns.
TraceClock fixed_clock(uint64_t ms) {
  return [ms] { return ms; };
}

TEST(TraceFile, SequenceNumbersStartAtOnePerFileAndLinesAppend) {
  TempDir dir;
  { std::ofstream(dir.path() / "asr-trace.jsonl") << "{\"earlier\":1}\n"; }
  // The file already holds a line here, which must survive as the first one; opening with
  // truncation would lose it.
  auto asr = TraceFile::create(dir.path(), kAsrTraceFile, fixed_clock(7));
  auto speaker = TraceFile::create(dir.path(), kSpeakerTraceFile, fixed_clock(7));
  ASSERT_TRUE(asr && speaker);
  EXPECT_EQ(asr->next_seq(), 1u);
  EXPECT_EQ(asr->next_seq(), 2u);
  // Still 1 after the other file has reached 2: the counter belongs to the writer, not to the
  // process.
  EXPECT_EQ(speaker->next_seq(), 1u);

  // The numbers 3 and 4 are given by hand and written as they are; the write methods do not draw
  // from next_seq themselves. The empty last value is an absent first partial and must appear as
  // null.
  asr->write_utterance_close({3, SpoolTrack::System, 100, 9060, 1700000000123, 5, CloseReason::SilenceTimeout, {}});
  asr->write_utterance_close({4, SpoolTrack::Microphone, 0, 10, 12, 0, CloseReason::StreamBreak, 42});
  // 7 is the fixed clock's time, expected both as the return value and as origin_at_ms in the
  // line.
  EXPECT_EQ(asr->write_track_origin(SpoolTrack::Microphone, 32000), 7u);

  auto lines = lines_of(dir.path() / "asr-trace.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "{\"earlier\":1}");
  EXPECT_EQ(lines[1],
            "{\"seq\":3,\"track\":\"system\",\"start_sample\":100,\"end_sample\":9060,"
            "\"closed_at_ms\":1700000000123,\"chars\":5,\"close_reason\":\"silence_timeout\","
            "\"first_partial_ms\":null}");
  EXPECT_EQ(lines[2],
            "{\"seq\":4,\"track\":\"mic\",\"start_sample\":0,\"end_sample\":10,\"closed_at_ms\":12,"
            "\"chars\":0,\"close_reason\":\"stream_break\",\"first_partial_ms\":42}");
  EXPECT_EQ(lines[3], "{\"track\":\"mic\",\"origin_sample\":32000,\"origin_at_ms\":7}");

  struct stat st {};
  // Looks at the speaker file because create made that one; the other existed before and kept the
  // mode it had.
  ASSERT_EQ(::stat((dir.path() / "speaker-trace.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TraceFile, BatchFilterWritesTheFirstHundredThenOnlyBusyOrBackedUpBatches) {
  TempDir dir;
  auto file = TraceFile::create(dir.path(), kAsrTraceFile, fixed_clock(0));
  ASSERT_TRUE(file);
  AsrBatchFilter filter;
  auto offer = [&](uint64_t backlog, uint64_t engine) {
    TraceFile::write_asr_batch(file, filter, {SpoolTrack::Microphone, 160, backlog, engine, 0, 0, 9});
  };
  // Idle offers 1 to 100 are all written, so the cases below start at offer 101, where only
  // backlog or engine time makes a batch due.
  for (int i = 0; i < 100; ++i) offer(0, 0);
  EXPECT_EQ(lines_of(file->path()).size(), 100u);

  struct Case {
    uint64_t backlog, engine;
    std::optional<uint32_t> skipped;  // none: not written
  };
  // 31999 is one sample short of due, and with the two idle offers after it makes three left out,
  // which the 32000 case reports. Engine time alone makes the next due, with 0 left out. One more
  // idle offer is then reported as 1 by the 40000 case.
  const Case cases[] = {
      {31999, 0, {}}, {0, 0, {}}, {0, 0, {}}, {32000, 0, 3}, {0, 5, 0}, {0, 0, {}}, {40000, 0, 1},
  };
  size_t expected = 100;
  for (const auto& c : cases) {
    offer(c.backlog, c.engine);
    auto lines = lines_of(file->path());
    if (!c.skipped) {
      EXPECT_EQ(lines.size(), expected) << c.backlog;
      continue;
    }
    // Raised before comparing, so each written case must add exactly one line.
    ASSERT_EQ(lines.size(), ++expected) << c.backlog;
    // The comma and closing brace around the field pin the whole number, so an expected 1 cannot
    // match 10.
    EXPECT_NE(lines.back().find(",\"skipped\":" + std::to_string(*c.skipped) + "}"), std::string::npos) << lines.back();
  }

  // Without a file the filter still counts.
  std::optional<TraceFile> none;
  // Starts beyond the first hundred, so this idle offer is left out and counted although there is
  // no file.
  AsrBatchFilter quiet{200, 0};
  TraceFile::write_asr_batch(none, quiet, {SpoolTrack::System, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(quiet.skipped, 1u);
}

TEST(TraceFile, BatchLineFieldsAndModelTimeFloor) {
  TempDir dir;
  auto file = TraceFile::create(dir.path(), kAsrTraceFile, fixed_clock(0));
  ASSERT_TRUE(file);
  AsrBatchFilter filter;
  // Engine time 3 is below lock wait 5, so model_ms must be 0 and not a wrapped huge number; the
  // next line's 9 and 5 give 4. Both are written despite the small backlog, being among the first
  // hundred offers.
  TraceFile::write_asr_batch(file, filter, {SpoolTrack::System, 1600, 9000, 3, 5, 2, 77});
  TraceFile::write_asr_batch(file, filter, {SpoolTrack::System, 1600, 9000, 9, 5, 0, 78});
  auto lines = lines_of(file->path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "{\"track\":\"system\",\"batch_samples\":1600,\"engine_ms\":3,\"lock_wait_ms\":5,\"model_ms\":0,"
            "\"paired_grains\":2,\"backlog_samples\":9000,\"at_ms\":77,\"skipped\":0}");
  EXPECT_NE(lines[1].find("\"model_ms\":4"), std::string::npos);
}

TEST(TraceFile, SpeakerRunLineKeysInOrder) {
  TempDir dir;
  auto file = TraceFile::create(dir.path(), kSpeakerTraceFile, fixed_clock(0));
  ASSERT_TRUE(file);
  SpeakerRunLine run;
  run.seq = 1;
  run.track = SpoolTrack::System;
  run.start_sample = 16000;
  run.end_sample = 48000;
  run.clean_ms = 1900;
  run.join_chosen = 2;
  run.join_score = 0.75;
  run.join_threshold = 0.5;
  // These scores are exact in binary, so their decimal text is short and can be compared
  // literally.
  run.join_per_track = {{0, 0.25}, {2, 0.75}};
  run.shown = 2;
  run.resolver_decision = "unknown";
  // JSON has no NaN, so it must come out as null, just like the absent person and score.
  run.resolver_runner_up = std::numeric_limits<double>::quiet_NaN();
  run.phase = "live";
  run.wall_ms = 3000;
  file->write_speaker_run(run);
  auto lines = lines_of(file->path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "{\"seq\":1,\"track\":\"system\",\"start_sample\":16000,\"end_sample\":48000,\"clean_ms\":1900,"
            "\"join\":{\"chosen\":2,\"score\":0.75,\"threshold\":0.5,\"per_track\":[{\"local\":0,\"score\":0.25},"
            "{\"local\":2,\"score\":0.75}]},\"shown\":2,\"resolver\":{\"decision\":\"unknown\",\"person\":null,"
            "\"score\":null,\"runner_up\":null},\"phase\":\"live\",\"wall_ms\":3000}");
}

TEST(TraceFile, AFailedWriteStopsTheFileForEveryWriterAndWarnsOnce) {
  log::ScopedCapture logs;
  // Every write to /dev/full fails with "No space left on device".
  auto file = TraceFile::create("/dev", "full", fixed_clock(0));
  ASSERT_TRUE(file);
  // A copy shares the writer, so the failure met through the first handle must show here too.
  TraceFile other = *file;
  // Opening the device succeeds; the error comes only with this first write, which stops the file.
  file->write_track_origin(SpoolTrack::Microphone, 0);
  EXPECT_FALSE(other.live());
  // This line and the next meet a stopped file and return before writing, which keeps the count at
  // one warning.
  other.write_utterance_close({1, SpoolTrack::System, 0, 0, 0, 0, CloseReason::Stop, {}});
  file->write_track_origin(SpoolTrack::System, 0);
  auto warnings = logs->events_with("the meeting's local trace stopped; the meeting continues without it");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("file"), "\"/dev/full\"");
  // 28 is ENOSPC on Linux.
  EXPECT_NE(warnings[0].field("reason").find("os error 28"), std::string::npos);
}

TEST(TraceFile, AFileThatCannotBeOpenedIsAbsent) {
  log::ScopedCapture logs;
  TempDir dir;
  // O_CREAT makes the file but not its parent folder, so the open fails.
  auto file = TraceFile::create(dir.path() / "missing", kAsrTraceFile, fixed_clock(0));
  EXPECT_FALSE(file);
  auto warnings = logs->events_with("the meeting's local trace could not be created; the meeting continues without it");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("file"), "\"asr-trace.jsonl\"");
}

TEST(TraceFile, TwoWritersNeverInterleaveLines) {
  TempDir dir;
  auto file = TraceFile::create(dir.path(), kAsrTraceFile, fixed_clock(0));
  ASSERT_TRUE(file);
  // Numbers may reach the file out of order, as another thread can write between next_seq and the
  // write, so the checks below look for a complete set and not a rising sequence.
  auto write_many = [&](SpoolTrack track) {
    for (int i = 0; i < 500; ++i)
      file->write_utterance_close({file->next_seq(), track, 0, 1, 2, 3, CloseReason::Pause, {}});
  };
  std::thread a(write_many, SpoolTrack::Microphone);
  std::thread b(write_many, SpoolTrack::System);
  a.join();
  b.join();
  auto lines = lines_of(file->path());
  ASSERT_EQ(lines.size(), 1000u);
  // One slot more than the lines, so numbers 1 to 1000 index directly and slot 0 stays unused.
  std::vector<bool> seen(1001, false);
  for (const auto& l : lines) {
    ASSERT_EQ(l.rfind("{\"seq\":", 0), 0u) << l;
    ASSERT_EQ(l.back(), '}') << l;
    // The opening text up to the number is 7 characters long, and the conversion stops at the
    // comma after the digits.
    uint64_t seq = std::stoull(l.substr(7));
    ASSERT_LE(seq, 1000u);
    // A thousand lines with no repeated number and none above 1000 leave no room for a lost one.
    EXPECT_FALSE(seen[seq]);
    seen[seq] = true;
  }
}

}  // namespace
}  // namespace dravo::meeting
