#include "core/meeting/echo/echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <string>

#include "core/capture/test_wav.h"

namespace dravo::meeting {
namespace {

using CaptureChunk = capture::StampedChunk;

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream f(std::string(DRAVO_CAPTURE_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stand-in pair: the canceller's output is the microphone 384 samples late.
CancellerLoader pass_through() {
  return [] {
    static const auto s1 = fixture("dtln_stage1_quarter.onnx");
    static const auto s2 = fixture("dtln_stage2_pass.onnx");
    return capture::DtlnAec::make_with_models(s1, s2);
  };
}

CaptureChunk chunk(uint64_t start, size_t n, float level, bool synthesized = false) {
  CaptureChunk c;
  c.samples.resize(n);
  for (size_t i = 0; i < n; ++i) c.samples[i] = level * std::sin(0.05f * static_cast<float>(start + i));
  c.start_sample = start;
  c.at_ms = (start + n) / 16;  // both tracks stamped alike: no offset between them
  c.synthesized = synthesized;
  return c;
}

struct Stage {
  MicEchoStage::Opened opened = MicEchoStage::open(pass_through());
  std::vector<CaptureChunk> sent, back;

  // One 160-sample microphone chunk at `start`, its reference sent first.
  void step(uint64_t start, float ref_level = 0.3f, bool synthesized = false) {
    opened.sender->send(chunk(start, 160, ref_level));
    sent.push_back(chunk(start, 160, 0.2f, synthesized));
    auto out = opened.stage->take(sent.back());
    back.insert(back.end(), out.begin(), out.end());
  }
  void flush() {
    auto out = opened.stage->flush();
    back.insert(back.end(), out.begin(), out.end());
  }
  // Every chunk came back once, in order, with its length and (within 1e-4) its samples.
  void expect_all_back() const {
    ASSERT_EQ(back.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(back[i].start_sample, sent[i].start_sample) << i;
      ASSERT_EQ(back[i].samples.size(), sent[i].samples.size()) << i;
      for (size_t k = 0; k < sent[i].samples.size(); ++k)
        ASSERT_NEAR(back[i].samples[k], sent[i].samples[k], 1e-4) << i << "/" << k;
    }
  }
};

TEST(MicEchoStage, PassThroughCancellerGivesEveryChunkBackOnceInOrder) {
  Stage s;
  for (uint64_t k = 0; k < 200; ++k) s.step(k * 160);
  EXPECT_LT(s.back.size(), s.sent.size());  // the canceller's delay holds some back
  s.flush();
  s.expect_all_back();
  auto t = s.opened.stage->summary(std::nullopt);
  EXPECT_EQ(t.bypass, std::nullopt);
  EXPECT_EQ(t.processed_ms, 200u * 160 / 16);
  EXPECT_EQ(t.unpaired_blocks, 0u);
  EXPECT_EQ(t.dry_ms, 0u);
  EXPECT_TRUE(s.opened.stage->processed(160 * 10));
}

TEST(MicEchoStage, TheSixtyThirdBlockWithoutActiveReferenceIsDry) {
  for (const auto& [blocks, dry_ms] : std::vector<std::pair<uint64_t, uint64_t>>{{62, 0}, {63, 8}}) {
    auto opened = MicEchoStage::open(pass_through());
    const uint64_t n = blocks * 128;
    opened.sender->send(chunk(0, n + 128, 0.0f));  // a real but silent reference
    auto mic = chunk(0, n, 0.2f);
    (void)opened.stage->take(mic);
    EXPECT_EQ(opened.stage->summary(std::nullopt).dry_ms, dry_ms) << blocks;
  }
}

TEST(MicEchoStage, ASynthesizedChunkFlushesPassesThroughAndCountsAReset) {
  Stage s;
  for (uint64_t k = 0; k < 20; ++k) s.step(k * 160);
  s.step(20 * 160, 0.3f, true);
  EXPECT_EQ(s.back.size(), s.sent.size());  // the flush handed everything back
  for (uint64_t k = 21; k < 40; ++k) s.step(k * 160);
  s.flush();
  s.expect_all_back();
  EXPECT_EQ(s.opened.stage->summary(std::nullopt).resets, 1u);
}

TEST(MicEchoStage, WithoutSystemAudioTheMicrophonePassesAndTheReasonIsNoReference) {
  auto opened = MicEchoStage::open(pass_through());
  std::vector<CaptureChunk> back;
  for (uint64_t k = 0; k < 5; ++k) {
    auto out = opened.stage->take(chunk(k * 160, 160, 0.2f));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].samples, chunk(k * 160, 160, 0.2f).samples);
  }
  opened.sender.reset();  // the channel closes
  EXPECT_EQ(opened.stage->take(chunk(800, 160, 0.2f)).size(), 1u);
  EXPECT_EQ(opened.stage->summary(std::nullopt).bypass, EchoBypass::NoReference);
}

TEST(MicEchoStage, SystemTrackLostMidRunLosesNoChunk) {
  Stage s;
  for (uint64_t k = 0; k < 30; ++k) s.step(k * 160);
  ASSERT_LT(s.back.size(), s.sent.size());
  s.opened.sender->source_lost();
  s.sent.push_back(chunk(30 * 160, 160, 0.2f));
  auto out = s.opened.stage->take(s.sent.back());
  s.back.insert(s.back.end(), out.begin(), out.end());
  s.flush();
  s.expect_all_back();
  EXPECT_EQ(s.opened.stage->summary(std::nullopt).bypass, EchoBypass::ReferenceLost);
}

TEST(MicEchoStage, ACancellerThatCannotLoadBypassesTheStage) {
  auto opened = MicEchoStage::open([]() -> Result<std::unique_ptr<capture::DtlnAec>, std::string> {
    return Err(std::string("failed to load DTLN-aec stage 1: missing"));
  });
  opened.sender->send(chunk(0, 160, 0.3f));
  auto out = opened.stage->take(chunk(0, 160, 0.2f));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].samples, chunk(0, 160, 0.2f).samples);
  EXPECT_EQ(opened.stage->summary(std::nullopt).bypass, EchoBypass::ModelUnavailable);
}

