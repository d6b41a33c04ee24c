#include "core/capture/denoise.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/base/log_capture.h"
#include "core/capture/test_wav.h"

namespace dravo::capture {
namespace {

std::vector<uint8_t> fixture(const char* name) {
  std::ifstream f(std::string(DRAVO_CAPTURE_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<float> sine_at(uint32_t rate, double hz, size_t n, double amp = 0.3) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * M_PI * hz * i / rate));
  return v;
}

// Feeds `input` in pieces of `piece` and flushes; returns the whole output.
std::vector<float> run_chain(StreamingDenoiser& d, const std::vector<float>& input, size_t piece, bool strict) {
  std::vector<float> out;
  for (size_t at = 0; at < input.size(); at += piece) {
    auto r = d.process(input.data() + at, std::min(piece, input.size() - at), strict);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (r) out.insert(out.end(), r->begin(), r->end());
  }
  auto tail = d.flush(strict);
  EXPECT_TRUE(tail);
  if (tail) out.insert(out.end(), tail->begin(), tail->end());
  return out;
}

TEST(Levels, NoiseFloorAndDbfs) {
  EXPECT_DOUBLE_EQ(noise_floor_dbfs({1.0, 0.5, 0.1}), -20.0);
  EXPECT_EQ(noise_floor_dbfs({}), -120.0);
  EXPECT_EQ(noise_floor_dbfs({0.0, 1.0}), -120.0);
  EXPECT_EQ(to_dbfs(0), -120.0);
  EXPECT_EQ(to_dbfs(1e-9), -120.0);
  RmsWindows w(2);
  float s[] = {1, 1, 0.5f};
  w.push(s, 3);
  EXPECT_EQ(w.values(), std::vector<double>{1.0});
  RmsWindows off(0);
  off.push(s, 3);
  EXPECT_TRUE(off.values().empty());
}

TEST(Denoiser, WithoutModelLengthsAreExact) {
  for (uint32_t rate : {48000u, 44100u, 32000u, 22050u, 16000u, 8000u}) {
    auto d = StreamingDenoiser::make(rate, true).value();
    auto in = sine_at(rate, 440, rate / 2 + 17);
    auto out = run_chain(d, in, 480, false);
    EXPECT_EQ(out.size(), (in.size() * 16000 + rate - 1) / rate) << rate;
    auto rep = d.report();
    EXPECT_FALSE(rep.denoise_active);
    EXPECT_EQ(rep.resampled, rate != 16000);
  }
  EXPECT_EQ(StreamingDenoiser::make(0, true).error(),
            "invalid sample rate(s) for streaming resampling: 0 Hz -> 16000 Hz");
}

TEST(Denoiser, EmptyRecordingReport) {
  auto d = StreamingDenoiser::make(48000, true).value();
  EXPECT_TRUE(d.flush(false).value().empty());
  auto rep = d.report();
  EXPECT_EQ(rep.levels->first, -120.0f);
  EXPECT_EQ(rep.levels->second, -120.0f);
}

// With enh = 0 the chain's output is exactly 0.3 x the high-passed input.
TEST(Denoiser, ZeroModelGivesThirtyPercentDry) {
  auto d = StreamingDenoiser::make_with_model(16000, fixture("gtcrn_zero.onnx")).value();
  auto in = sine_at(16000, 1000, 2000);
  auto first = d.process(in.data(), 511, true).value();
  EXPECT_TRUE(first.empty());
  auto second = d.process(in.data() + 511, 1, true).value();
  EXPECT_EQ(second.size(), 256u);
  auto rest = d.process(in.data() + 512, in.size() - 512, true).value();
  auto tail = d.flush(true).value();
  std::vector<float> out = second;
  out.insert(out.end(), rest.begin(), rest.end());
  out.insert(out.end(), tail.begin(), tail.end());
  ASSERT_EQ(out.size(), in.size());
  auto filtered = in;
  HighPass hp(90, 16000);
  hp.process(filtered.data(), filtered.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], std::clamp(0.3f * filtered[i], -1.0f, 1.0f)) << i;
  EXPECT_TRUE(d.report().denoise_active);
}

TEST(Denoiser, ShortRecordingAndClamp) {
  auto d = StreamingDenoiser::make_with_model(16000, fixture("gtcrn_zero.onnx")).value();
  auto in = sine_at(16000, 1000, 100, 5.0);
  auto out = run_chain(d, in, 100, true);
  EXPECT_EQ(out.size(), 100u);
  auto peak = *std::max_element(out.begin(), out.end());
  EXPECT_EQ(peak, 1.0f);
}

TEST(Denoiser, CachesAreFedBack) {
  auto d = StreamingDenoiser::make_with_model(16000, fixture("gtcrn_count.onnx")).value();
  auto in = sine_at(16000, 500, 512 + 2 * 256);  // three frames
  ASSERT_TRUE(d.process(in, true));
  const auto& c = d.gtcrn()->caches();
  EXPECT_EQ(c.conv_cache.front(), 3.0f);
  EXPECT_EQ(c.tra_cache.back(), 3.0f);
  EXPECT_EQ(c.inter_cache[7], 3.0f);
}

TEST(Denoiser, WrongLengthStrictAndRecovering) {
  auto model = fixture("gtcrn_badlen.onnx");
  auto strict = StreamingDenoiser::make_with_model(16000, model).value();
  auto in = sine_at(16000, 500, 3000);
  auto r = strict.process(in, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "GTCRN \"enh\" tensor had unexpected length 257 (expected 514)");

  log::ScopedCapture logs;
  auto loose = StreamingDenoiser::make_with_model(48000, model).value();
  auto in48 = sine_at(48000, 500, 48000);
  auto out = run_chain(loose, in48, 4800, false);
  // Each sample once, in order; only what the stage's own last frame held (< 512) is lost.
  EXPECT_LE(out.size(), 16000u);
  EXPECT_GT(out.size(), 16000u - 512);
  EXPECT_TRUE(loose.flush_lost());
  EXPECT_TRUE(logs->any_line_contains("GTCRN streaming inference failed for this chunk"));
  // Un-denoised output is the high-passed, resampled input itself.
  auto ref = StreamingDenoiser::make(48000, true).value();
  auto want = run_chain(ref, in48, 4800, false);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], want[i]) << i;
}

