/*
 * Runs the feed against a scripted model and gate on the test's own thread and compares the
 * messages it sends, its report and its trace lines with exact sample positions. The inputs are
 * queued and their sender dropped before the feed starts, so a run has no timing of its own and
 * ends when the queue is empty; the outputs are read after it returns. Most positions are
 * multiples of one grain, which lets a limit be tested one sample or one millisecond to either
 * side. The last tests call the prefix check and the repair decode directly, the latter on a small
 * spool written to a temporary directory.
 */
#include "core/meeting/tracks/asr_feed.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/tracks/asr_fakes.h"
#include "core/normalize/stage.h"

namespace dravo::meeting {
namespace {

using lmdb::testing::TempDir;
using testing::ScriptedGate;
using testing::ScriptedModel;
using testing::StreamScript;

// One grain, 8,960 samples, which is 560 ms at 16 samples per millisecond.
constexpr uint64_t G = kSlotSamples;

// With host left at 0 the host time follows from the position at 16 samples per millisecond, so
// start 8,960 gives the base plus 560 ms. Expected event times below rely on this relation.
StampedChunk audio(uint64_t start, uint64_t n, uint64_t host = 0) {
  return {std::vector<float>(n, 0.1f), start, host ? host : 1700000000000 + start / 16, false};
}

// Contiguous chunks of exactly one grain, so chunk i is also grain i of the feed as long as
// nothing is left over from earlier input.
std::vector<FeedInput> grains(uint64_t start, int count) {
  std::vector<FeedInput> v;
  for (int i = 0; i < count; ++i) v.push_back(FeedInput::audio(audio(start + G * i, G)));
  return v;
}

std::vector<FeedInput> operator+(std::vector<FeedInput> a, const std::vector<FeedInput>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// All that one run left behind. The stream log is shared with the model, so it can still be read
// after the model is gone.
struct Run {
  AsrFeedReport report;
  std::vector<Utterance> utterances;
  std::vector<Utterance> partials;
  std::vector<GapEvent> gaps;
  std::vector<RepairSpan> repairs;
  std::vector<std::string> trace;
  std::shared_ptr<testing::StreamLog> log;
  // The close reasons written in the trace, in order.
  std::vector<std::string> close_reasons() const {
    std::vector<std::string> out;
    for (const auto& l : trace) {
      auto at = l.find("\"close_reason\":\"");
      if (at == std::string::npos) continue;
      // Skips the 16 characters of the search key, up to and including the quote that opens the
      // value. Trace lines without a close reason were passed over above.
      at += 16;
      out.push_back(l.substr(at, l.find('"', at) - at));
    }
    return out;
  }
};

// The switches select failure paths: opens = false makes opening the stream fail, and receiver =
// false closes the output channel before the feed starts.
struct FeedOptions {
  StreamScript script;
  AsrFeedSettings settings{};
  bool opens = true;
  bool trace = true;
  bool receiver = true;
};

// The feed runs on the calling thread, so every message and trace line exists once run_track_asr
// returns. The trace has to be read before `dir` goes out of scope and takes the file with it.
Run run_feed(const std::vector<FeedInput>& inputs, FeedOptions o = {}) {
  TempDir dir;
  auto model = std::make_shared<ScriptedModel>(o.script, o.opens);
  AsrFeedSetup setup;
  setup.track = SpoolTrack::System;
  setup.ids = UtteranceIds("01J9Z8Q6M4W2C3B5D7F9G1H3K5");
  setup.normalize = std::make_shared<normalize::NormalizeStage>(normalize::NormalizeStage::from_settings({}, {}));
  setup.model = model;
  setup.settings = o.settings;
  // The clock is stuck at 5, which makes the times in the trace predictable.
  if (o.trace) setup.trace = TraceFile::create(dir.path(), kAsrTraceFile, [] { return uint64_t{5}; });
  // One slot more than needed, so that try_send cannot meet a full queue and an empty input still
  // gets a channel with a capacity above zero.
  auto [in_tx, in_rx] = rt::channel<FeedInput>(inputs.size() + 1);
  // Everything is queued before the feed starts, so it sees the whole input as backlog at once.
  // Moving the sender into a scope that ends then closes the channel; without that the feed would
  // wait for more input forever.
  for (const auto& i : inputs) EXPECT_TRUE(in_tx.try_send(i));
  { auto gone = std::move(in_tx); }
  // Unbounded because nobody drains it while the feed runs on this same thread; a bounded queue
  // could fill up and block the run.
  auto [out_tx, out_rx] = rt::unbounded_channel<FeedOutput>();
  if (!o.receiver) out_rx.close();
  Run r;
  r.report = run_track_asr(std::move(setup), in_rx, out_tx);
  r.log = model->log;
  if (o.receiver)
    while (auto out = out_rx.try_recv()) {
      switch (out->kind) {
        case FeedOutput::Kind::Utterance: r.utterances.push_back(*out->utterance()); break;
        case FeedOutput::Kind::Partial: r.partials.push_back(*out->utterance()); break;
        case FeedOutput::Kind::Gap: r.gaps.push_back(*out->gap()); break;
        case FeedOutput::Kind::Repair: r.repairs.push_back(*out->repair()); break;
      }
    }
  std::ifstream in(dir.path() / "asr-trace.jsonl");
  for (std::string l; std::getline(in, l);) r.trace.push_back(l);
  return r;
}

// A script that returns `text` from the given feed call, counted from 0. The offset says where the
// text ends, counted from the start of the stream and not of the track.
StreamScript text_at(int call, std::string text, std::optional<uint64_t> offset = std::nullopt) {
  StreamScript s;
  s.texts[call] = {std::move(text), offset};
  return s;
}

// The text arrives with the third grain, yet the start is taken from the offset at which it ends.
// The offset is exclusive: G still belongs to the first grain and G + 1 to the second. Offset 0
// has no sample before it and stays at the first grain.
TEST(AsrFeed, UtteranceStartsAtTheGrainThatProducedItsText) {
  struct Case {
    uint64_t offset;
    uint64_t start;
  };
  const Case cases[] = {{0, 16000}, {G, 16000}, {G + 1, 16000 + G}, {2 * G, 16000 + G}};
  for (const auto& c : cases) {
    auto r = run_feed(grains(16000, 3), {text_at(2, "hello", c.offset)});
    ASSERT_EQ(r.utterances.size(), 1u) << c.offset;
    EXPECT_EQ(r.utterances[0].samples.start, c.start) << c.offset;
    EXPECT_EQ(r.utterances[0].raw_text, "hello");
    EXPECT_EQ(r.utterances[0].epoch, 1u);
  }
}

// The limit of 2,000 ms is 32,000 samples. 35,840 - 3,840 is exactly 32,000 and keeps the
// utterance open until the stop; 3,839 makes it 32,001 and closes it.
TEST(AsrFeed, SilenceClosesOnlyPastTheLimit) {
  // Text ending at T; four grains later the position is 4 × 8,960 = 35,840.
  struct Case {
    uint64_t t;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {{3840, {"stop"}}, {3839, {"silence_timeout"}}};
  for (const auto& c : cases) {
    auto r = run_feed(grains(0, 4), {text_at(0, "hello", c.t)});
    EXPECT_EQ(r.close_reasons(), c.reasons) << c.t;
    ASSERT_EQ(r.utterances.size(), 1u);
    // A stop extends the utterance to the end of the audio, while a silence timeout ends it where
    // its text ended.
    EXPECT_EQ(r.utterances[0].samples, (Range{0, c.reasons[0] == "stop" ? 4 * G : c.t}));
  }
}

TEST(AsrFeed, SpeechGateProbabilityAndHangover) {
  struct Case {
    const char* name;
    // Frame times are in milliseconds, followed by the probability and the speech flag. When a
    // probability is present it decides and the flag is ignored, as the first two cases show.
    std::vector<asr::SpeechFrame> first_grain;
    uint64_t fed_grains;
  };
  // The hangover of 3,000 ms is 48,000 samples. Speech up to 560 ms puts L at 8,960, so grains
  // starting before 56,960 are fed: 0 to 6, seven in all. Speech up to 360 ms puts L at 5,760 and
  // the bound at 53,760, just where grain 6 starts, so it is withheld. With no speech at all the
  // hangover counts from sample 0 and six grains pass.
  const Case cases[] = {
      // Speech must be above 0.2; after the last speech L, grains before L + 48,000 are fed.
      {"0.2 is silence", {{0, 560, 0.2f, true}}, 6},
      {"0.2001 is speech", {{0, 560, 0.2001f, false}}, 7},
      {"grain at L + 48,000 withheld", {{0, 360, 0.9f, false}}, 6},
      {"grain at L + 47,984 fed", {{0, 361, 0.9f, false}}, 7},
      {"a flag without probability", {{0, 560, std::nullopt, true}}, 7},
  };
  for (const auto& c : cases) {
    FeedOptions o;
    auto frames = c.first_grain;
    o.settings.vad = [frames] {
      return Result<std::unique_ptr<asr::VadEngine>, std::string>(
          std::make_unique<ScriptedGate>(std::map<int, std::vector<asr::SpeechFrame>>{{0, frames}}));
    };
    auto r = run_feed(grains(0, 9), o);
    EXPECT_EQ(r.report.fed_samples, c.fed_grains * G) << c.name;
    // Withheld grains still advance the position, so fed and gated samples add up to the end of
    // the audio.
    EXPECT_EQ(r.report.gated_samples, (9 - c.fed_grains) * G) << c.name;
    EXPECT_EQ(r.report.gated_stretches, 1u) << c.name;
    EXPECT_EQ(r.report.end_sample, 9 * G) << c.name;
  }
}

TEST(AsrFeed, GateClosesTheOpenUtteranceAndResetsWhenSpeechReturns) {
  FeedOptions o;
  o.script = text_at(0, "first");
  o.script.texts[7] = {"second", std::nullopt};  // the first grain fed after the reset
  // With the default of 2,000 ms the silence timeout could close "first" while the 3,000 ms
  // hangover is still running, and the gate would find nothing to close.
  o.settings.utterance_silence_ms = 100000;
  o.settings.vad = [] {
    // The gate hears withheld grains too, so its key 8 is grain 8. The model does not: it gets
    // grains 0 to 6 as calls 0 to 6, misses grain 7, and receives grain 8 as call 7.
    std::map<int, std::vector<asr::SpeechFrame>> frames{{0, {{0, 560, 0.9f, false}}}, {8, {{0, 720, 0.9f, false}}}};
    return Result<std::unique_ptr<asr::VadEngine>, std::string>(std::make_unique<ScriptedGate>(frames));
  };
  auto r = run_feed(grains(0, 10), o);
  EXPECT_EQ(r.close_reasons(), (std::vector<std::string>{"gate", "stop"}));
  EXPECT_EQ(r.report.gate_resets, 1u);
  EXPECT_EQ(r.report.epoch, 2u);
  ASSERT_EQ(r.utterances.size(), 2u);
  // The withheld grain keeps its place on the timeline: the text of call 7 starts at grain 8.
  EXPECT_EQ(r.utterances[1].samples.start, 8 * G);
  EXPECT_EQ(r.utterances[1].epoch, 2u);
}

TEST(AsrFeed, AFailingGateIsDroppedAndEveryGrainFed) {
  log::ScopedCapture logs;
  FeedOptions o;
  o.settings.vad = [] {
    return Result<std::unique_ptr<asr::VadEngine>, std::string>(
        std::make_unique<ScriptedGate>(std::map<int, std::vector<asr::SpeechFrame>>{}, 2));
  };
  auto r = run_feed(grains(0, 12), o);
  // A working gate that finds no speech would have let six grains through, so twelve show that the
  // gate was dropped for the rest of the run.
  EXPECT_EQ(r.report.fed_samples, 12 * G);
  EXPECT_EQ(r.report.gate_failure, "vad inference failed: asr inference failed: gate broke");
  EXPECT_EQ(logs->events_with("the meeting ASR feed's speech gate failed; feeding every grain").size(), 1u);

  // A factory that fails has the same effect as a gate that breaks later, but its message is
  // reported without a prefix.
  o.settings.vad = [] { return Result<std::unique_ptr<asr::VadEngine>, std::string>(Err(std::string("no model"))); };
  r = run_feed(grains(0, 12), o);
  EXPECT_EQ(r.report.fed_samples, 12 * G);
  EXPECT_EQ(r.report.gate_failure, "no model");
}

TEST(AsrFeed, BacklogAboveTheLimitSkipsAheadWithARepairWindow) {
  struct Case {
    uint64_t samples;
    uint64_t fed;
    uint32_t resets;
  };
  // The limit itself is still allowed. One sample more and the whole backlog is skipped, not just
  // the excess, so nothing is fed.
  const Case cases[] = {{320000, 320000, 0}, {320001, 0, 1}};
  for (const auto& c : cases) {
    auto r = run_feed({FeedInput::audio(audio(0, c.samples))});
    EXPECT_EQ(r.report.fed_samples, c.fed) << c.samples;
    EXPECT_EQ(r.report.resets, c.resets) << c.samples;
    EXPECT_EQ(r.report.backlog_peak_samples, c.samples);
    if (c.resets == 0) continue;
    ASSERT_EQ(r.gaps.size(), 1u);
    // The gap carries the host time at the end of the skipped audio: 320,001 / 16 gives 20,000 ms
    // after the base.
    EXPECT_EQ(
        r.gaps[0],
        (GapEvent{
            SpoolTrack::System, GapKind::ConsumerLoss, {0, c.samples}, true, {}, 1700000000000 + c.samples / 16}));
    ASSERT_EQ(r.repairs.size(), 1u);
    EXPECT_EQ(r.repairs[0].window, (Range{0, c.samples}));
    // The reset has raised the epoch from 1 to 2, and the repair window carries the new one.
    EXPECT_EQ(r.repairs[0].epoch, 2u);
    EXPECT_EQ(r.report.lost_samples, c.samples);
  }
}

TEST(AsrFeed, DroppedAudioBreaksTheStreamAndWindowsEndAtTheNextBreak) {
  auto inputs = grains(0, 1) + std::vector<FeedInput>{FeedInput::dropped({G, 2 * G})} + grains(2 * G, 1) +
                std::vector<FeedInput>{FeedInput::dropped({3 * G, 4 * G})} + grains(4 * G, 1);
  // Call numbers run on across stream resets, so "hello" comes once, from the first grain. The
  // later streams yield no text and have no utterance to close.
  auto r = run_feed(inputs, {text_at(0, "hello")});
  ASSERT_EQ(r.gaps.size(), 2u);
  EXPECT_EQ(r.gaps[0].range, (Range{G, 2 * G}));
  EXPECT_EQ(r.gaps[1].range, (Range{3 * G, 4 * G}));
  ASSERT_EQ(r.repairs.size(), 2u);
  // The first window ends where the second break starts; each reaches back 15 s (to 0).
  EXPECT_EQ(r.repairs[0].window, (Range{G, 3 * G}));
  // No further break follows, so the last window runs to the end of the audio at 5G.
  EXPECT_EQ(r.repairs[1].window, (Range{3 * G, 5 * G}));
  ASSERT_EQ(r.repairs[0].utterances.size(), 0u);  // the utterance [0, G) lies before
  EXPECT_EQ(r.close_reasons(), (std::vector<std::string>{"stream_break"}));
  EXPECT_EQ(r.report.resets, 2u);
  EXPECT_EQ(r.report.epoch, 3u);
  // A drop that ends inside what is already held changes nothing.
  r = run_feed(grains(0, 2) + std::vector<FeedInput>{FeedInput::dropped({0, G})});
  // The position is already 2G and the drop ends at G, so there is no missing audio to record.
  EXPECT_TRUE(r.gaps.empty());
}

TEST(AsrFeed, PauseMarksCloseUtterancesAndAPauseMarkBoundsTheWindow) {
  struct Case {
    uint64_t mark;
    uint64_t end;
  };
  // Text at [0, G + 100); position 2G after two grains.
  const Case cases[] = {{50, G + 100}, {G + 500, G + 500}, {5 * G, 2 * G}};
  for (const auto& c : cases) {
    StreamScript s = text_at(0, "a", 10);
    s.texts[1] = {"b", G + 100};
    auto r = run_feed(grains(0, 2) + std::vector<FeedInput>{FeedInput::pause({c.mark, 0, 1, false})}, {s});
    ASSERT_EQ(r.utterances.size(), 1u) << c.mark;
    EXPECT_EQ(r.utterances[0].samples, (Range{0, c.end})) << c.mark;
    EXPECT_EQ(r.close_reasons(), std::vector<std::string>{"pause"});
  }
  // A break after a usable mark reaches back no further than the mark.
  AsrFeedSettings tight;
  tight.repair_margin_ms = 1;  // 16 samples
  // The window starts at the later of two points, the break less the margin and the mark. Here 3G
  // - 16 lies after the mark at G, so the margin decides.
  auto inputs =
      grains(0, 3) + std::vector<FeedInput>{FeedInput::pause({G, 0, 1, false}), FeedInput::dropped({3 * G, 4 * G})};
  auto r = run_feed(inputs, {{}, tight});
  ASSERT_EQ(r.repairs.size(), 1u);
  EXPECT_EQ(r.repairs[0].window, (Range{3 * G - 16, 4 * G}));
  // The default margin of 15,000 ms is 240,000 samples, far more than the 3G before the break, so
  // the mark at G decides.
  AsrFeedSettings wide;
  r = run_feed(inputs, {{}, wide});
  EXPECT_EQ(r.repairs[0].window, (Range{G, 4 * G}));
}

// A pause closes the open utterance but keeps the stream, so the epoch stays 1 and the next grain
// goes on in it. The paused samples count as lost and still advance the position to 4G.
TEST(AsrFeed, SessionPauseRecordsAnUnrepairableGapWithoutReset) {
  auto inputs = grains(0, 1) + std::vector<FeedInput>{FeedInput::paused({G, 3 * G})} + grains(3 * G, 1);
  auto r = run_feed(inputs, {text_at(0, "hello")});
  ASSERT_EQ(r.gaps.size(), 1u);
  // Unlike a consumer loss, which has true and an empty list, this gap has false and lists its
  // whole range. Its host time belongs to the end of the last audio before the pause, G / 16 = 560
  // ms after the base.
  EXPECT_EQ(r.gaps[0],
            (GapEvent{SpoolTrack::System, GapKind::Paused, {G, 3 * G}, false, {{G, 3 * G}}, 1700000000000 + G / 16}));
  EXPECT_EQ(r.close_reasons(), std::vector<std::string>{"session_pause"});
  EXPECT_EQ(r.report.resets, 0u);
  EXPECT_EQ(r.report.epoch, 1u);
  EXPECT_EQ(r.report.lost_samples, 2 * G);
  EXPECT_EQ(r.report.fed_samples, 2 * G);
  EXPECT_EQ(r.report.end_sample, 4 * G);
  // A paused range that starts beyond the position counts from the position; an empty one is nothing.
  r = run_feed(grains(0, 1) + std::vector<FeedInput>{FeedInput::paused({5 * G, 6 * G}), FeedInput::paused({G, G})});
  ASSERT_EQ(r.gaps.size(), 1u);
  EXPECT_EQ(r.gaps[0].range, (Range{G, 6 * G}));
}

// By the time the stream fails, the text has already gone out as a partial; it must still arrive
// as a closed utterance, or shown text would vanish from the record. This has to hold at each of
// the three calls that can fail.
TEST(AsrFeed, AStreamFailureSendsTheOpenUtteranceInsteadOfDroppingIt) {
  struct Case {
    const char* name;
    StreamScript script;
    std::vector<FeedInput> inputs;
    std::string reason;
  };
  StreamScript chunk_fails = text_at(0, "shown as partial");
  chunk_fails.fail_call = 1;
  StreamScript finalize_fails = text_at(0, "shown as partial");
  finalize_fails.fail_finalize = true;
  StreamScript tail_fails = text_at(0, "shown as partial");
  tail_fails.fail_call = 1;  // the remainder fed at the end
  // The close reason tells when the failure came: "stream_break" while audio was still being fed,
  // "stop" once the input had ended. The 100 samples of the third case are less than a grain, so
  // they wait for the end and become call 1.
  const Case cases[] = {
      {"feed_chunk", chunk_fails, grains(0, 3), "stream_break"},
      {"finalize_stream", finalize_fails, grains(0, 2), "stop"},
      {"final feed_split", tail_fails, grains(0, 1) + std::vector<FeedInput>{FeedInput::audio(audio(G, 100))}, "stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture logs;
    auto r = run_feed(c.inputs, {c.script});
    EXPECT_EQ(r.report.end.kind, FeedEnd::Kind::StreamFailed);
    ASSERT_EQ(r.partials.size(), 1u);
    ASSERT_EQ(r.utterances.size(), 1u);
    EXPECT_EQ(r.utterances[0].raw_text, "shown as partial");
    EXPECT_EQ(r.close_reasons(), std::vector<std::string>{c.reason});
    EXPECT_EQ(r.report.utterances.size(), 1u);
  }
  auto r = run_feed(grains(0, 3), {chunk_fails});
  EXPECT_EQ(r.report.end.text, "asr inference failed: boom");
  // Only the first grain counts as fed; the one whose call failed does not.
  EXPECT_EQ(r.report.fed_samples, G);
}

TEST(AsrFeed, StartFailures) {
  FeedOptions closed;
  closed.opens = false;
  auto r = run_feed(grains(0, 1), closed);
  EXPECT_EQ(r.report.end, (FeedEnd{FeedEnd::Kind::StreamUnavailable, "fixture: the stream could not be opened"}));
  FeedOptions other;
  // A stream that reports another model than the shared one is refused before it gets any audio,
  // which the empty feed log confirms.
  other.script.stream_model_id = "other";
  r = run_feed(grains(0, 1), other);
  EXPECT_EQ(r.report.end, (FeedEnd{FeedEnd::Kind::StreamUnavailable,
                                   "stream identity mismatch: the shared model is fixture, the stream reports other"}));
  EXPECT_TRUE(r.log->fed.empty());
}

// The stream is opened and finalized even when no audio came. Both positions stay 0, and no trace
// line is written, since there is no first sample to record as the origin.
TEST(AsrFeed, EmptyInputStillFinalizes) {
  auto r = run_feed({});
  EXPECT_EQ(r.report.end.kind, FeedEnd::Kind::Finished);
  EXPECT_EQ(r.log->finalizes, 1);
  EXPECT_EQ(r.report.first_sample, 0u);
  EXPECT_EQ(r.report.end_sample, 0u);
  EXPECT_TRUE(r.trace.empty());
}

// The held text starts with a space that the finalised text lacks; the comparison ignores it and
// appends just " there". The 320 samples short of a grain are fed as a smaller last call, so the
// utterance ends at G + 320.
TEST(AsrFeed, FinalTextTailIsAppendedToTheOpenUtterance) {
  StreamScript s = text_at(0, " hello");
  s.finalized = "hello there";
  auto r = run_feed(grains(0, 1) + std::vector<FeedInput>{FeedInput::audio(audio(G, 320))}, {s});
  ASSERT_EQ(r.utterances.size(), 1u);
  EXPECT_EQ(r.utterances[0].raw_text, " hello there");
  EXPECT_EQ(r.utterances[0].samples, (Range{0, G + 320}));
  EXPECT_FALSE(r.report.finalize_note);
  EXPECT_EQ(r.report.fed_samples, G + 320);
  EXPECT_EQ(r.log->fed, (std::vector<size_t>{G, 320}));
}

TEST(AsrFeed, OutputWithoutReceiverWarnsOnceAndStillReports) {
  log::ScopedCapture logs;
  StreamScript s = text_at(0, "one");
  // By the fifth grain more than 2,000 ms have passed since "one", so silence closes it before
  // call 5 brings "two". The drop then closes the second, so several messages meet the closed
  // channel but one warning is logged.
  s.texts[5] = {"two", std::nullopt};
  FeedOptions o{s};
  o.receiver = false;
  auto r = run_feed(grains(0, 6) + std::vector<FeedInput>{FeedInput::dropped({6 * G, 7 * G})}, o);
  EXPECT_EQ(logs->events_with("the meeting ASR fan-out has no receiver; the feed continues and reports").size(), 1u);
  EXPECT_EQ(r.report.utterances.size(), 2u);
  EXPECT_EQ(r.report.gaps.size(), 1u);
  EXPECT_EQ(r.report.repairs.size(), 1u);
}

TEST(AsrFeed, TraceLinesOfAFeed) {
  auto r = run_feed(grains(32000, 2), {text_at(0, "hi")});
  ASSERT_EQ(r.trace.size(), 3u);
  EXPECT_EQ(r.trace[0], "{\"track\":\"system\",\"origin_sample\":32000,\"origin_at_ms\":5}");
  // Both grains were waiting, so they form one batch of 17,920 samples. The line is compared at
  // its start and its end, and the part between is left open.
  EXPECT_EQ(r.trace[1].rfind("{\"track\":\"system\",\"batch_samples\":17920,", 0), 0u) << r.trace[1];
  EXPECT_NE(r.trace[1].find("\"backlog_samples\":17920,\"at_ms\":5,\"skipped\":0}"), std::string::npos);
  // The closing time follows from the end sample: 49,920 / 16 = 3,120 ms after the base.
  // first_partial_ms is the clock's reading itself; a difference would be 0 with a clock that
  // stands still.
  EXPECT_EQ(
      r.trace[2],
      "{\"seq\":1,\"track\":\"system\",\"start_sample\":32000,\"end_sample\":49920,\"closed_at_ms\":1700000003120,"
      "\"chars\":2,\"close_reason\":\"stop\",\"first_partial_ms\":5}");
  EXPECT_EQ(r.report.first_partial_count, 1u);
  // Without a trace file no first-partial times are taken.
  FeedOptions o{text_at(0, "hi")};
  o.trace = false;
  r = run_feed(grains(32000, 2), o);
  EXPECT_EQ(r.report.first_partial_count, 0u);
  EXPECT_EQ(r.utterances.size(), 1u);
}

TEST(FinalizePrefixCheck, Cases) {
  struct Case {
    std::string held, finalized, tail;
    std::optional<std::string> note;
  };
  // "hello world" and "hello there" share "hello ", so the tail is what follows it, "there". The
  // text already held is not taken back, and the note records the disagreement.
  const std::string kept =
      "finalize_stream did not begin with the 11 characters this feed already held; kept the longest common prefix";
  // The capital W leaves no common prefix, so the tail would be the whole finalised text, which
  // contains the held sentence again. Appending it would double the transcript.
  const std::string dropped =
      "finalize_stream disagreed with the 22 characters this feed already held and its remainder repeats the "
      "transcript; the tail was dropped rather than duplicated";
  // Lengths count characters, not bytes: "héllo wörld" is 11 characters in 13 bytes. The prefix
  // has to end between characters too. In UTF-8 ö and æ share their first byte, so a cut by bytes
  // would split æ and leave a broken tail.
  const Case cases[] = {
      {" hello", "hello there", " there", std::nullopt},
      {"hello", "hello there", " there", std::nullopt},
      {"hello world", "hello there", "there", kept},
      {"we will ship it friday", "We will ship it Friday. we will ship it friday", "", dropped},
      {"same", "same", "", std::nullopt},
      {"", "", "", std::nullopt},
      {"héllo wörld", "héllo wærld", "ærld",
       "finalize_stream did not begin with the 11 characters this feed already held; kept the longest common prefix"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(finalize_prefix_check(c.held, c.finalized), (PrefixCheck{c.tail, c.note}))
        << c.held << "|" << c.finalized;
}

TEST(RepairSpan, ReadsTheWindowAndMarksWhatTheSpoolLacks) {
  TempDir dir;
  std::string bytes(2 * 20000, '\0');
  // The temporary stream closes at the end of this statement, so all 40,000 bytes, two per sample,
  // are on disk before the reader opens the spool.
  std::ofstream(dir.path() / "system.pcm16", std::ios::binary) << bytes;
  SpoolManifest m;
  m.meeting_id = "m";
  m.tracks.push_back({SpoolTrack::System,
                      "system.pcm16",
                      20000,
                      0,
                      {{{100, 200}, SpoolGapReason::TapDrop}, {{15000, 30000}, SpoolGapReason::Synthesized}},
                      true,
                      SpoolState::stopped()});
  ASSERT_TRUE(write_manifest(dir.path(), m));
  auto reader = SpoolReader::open(dir.path());
  // The texts of successive calls are joined without a separator, so "re" and "decoded" become
  // "redecoded".
  StreamScript s = text_at(0, "re");
  s.texts[1] = {"decoded", std::nullopt};
  ScriptedModel model(s);
  auto stage = normalize::NormalizeStage::from_settings({}, {});
  RepairSpan span;
  span.track = SpoolTrack::System;
  span.window = {150, 25000};
  auto out = repair_span(span, reader, model, stage);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->raw_text, "redecoded");
  EXPECT_EQ(out->read, 19850u);
  // The window asks for samples up to 25,000 but the track ends at 20,000, so 20,000 - 150 =
  // 19,850 are read.
  EXPECT_EQ(out->samples, (Range{150, 20000}));
  // The recorded gaps are cut to the window and to the track's end: {100, 200} becomes {150, 200}
  // and {15000, 30000} becomes {15000, 20000}. The part of the window past the end is listed as
  // its own range, not merged with its neighbour.
  EXPECT_EQ(out->unrecoverable, (std::vector<Range>{{150, 200}, {15000, 20000}, {20000, 25000}}));
  // Two full grains, then the remaining 1,930 samples as a shorter last call.
  EXPECT_EQ(model.log->fed, (std::vector<size_t>{G, G, 19850 - 2 * G}));

  // The manifest lists just the system track, so the read fails, and the error is of the spool
  // kind rather than the stream kind.
  span.track = SpoolTrack::Microphone;
  auto missing = repair_span(span, reader, model, stage);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), RepairSpanError::Kind::Spool);
  EXPECT_EQ(missing.error().to_string().rfind("spool read failed: ", 0), 0u);
}

}  // namespace
}  // namespace dravo::meeting