TEST(RemovalWindows, MedianOfHundredMillisecondWindows) {
  RemovalWindows w;
  EXPECT_EQ(w.median_db(), std::nullopt);
  w.add(1600, 100.0, 1.0);  // 20 dB removed: bucket of 40 dB on the shifted scale
  auto db = w.median_db();
  ASSERT_TRUE(db);
  EXPECT_NEAR(*db, 20.05f, 1e-3);
}

}  // namespace
}  // namespace dravo::meeting

namespace dravo::meeting {
namespace {

std::vector<float> recorded(const std::string& name) {
  return capture::testing::read_wav_i16(std::string(DRAVO_SHARED_DIR) + "/testdata/aec/" + name);
}

// The 160 samples of a recording from `at` on, stamped when their capture would end.
CaptureChunk recorded_chunk(const std::vector<float>& recording, size_t at) {
  CaptureChunk c;
  c.samples.assign(recording.begin() + at, recording.begin() + at + 160);
  c.start_sample = at;
  c.at_ms = (at + 160) / 16;
  return c;
}

// A recorded pair through the stage in 160-sample chunks with equal stamps.
EchoStageTrace run_recording(const std::string& stem) {
  const auto mic = recorded(stem + "_mic.wav"), lpb = recorded(stem + "_lpb.wav");
  auto opened = MicEchoStage::open(pass_through());
  const size_t n = std::min(mic.size(), lpb.size()) / 160 * 160;
  for (size_t at = 0; at < n; at += 160) {
    CaptureChunk r = recorded_chunk(lpb, at), m = recorded_chunk(mic, at);
    opened.sender->send(r);
    (void)opened.stage->take(std::move(m));
  }
  (void)opened.stage->flush();
  return opened.stage->summary(std::nullopt);
}

TEST(MicEchoStage, RecordedEchoesLockTheTrackerAtTheirDelay) {
  auto far = run_recording("9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk");
  ASSERT_TRUE(far.lag);
  EXPECT_EQ(far.lag->p50_ms, 35);
  EXPECT_GE(far.lag->min_ms, 34);
  EXPECT_LE(far.lag->max_ms, 36);
  EXPECT_EQ(far.index_jumps, 1u);
  auto both = run_recording("DMTgmZwtgUilp4omPK7-OQ_doubletalk");
  ASSERT_TRUE(both.lag);
  EXPECT_EQ(both.lag->p50_ms, 116);
  EXPECT_EQ(run_recording("DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk").lag, std::nullopt);
}

}  // namespace
}  // namespace dravo::meeting