TEST(Denoiser, ResetAtRefusesOverlap) {
  TrackedDenoiser t{StreamingDenoiser::make(48000, true).value()};
  t.high_water = 1000;
  EXPECT_EQ(t.reset_at(999).error(), "the reset origin overlaps previously returned audio");
  ASSERT_TRUE(t.reset_at(1000));
  EXPECT_EQ(t.position, 1000u);
  EXPECT_EQ(t.chain.frames_in(), 0u);
}

TEST(Denoiser, MissingModelIsReported) {
  auto r = StreamingDenoiser::make_with_model(16000, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("failed to load the embedded GTCRN model: ", 0), 0u);
}

// Chains over the embedded model share one session: each must start from fresh caches
// and keep its own while others run, so the same audio comes out the same, bit for bit,
// as through a chain over a session of its own. The first chain is left mid-stream.
TEST(Denoiser, ChainsOnTheSharedSessionMatchOneOnANewSession) {
  auto model = embedded_gtcrn_model();
  if (model.empty()) GTEST_SKIP() << "this build carries no GTCRN model";
  const auto in = sine_at(48000, 440, 48000);
  auto fresh = StreamingDenoiser::make_with_model(48000, model).value();
  const auto expected = run_chain(fresh, in, 480, true);
  ASSERT_FALSE(expected.empty());
  {
    auto left = StreamingDenoiser::make(48000, false).value();
    (void)left.process(in.data(), 7'777, true).value();
  }
  for (int run = 0; run < 2; ++run) {
    auto next = StreamingDenoiser::make(48000, false).value();
    EXPECT_EQ(run_chain(next, in, 480, true), expected) << "run " << run;
  }
  // Two at once, made and fed on their own threads, with a third live chain mid-stream.
  auto live = StreamingDenoiser::make(48000, false).value();
  (void)live.process(in.data(), 5'000, true).value();
  std::vector<float> outs[2];
  std::atomic<int> ready{0};
  {
    std::vector<std::jthread> threads;
    for (auto& out : outs)
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        auto chain = StreamingDenoiser::make(48000, false).value();
        out = run_chain(chain, in, 480, true);
      });
  }
  for (const auto& out : outs) EXPECT_EQ(out, expected);
  std::vector<float> rest = live.process(in.data() + 5'000, in.size() - 5'000, true).value();
  auto tail = live.flush(true).value();
  rest.insert(rest.end(), tail.begin(), tail.end());
  auto again = StreamingDenoiser::make_with_model(48000, model).value();
  (void)again.process(in.data(), 5'000, true).value();
  std::vector<float> want = again.process(in.data() + 5'000, in.size() - 5'000, true).value();
  auto want_tail = again.flush(true).value();
  want.insert(want.end(), want_tail.begin(), want_tail.end());
  EXPECT_EQ(rest, want);
}

// Drops from the page cache whatever no process has mapped of the files that hold the
// chain's code (this program and ONNX Runtime), as a busy machine's cache churn does.
void drop_unmapped_code_pages() {
  std::set<std::string> files{std::filesystem::read_symlink("/proc/self/exe").string()};
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (auto path = line.find('/'); path != std::string::npos && line.find("onnxruntime", path) != std::string::npos)
      files.insert(line.substr(path));
  for (const auto& file : files) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file;
    EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0) << file;
    ::close(fd);
  }
}

