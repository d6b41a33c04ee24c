/*
 * Pins down how the transcript code rounds, clamps, orders and labels, mostly through tables of
 * inputs with their expected results. Utterances and revisions come from helpers in the test
 * support header, and the checks then run on plain in-memory values. Edge cases sit beside
 * ordinary ones: empty text, reversed ranges, numbers at the limits of u32 and u64, and clocks
 * that step back. The label test changes the process-wide owner name and clears it again before it
 * ends.
 */
#include "core/meeting_records/timeline.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

using testing::utterance;
constexpr auto kTimelineMic = SpoolTrack::Microphone;
constexpr auto kTimelineSys = SpoolTrack::System;

// The accepted forms show that only the last colon splits and that a leading plus is allowed. The
// refused ones cover a missing part, a minus sign, a space, a trailing letter and a number one
// past the u64 maximum.
TEST(UtteranceIdText, ParsesTheLastColonAndADecimalU64) {
  struct Case {
    const char* text;
    std::optional<UtteranceId> id;
  };
  const Case cases[] = {
      {"m:12", UtteranceId{"m", 12}},
      {"a:b:3", UtteranceId{"a:b", 3}},
      {"m:+5", UtteranceId{"m", 5}},
      {"m:18446744073709551615", UtteranceId{"m", 18446744073709551615ull}},
      {":12", std::nullopt},
      {"m:", std::nullopt},
      {"m:-5", std::nullopt},
      {"m:+", std::nullopt},
      {"m:18446744073709551616", std::nullopt},
      {"m:1x", std::nullopt},
      {"m: 1", std::nullopt},
      {"m12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UtteranceId::parse(c.text), c.id) << c.text;
  // Writing an id back keeps the inner colon. A parsed "m:+5" would come back as "m:5", because
  // the plus is not stored.
  EXPECT_EQ((UtteranceId{"a:b", 3}.to_string()), "a:b:3");
}

TEST(UtteranceMapping, BytesToSamplesAndRawBytes) {
  Utterance u = utterance("m", 1, kTimelineMic, {0, 500}, "h\xc3\xa9llo");  // héllo: 5 characters, 6 bytes
  struct Case {
    size_t byte;
    uint64_t sample;
  };
  // Byte 2 lies inside "é": it maps like byte 1, ceil(500 / 5) = 100.
  for (const Case& c : {Case{0, 0}, Case{1, 100}, Case{2, 100}, Case{3, 200}, Case{6, 500}, Case{100, 500}})
    EXPECT_EQ(u.sample_for_byte(c.byte), c.sample) << c.byte;

  // With no characters to share out the span, the result is the start of the samples.
  Utterance empty = utterance("m", 1, kTimelineMic, {40, 90}, "");
  EXPECT_EQ(empty.sample_for_byte(0), 40u);
  // A range whose end lies before its start counts as having no length, so every byte maps to the
  // start instead of to a wrapped value.
  Utterance backwards = utterance("m", 1, kTimelineMic, {90, 40}, "abc");
  for (size_t b : {0, 1, 3}) EXPECT_EQ(backwards.sample_for_byte(b), 90u) << b;
  // The product needs 128 bits.
  Utterance long_span = utterance("m", 1, kTimelineMic, {0, uint64_t{1} << 63}, "abc");
  EXPECT_EQ(long_span.sample_for_byte(1), ((uint64_t{1} << 63) + 2) / 3);

  Utterance raw = utterance("m", 1, kTimelineMic, {0, 100}, "hello world");
  // The raw text has fewer characters than the shown text but the same 11 bytes, so a mapping by
  // bytes instead of characters would give different answers.
  raw.raw_text = "h\xc3\xa9llo wrld";  // 10 characters
  struct RawCase {
    size_t byte;
    size_t raw;
  };
  // k = 6 of 11 characters: floor(6 × 10 / 11) = 5, the 5th character starts at byte 6.
  for (const RawCase& c : {RawCase{0, 0}, RawCase{6, 6}, RawCase{11, 11}, RawCase{50, 11}})
    EXPECT_EQ(raw.raw_byte_for_byte(c.byte), c.raw) << c.byte;
}

TEST(TrackAnchorsMapping, InterpolatesAndExtendsWithoutRunningBackwards) {
  // On the rising track, sample 24000 is halfway between the anchors and gives 1000 + 2000 / 2 =
  // 2000.
  const TrackAnchors rising{{{16000, 1000}, {32000, 3000}}};
  // Here the host clock drops from 5000 to 4000. Samples between the anchors stay at 5000, and the
  // lower value appears only at the second anchor itself.
  const TrackAnchors falling{{{16000, 5000}, {32000, 4000}}};
  struct Case {
    const TrackAnchors* anchors;
    uint64_t sample;
    uint64_t host_ms;
  };
  const Case cases[] = {
      {&rising, 0, 0},         {&rising, 8000, 500},    {&rising, 16000, 1000},
      {&rising, 24000, 2000},  {&rising, 32000, 3000},  {&rising, 48000, 4000},
      {&falling, 20000, 5000}, {&falling, 31999, 5000}, {&falling, 32000, 4000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.anchors->anchor(c.sample), c.host_ms) << c.sample;
  // Before the first anchor the time stops at 0.
  EXPECT_EQ((TrackAnchors{{{160000, 1000}}}.anchor(0)), 0u);
  // Without anchors there is no time at all, which callers must tell apart from time 0.
  EXPECT_EQ(TrackAnchors{}.anchor(5), std::nullopt);
  // Past the last anchor the time saturates instead of wrapping.
  EXPECT_EQ((TrackAnchors{{{0, UINT64_MAX - 1}}}.anchor(UINT64_MAX)), UINT64_MAX);
}

TEST(PausedHostTimeShift, LeavesOutThePausesBeforeATimeCountingOverlapsOnce) {
  // Builds a gap from its kind, host start and length in samples. The sample range starts at 1000
  // to show that only its length matters, not its position.
  auto gap = [](GapKind kind, uint64_t at, uint64_t samples) {
    return GapEvent{kTimelineMic, kind, {1'000, 1'000 + samples}, false, {}, at};
  };
  // Pauses at 10 s (2 s long) and, on both tracks, 20 s (1 s, the second 300 ms later
  // and 1 s long); a silent gap and an empty pause count for nothing.
  const PausedHostTime paused({gap(GapKind::Paused, 20'300, 16'000), gap(GapKind::Paused, 10'000, 32'000),
                               gap(GapKind::Paused, 20'000, 16'000), gap(GapKind::Silent, 5'000, 160'000),
                               gap(GapKind::Paused, 30'000, 0)});
  // At 20,500 the first pause counts in full and the second for 500 ms, giving 2,500. The two
  // overlapping pauses merge into 20,000 to 21,300, so later times lose 2,000 + 1,300 = 3,300.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 0},          {10'000, 0},     {11'000, 1'000}, {12'000, 2'000},
                                                 {19'999, 2'000}, {20'500, 2'500}, {25'000, 3'300}};
  for (auto [host, before] : cases) {
    EXPECT_EQ(paused.before(host), before) << host;
    EXPECT_EQ(paused.shift(host), host - before) << host;
  }
  std::vector<Utterance> lines{utterance("m", 1, kTimelineMic, {0, 16'000}, "a", {}, 9'500),
                               utterance("m", 2, kTimelineMic, {0, 16'000}, "b", {}, 24'000)};
  paused.shift(lines);
  EXPECT_EQ(lines[0].host_ms, (Range{9'500, 10'000}));  // ran into the pause: it ends where the pause began
  // Both ends lie after the pauses, so 24,000 and 25,000 each move back by 3,300 and the line
  // keeps its length.
  EXPECT_EQ(lines[1].host_ms, (Range{20'700, 21'700}));
  EXPECT_TRUE(PausedHostTime().empty());
}

TEST(UtteranceIdAllocator, ResumesPastEveryUsedNumberAndNeverRepeats) {
  std::vector<Utterance> rows;
  for (uint64_t s = 1; s <= 7; ++s) rows.push_back(utterance("m", s, kTimelineMic, {s * 100, s * 100 + 50}, "x"));
  // The revision's own number, 9, is higher than that of the last row, 7, so allocation has to
  // continue at 10.
  std::vector<Revision> revs{testing::span(kTimelineMic, 9, {0, 1}, "mic")};
  EXPECT_EQ(UtteranceIds::resume_past("m", rows, revs).peek(), 10u);
  EXPECT_EQ(UtteranceIds::resume_past("m", {}, {}).peek(), 1u);

  rows.push_back(utterance("m", 41, kTimelineMic, {0, 1}, "x"));
  Revision named = testing::span(kTimelineMic, 3, {0, 1}, "mic");
  // The number 57 appears only in a revision's part, above both the row numbered 41 and the
  // revision numbered 3. Ignoring parts would hand it out a second time.
  named.parts = {{{"m", 57}, {0, 1}, {0, 1}}};
  EXPECT_EQ(UtteranceIds::resume_past("m", rows, {named}).peek(), 58u);

  // Copies share one counter: threads allocating on their own copies never meet.
  UtteranceIds ids("m", 1);
  // Sized before the threads start, so the references they capture stay valid and each thread
  // writes to a vector of its own.
  std::vector<std::vector<uint64_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& out : got)
    threads.emplace_back([copy = ids, &out] {
      for (int i = 0; i < 2000; ++i) out.push_back(copy.next().seq);
    });
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  // A set drops repeats, so 4 threads of 2000 allocations reach 8000 entries only if no number was
  // given out twice.
  for (const auto& out : got) all.insert(out.begin(), out.end());
  EXPECT_EQ(all.size(), 8000u);
  // The original allocator goes on from the shared counter, although the threads drew only from
  // copies of it.
  EXPECT_EQ(ids.next().seq, 8001u);
}

TEST(UtteranceSetOrder, SortsIndexesPushesAndCovers) {
  // Given out of order, with seq 4 twice: the later pair is the one indexed.
  Utterance dup_first = utterance("m", 4, kTimelineSys, {200, 300}, "c");
  // The two copies differ in revision alone, which lets the index check below tell which one was
  // kept.
  dup_first.revision = 1;
  Utterance dup_later = dup_first;
  dup_later.revision = 3;
  UtteranceSet set = UtteranceSet::from_parts(
      UtteranceIds("m", 10),
      {utterance("m", 2, kTimelineSys, {100, 200}, "b"), dup_first, utterance("m", 1, kTimelineSys, {0, 100}, "a"),
       utterance("m", 3, kTimelineMic, {50, 150}, "m"), dup_later},
      {});
  std::vector<uint64_t> order;
  for (const auto& u : set.utterances) order.push_back(u.id.seq);
  // The microphone utterance comes first although it starts later than seq 1, because track is
  // compared before sample start.
  EXPECT_EQ(order, (std::vector<uint64_t>{3, 1, 2, 4, 4}));
  EXPECT_EQ(set.index.at(4), 3u);

  struct Case {
    SpoolTrack track;
    Range r;
    std::vector<size_t> positions;
  };
  const Case cases[] = {
      {kTimelineSys, {100, 150}, {2}},  // a range starting at an utterance's end does not cover it
      {kTimelineSys, {99, 101}, {1, 2}}, {kTimelineSys, {0, 1000}, {1, 2, 3, 4}}, {kTimelineSys, {300, 400}, {}},
      {kTimelineMic, {149, 150}, {0}},   {kTimelineMic, {150, 151}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(set.covering(c.track, c.r), c.positions) << c.r.start << "-" << c.r.end;

  // A pushed utterance goes after those of its track that start where it starts;
  // an empty sample range is never covered.
  set.push(utterance("m", 20, kTimelineSys, {100, 100}, "e"));
  // Position 3 is just after seq 2, which also starts at 100, and before the pair that starts at
  // 200.
  EXPECT_EQ(set.utterances[3].id.seq, 20u);
  // The pushed utterance ends at 100, which is not after the range's start, so only seq 2 at
  // position 2 is covered.
  EXPECT_EQ(set.covering(kTimelineSys, {100, 101}), std::vector<size_t>{2});
  // The index still describes the set as loaded; an utterance added in memory must not look like a
  // stored row.
  EXPECT_FALSE(set.index.count(20));
}

TEST(TimelineOrder, HostStartThenMicrophoneThenSeq) {
  std::vector<Utterance> rows{
      utterance("m", 5, kTimelineSys, {0, 10}, "s5", {}, 100),
      utterance("m", 2, kTimelineSys, {0, 10}, "s2", {}, 100),
      utterance("m", 9, kTimelineMic, {0, 10}, "m9", {}, 100),
      utterance("m", 1, kTimelineMic, {0, 10}, "early", {}, 50),
  };
  std::vector<uint64_t> seqs;
  for (const auto& id : Timeline::order(rows)) seqs.push_back(id.seq);
  // Seq 1 leads by host time. The other three tie at 100, where the microphone's 9 goes ahead of
  // the system's 2 and 5 despite its higher number.
  EXPECT_EQ(seqs, (std::vector<uint64_t>{1, 9, 2, 5}));
  // The result points at the caller's own element, not at a copy.
  EXPECT_EQ(Timeline::ordered(rows).front(), &rows[3]);
  auto sys = system_utterances(rows);
  ASSERT_EQ(sys.size(), 2u);
  // Seq 5 stays ahead of seq 2 here, since this filter keeps the given order and does not sort.
  EXPECT_EQ(sys[0], &rows[0]);
  // The vector passed here is a temporary, so the returned pointers must not be used beyond this
  // expression.
  EXPECT_TRUE(system_utterances({rows[2]}).empty());
}

TEST(ExpandToWords, WidensToWholeWords) {
  struct Case {
    const char* text;
    Range in;
    Range out;
  };
  // In the first case bytes 8 to 9 lie inside "brave"; the nearest spaces are at 5 and 11, giving
  // 6 to 11. The last text is split into two literals because a hex escape would otherwise take
  // the following b as another digit.
  const Case cases[] = {
      {"hello brave world", {8, 9}, {6, 11}},
      {"hello brave world", {0, 3}, {0, 5}},
      {"hello brave world", {8, 100}, {6, 17}},
      {"hello   world", {5, 8}, {5, 5}},              // only spaces: empty at its start
      {"hello   world", {9, 2}, {2, 2}},              // start past end: clamped to it
      {"  hello world", {3, 4}, {0, 7}},              // only spaces before: from 0
      {"hello  ", {0, 2}, {0, 7}},                    // only spaces after: to the end
      {"h\xc3\xa9llo w\xc3\xb6rld", {2, 3}, {0, 6}},  // inside a two-byte letter
      {"a\xc2\xa0"
       "b c",
       {0, 1},
       {0, 1}},  // a no-break space is white space
  };
  for (const auto& c : cases) EXPECT_EQ(expand_to_words(c.text, c.in), c.out) << c.text << " " << c.in.start;
}

// The large numbers mark three limits. Above the u32 range an id still gets a numbered label but
// no track number; at the u64 maximum the number is not raised by one; past it the id does not
// parse and is shown as it is. The prefix is case-sensitive.
TEST(SpeakerIdLabels, NumbersPlaceholdersAndTheOwner) {
  struct Case {
    const char* id;
    const char* label;
    std::optional<uint32_t> track_number;
    bool unplaced;
  };
  const Case cases[] = {
      {"mic", "Me", std::nullopt, false},
      {"sys-0", "Speaker 1", 0u, false},
      {"sys-+2", "Speaker 3", 2u, false},
      {"sys-4294967294", "Speaker 4294967295", 4294967294u, false},
      {"sys-4294967295", "Unknown speaker", std::nullopt, true},
      {"sys-+4294967295", "Unknown speaker", std::nullopt, true},
      {"sys-4294967296", "Speaker 4294967297", std::nullopt, false},
      {"sys-18446744073709551615", "Speaker 18446744073709551615", std::nullopt, false},
      {"sys-18446744073709551616", "sys-18446744073709551616", std::nullopt, false},
      {"sys-", "sys-", std::nullopt, false},
      {"sys-+", "sys-+", std::nullopt, false},
      {"sys--1", "sys--1", std::nullopt, false},
      {"sys-x", "sys-x", std::nullopt, false},
      {"SYS-1", "SYS-1", std::nullopt, false},
      {"", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speaker_label(c.id), c.label) << c.id;
    EXPECT_EQ(track_of_speaker(c.id), c.track_number) << c.id;
    EXPECT_EQ(is_unplaced_speaker(c.id), c.unplaced) << c.id;
  }
  // The system line is attributed to "mic" on purpose: its label must still be "Them", because
  // labelled_lines looks at the track and not at the attribution.
  const std::vector<Utterance> lines{utterance("m", 1, kTimelineMic, {0, 1}, "hi"),
                                     utterance("m", 2, kTimelineSys, {0, 1}, "yo", Attribution::attributed("mic"))};
  EXPECT_EQ(labelled_lines({lines[0]}), "Me: hi\n");
  set_owner_name("Ana");
  EXPECT_EQ(speaker_label("mic"), "Ana");
  EXPECT_EQ(labelled_lines(lines), "Ana: hi\nThem: yo\n");
  // The name outlives this test, so it is cleared to let other tests in the same process see the
  // default again.
  set_owner_name(std::nullopt);
  EXPECT_EQ(owner_label(), "Me");
}

// The local id and the number in the speaker id differ: the system track's row has local id 1 but
// names "sys-0", since 0 is the microphone's row.
TEST(SpeakerRowForTrack, MicrophoneAndSystemRows) {
  const SpeakerAssignment mic = SpeakerAssignment::for_track("m", kTimelineMic);
  EXPECT_EQ(mic.local_id, 0u);
  EXPECT_EQ(mic.speaker, "mic");
  const SpeakerAssignment sys = SpeakerAssignment::for_track("m", kTimelineSys);
  EXPECT_EQ(sys.local_id, 1u);
  EXPECT_EQ(sys.speaker, "sys-0");
  for (const auto& row : {mic, sys}) {
    EXPECT_EQ(row.meeting_id, "m");
    EXPECT_EQ(row.retention, SpeakerRetention::PerSession);
    // A new row starts with none of its optional details set.
    EXPECT_FALSE(row.display_name || row.link || row.voiceprint);
  }
}

// The end is exclusive: 9000 reaches into the second slot and gives 2, while 17920 lies exactly on
// a boundary and adds no further slot. An empty range at 0 covers no slot.
TEST(SlotRange, FloorOfStartCeilingOfEnd) {
  EXPECT_EQ(slots_of({8000, 9000}), (Range{0, 2}));
  EXPECT_EQ(slots_of({8960, 17920}), (Range{1, 2}));
  EXPECT_EQ(slots_of({0, 0}), (Range{0, 0}));
}

}  // namespace
}  // namespace dravo::meeting