namespace dravo::meeting {
namespace {

// The recorded far-end pair through the stage with the real canceller, the system track
// stalling for `stall` samples from `stall_at` on: a fill of silence, then the stalled
// audio in one burst stamped when the stall ended. `late` says whether the stalled audio
// came (the track continues `stall` samples ahead of its time) or was lost (the fill
// stands for it). With `dropped`, the capture ring dropped the stalled audio: the fill
// is counted, and the capture, held up, stamps its blocks from then on up to 430 ms
// after their time while it catches up over the next 1.3 s. With `both`, the sound server
// stalled both tracks: the microphone's audio comes late the same way, and its track
// thread takes each chunk 300 ms after the system track's. Gives the echo removed after
// the stall, in dB, and the trace.
struct Stall {
  size_t length = 0;
  bool late = false, dropped = false, both = false;
};
std::pair<double, EchoStageTrace> run_with_stall(Stall stall, size_t stall_at) {
  const auto mic = recorded("9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk_mic.wav");
  const auto lpb = recorded("9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk_lpb.wav");
  auto opened = MicEchoStage::open([] { return capture::DtlnAec::make(); });
  const size_t n = std::min(mic.size(), lpb.size()) / 160 * 160;
  std::vector<float> out;
  // One track's chunks as its capture delivers them, `at` by `at`.
  struct Track {
    std::vector<CaptureChunk> held;
    void deliver(CaptureChunk c, size_t at, size_t stall_at, const Stall& stall, std::vector<CaptureChunk>& to) {
      const bool stalled = stall.length > 0 && at >= stall_at && at < stall_at + stall.length;
      if (stall.length > 0 && at >= stall_at && stall.late) c.start_sample += stall.length;
      if (stalled) {
        if (stall.late) held.push_back(std::move(c));
        return;
      }
      if (stall.length > 0 && at == stall_at + stall.length) {
        CaptureChunk fill;
        fill.samples.assign(stall.length, 0.0f);
        fill.start_sample = stall_at;
        fill.at_ms = c.at_ms;
        fill.synthesized = true;
        fill.counted = stall.dropped;
        to.push_back(std::move(fill));
        for (auto& h : held) {
          h.at_ms = c.at_ms;
          to.push_back(std::move(h));
        }
        held.clear();
      }
      to.push_back(std::move(c));
    }
  } system, microphone;
  const Stall mic_stall = stall.both ? stall : Stall{};
  std::deque<std::pair<size_t, CaptureChunk>> mic_queue;  // with the step at which the stage takes it
  const size_t mic_behind = stall.both ? 4'800 : 0;
  for (size_t at = 0; at < n; at += 160) {
    CaptureChunk r = recorded_chunk(lpb, at), m = recorded_chunk(mic, at);
    if (stall.dropped && at >= stall_at)
      r.at_ms += static_cast<uint64_t>(std::max<int64_t>(0, 430 - int64_t(at - stall_at) / 48));
    std::vector<CaptureChunk> sent, taken;
    system.deliver(std::move(r), at, stall_at, stall, sent);
    for (auto& c : sent) opened.sender->send(c);
    microphone.deliver(std::move(m), at, stall_at, mic_stall, taken);
    for (auto& c : taken) mic_queue.emplace_back(at + mic_behind, std::move(c));
    while (!mic_queue.empty() && mic_queue.front().first <= at) {
      for (auto& c : opened.stage->take(std::move(mic_queue.front().second)))
        out.insert(out.end(), c.samples.begin(), c.samples.end());
      mic_queue.pop_front();
    }
  }
  for (auto& [step, chunk] : mic_queue)
    for (auto& c : opened.stage->take(std::move(chunk))) out.insert(out.end(), c.samples.begin(), c.samples.end());
  for (auto& c : opened.stage->flush()) out.insert(out.end(), c.samples.begin(), c.samples.end());
  // A microphone that stalled late runs `length` ahead of the recording after the stall.
  const size_t shift = mic_stall.late ? mic_stall.length : 0;
  double in_energy = 0, out_energy = 0;
  for (size_t i = stall_at + stall.length + 32'000; i < std::min(n, out.size()); ++i) {
    in_energy += double(mic[i - shift]) * mic[i - shift];
    out_energy += double(out[i]) * out[i];
  }
  return {10 * std::log10(in_energy / std::max(out_energy, 1e-12)), opened.stage->summary(std::nullopt)};
}

// A stalled system track whose audio came late runs ahead of its time by the stall; the
// lag search cannot reach a reference that far ahead, so without anchoring the tracks
// again the echo passed for the rest of the meeting. A stall whose audio was lost leaves
// the alignment as it was, and so do dropped buffers stamped late by a capture catching up
// (anchored by those stamps, the tracks lay 430 ms apart and nothing was removed), and a
// stall of both tracks whose microphone thread is behind.
TEST(MicEchoStage, AReferenceAheadOfItsTimeAfterAStallIsAnchoredAgain) {
  const auto [clean, clean_trace] = run_with_stall({}, 64'000);
  EXPECT_GT(clean, 40.0);
  const Stall cases[] = {
      {1'600, true}, {5'920, true}, {5'920, false}, {3'840, false, true}, {8'000, true, false, true}};
  for (const Stall& c : cases) {
    const auto [removed, trace] = run_with_stall(c, 64'000);
    const std::string name = std::to_string(c.length) + (c.both      ? " both late"
                                                         : c.late    ? " late"
                                                         : c.dropped ? " dropped"
                                                                     : " lost");
    EXPECT_GT(removed, 35.0) << name;
    ASSERT_TRUE(trace.lag) << name;
    EXPECT_EQ(trace.lag->p50_ms, clean_trace.lag->p50_ms) << name;
  }
}

}  // namespace
}  // namespace dravo::meeting

namespace dravo::meeting {
namespace {

// A recorded pair through the stage with the real canceller from the first sample on
// (the far side speaking first), `mic` in place of the recording's own microphone when
// given, and the user's recorded speech for `near_first` samples before it, the far side
// silent meanwhile. Gives the stage's output in place and, for each chunk, how many
// samples the microphone had moved on when the stage released it.
struct FirstTurn {
  std::vector<float> mic, out;
  std::vector<uint64_t> held;
  EchoStageTrace trace;
};
FirstTurn run_first_turn(std::vector<float> mic = {}, size_t near_first = 0) {
  auto lpb = recorded("9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk_lpb.wav");
  if (mic.empty()) mic = recorded("9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk_mic.wav");
  if (near_first > 0) {
    const auto near = recorded("DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk_mic.wav");
    std::vector<float> lead(near_first, 0.0f);
    for (size_t i = 0; i < near_first; ++i) lead[i] = near[i % near.size()];
    mic.insert(mic.begin(), lead.begin(), lead.end());
    lpb.insert(lpb.begin(), near_first, 0.0f);
  }
  auto opened = MicEchoStage::open([] { return capture::DtlnAec::make(); });
  const size_t n = std::min(mic.size(), lpb.size()) / 160 * 160;
  FirstTurn t;
  t.mic.assign(mic.begin(), mic.begin() + static_cast<std::ptrdiff_t>(n));
  t.out.assign(n, 0.0f);
  t.held.assign(n / 160, 0);
  size_t back = 0;
  auto keep = [&](const std::vector<CaptureChunk>& chunks, uint64_t now) {
    for (const auto& c : chunks) {
      EXPECT_EQ(c.start_sample, back * 160);
      std::copy(c.samples.begin(), c.samples.end(), t.out.begin() + static_cast<std::ptrdiff_t>(c.start_sample));
      t.held[back++] = now - (c.start_sample + c.samples.size());
    }
  };
  for (size_t at = 0; at < n; at += 160) {
    opened.sender->send(recorded_chunk(lpb, at));
    keep(opened.stage->take(recorded_chunk(t.mic, at)), at + 160);
  }
  keep(opened.stage->flush(), n);
  EXPECT_EQ(back, n / 160);
  t.trace = opened.stage->summary(std::nullopt);
  return t;
}

double removed_db(const FirstTurn& t, size_t from, size_t to) {
  double in = 0, out = 0;
  for (size_t i = from; i < std::min(to, t.out.size()); ++i) {
    in += double(t.mic[i]) * t.mic[i];
    out += double(t.out[i]) * t.out[i];
  }
  return 10 * std::log10(in / std::max(out, 1e-12));
}

// The far side's first words reach the stage before its path is known. They are held
// until the lag tracker locks and then run with the locked shift, so the first two
// seconds of the far side lose as much of their echo as the rest (before: the shift the
// lock set moved the reference under the canceller in the middle of them), whether the
// far side speaks first or after the user spoke for ten seconds (a canceller that ran
// through them removed only 2-8 dB of the far side's first half second on the sound
// servers). A far side whose path no measurement finds is held once, for four seconds,
// and then passed on.
TEST(MicEchoStage, TheFarSidesFirstWordsAreHeldUntilItsPathIsKnown) {
  for (const size_t near_first : {size_t{0}, size_t{160'000}}) {
    SCOPED_TRACE(near_first);
    const size_t onset = near_first + 17'600;  // the far side's first word in the recording
    const FirstTurn t = run_first_turn({}, near_first);
    ASSERT_TRUE(t.trace.lag);
    EXPECT_EQ(t.trace.lag->p50_ms, 35);
    // By half seconds: the worst of the far side's first two seconds against the median
    // of the rest (measured, either way: 35.0 dB against 43.7, 39.6 dB over the two
    // seconds; after the user's ten seconds, with the held stretch run on by the
    // canceller that ran through them: 5.3 dB, 7.3 over the two seconds).
    std::vector<double> halves;
    for (size_t at = onset; at + 8'000 <= t.out.size(); at += 8'000) halves.push_back(removed_db(t, at, at + 8'000));
    const double first = *std::min_element(halves.begin(), halves.begin() + 4);
    std::vector<double> rest(halves.begin() + 4, halves.end());
    std::sort(rest.begin(), rest.end());
    const double later = rest[rest.size() / 2];
    EXPECT_GT(first, later - 9.0) << "later " << later;
    EXPECT_GT(removed_db(t, onset, onset + 32'000), 35.0);
    // Held from the far side's first word for no longer than the lock takes; the room
    // tone before it and the speech after the lock pass at once.
    const uint64_t longest = *std::max_element(t.held.begin(), t.held.end());
    EXPECT_GT(longest, 8'000u);
    EXPECT_LT(longest, 40'000u);
    for (size_t i = 0; i < t.held.size(); ++i) {
      if ((i + 1) * 160 < onset - 3'200 || i * 160 > onset + 64'000) {
        ASSERT_LT(t.held[i], 2'400u) << i * 160;
      }
    }
  }

  // Speech from the room that is not the far side's echo: no lock, one hold of 64,000.
  const FirstTurn unheard = run_first_turn(recorded("DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk_mic.wav"));
  EXPECT_FALSE(unheard.trace.lag);
  const uint64_t unheard_longest = *std::max_element(unheard.held.begin(), unheard.held.end());
  EXPECT_GE(unheard_longest, 64'000u - 160);
  EXPECT_LE(unheard_longest, 64'000u + 640);
  EXPECT_LT(unheard.held.back(), 2'400u);
}

}  // namespace
}  // namespace dravo::meeting