long major_faults_of_this_thread() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_majflt;
}

// The audio worker must never wait for the disk: a page read queued behind a busy disk's
// writes takes seconds, and the capture ring holds half a second. What a new chain's first
// chunk runs is therefore in memory (mapped, which the cache cannot drop) once `make` returns.
TEST(Denoiser, AMadeChainsFirstChunkReadsNothingFromDisk) {
  if (embedded_gtcrn_model().empty()) GTEST_SKIP() << "this build carries no GTCRN model";
  auto chain = StreamingDenoiser::make(48000, false).value();
  const std::vector<float> input = sine_at(48000, 440, 4800);
  drop_unmapped_code_pages();
  const long before = major_faults_of_this_thread();
  const auto out = chain.process(input, true).value();
  EXPECT_EQ(major_faults_of_this_thread() - before, 0);
  EXPECT_FALSE(out.empty());
}

// The real model over the authors' noisy recording comes out close to their own
// frame-by-frame output once the 70/30 mix is undone.
TEST(Denoiser, RealModelMatchesPublishedStreamingOutput) {
  auto model = embedded_gtcrn_model();
  if (model.empty()) GTEST_SKIP() << "this build carries no GTCRN model";
  auto mix = testing::read_wav_i16(std::string(DRAVO_SHARED_DIR) + "/testdata/gtcrn/mix.wav");
  auto ref = testing::read_wav_i16(std::string(DRAVO_SHARED_DIR) + "/testdata/gtcrn/enh_stream.wav");
  ASSERT_GT(mix.size(), 100000u);
  auto stage = GtcrnStage::make(model).value();
  auto out = stage->push(mix.data(), mix.size()).value();
  ASSERT_GT(out.size(), ref.size() / 2);
  std::vector<double> enh(out.size());
  for (size_t i = 0; i < out.size(); ++i) enh[i] = (out[i] - 0.3 * mix[i]) / 0.7;
  double best = -1e9;
  for (int lag : {-512, -256, 0, 256, 512}) {
    double err = 0, pow = 0;
    for (size_t i = 4096; i + 4096 < enh.size(); ++i) {
      long j = static_cast<long>(i) + lag;
      if (j < 0 || static_cast<size_t>(j) >= ref.size()) continue;
      err += (enh[i] - ref[j]) * (enh[i] - ref[j]);
      pow += ref[j] * ref[j];
    }
    best = std::max(best, 10 * std::log10(pow / err));
  }
  EXPECT_GT(best, 20.0);
}

}  // namespace
}  // namespace dravo::capture
