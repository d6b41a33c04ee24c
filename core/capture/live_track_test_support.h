// A meeting track the capture's services tests drive as the meeting does: started from
// the default device order at a given origin, its chunks collected on a thread of their
// own until the capture ends, then finished; and what the tests read of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/capture/track_source.h"

namespace dravo::capture::testing {

struct LiveTrack {
  TrackKind kind;
  std::unique_ptr<TrackHandle> handle;
  std::mutex mu;
  std::vector<StampedChunk> chunks;
  CaptureResult<TrackReport> report = Err(CaptureError::device("not finished"));
  std::thread session;

  // `on_failure` hears what the capture reports as failing; by default nothing is checked.
  LiveTrack(
      TrackKind k, uint64_t origin, std::function<void(std::string)> on_failure = [](std::string) {})
      : kind(k) {
    auto [tx, rx] = make_channel<StampedChunk>(4096);
    TrackSelection sel{kind, std::make_shared<ResolvedInputSlot>(), default_input_device_order()};
    CaptureFailureWatch watch(nullptr, nullptr, std::move(on_failure));
    auto h = start_track(
        TrackSpec{std::nullopt, origin, kind}, sel, std::move(tx), [] {}, watch);
    EXPECT_TRUE(h) << h.error().to_string();
    if (!h) return;
    handle = std::move(*h);
    session = std::thread([this, rx = std::move(rx)]() mutable {
      for (;;) {
        std::optional<StampedChunk> c;
        if (rx.recv_for(std::chrono::milliseconds(25), c) == RecvStatus::Closed) break;
        if (c) {
          std::lock_guard lock(mu);
          chunks.push_back(std::move(*c));
        }
      }
      report = handle->finish(std::chrono::seconds(5));
    });
  }
  ~LiveTrack() {
    if (session.joinable()) session.join();
  }
  void stop() {
    if (handle) handle->request_stop();
    if (session.joinable()) session.join();
  }
  void ended() {  // the capture ends by itself
    if (session.joinable()) session.join();
  }
  size_t received() {
    std::lock_guard lock(mu);
    return chunks.size();
  }
  // Samples louder than 0.05 in the chunks from index `from` on.
  uint64_t loud_from(size_t from) {
    std::lock_guard lock(mu);
    uint64_t loud = 0;
    for (size_t i = from; i < chunks.size(); ++i)
      for (float s : chunks[i].samples) loud += std::abs(s) > 0.05f;
    return loud;
  }
  // Whether the last chunk received is quiet: a tone played before has come through.
  bool quiet_at_end() {
    std::lock_guard lock(mu);
    if (chunks.empty()) return false;
    for (float s : chunks.back().samples)
      if (std::abs(s) > 0.05f) return false;
    return true;
  }
  // What the capture itself dropped or filled, and where the loud samples lie (10 ms
  // blocks with any), for a failure's message: a tone that is short on the track but
  // whole where it was captured was lost before the capture.
  std::string account(size_t from) {
    std::lock_guard lock(mu);
    std::string out = std::string(track_short_name(kind)) + ":";
    if (report) {
      out += " ring overruns " + std::to_string(report->ring_overruns) + ", losses";
      for (const auto& l : report->losses)
        out += " " + std::to_string(l.start_sample) + ".." + std::to_string(l.end_sample);
    }
    out += "; loud from";
    bool in = false;
    uint64_t at = 0;
    for (size_t i = from; i < chunks.size(); ++i)
      for (size_t k = 0; k < chunks[i].samples.size(); k += 160) {
        bool loud = false;
        for (size_t j = k; j < std::min(k + 160, chunks[i].samples.size()); ++j)
          loud |= std::abs(chunks[i].samples[j]) > 0.05f;
        at = chunks[i].start_sample + k;
        if (loud != in) out += (loud ? " " : "..") + std::to_string(at);
        in = loud;
      }
    if (in) out += ".." + std::to_string(at);
    return out + "\n";
  }
  // The chunks follow one another from `origin`; returns the end.
  uint64_t contiguous_from(uint64_t origin) {
    std::lock_guard lock(mu);
    uint64_t at = origin;
    for (const auto& c : chunks) {
      EXPECT_EQ(c.start_sample, at);
      at = c.start_sample + c.samples.size();
    }
    return at;
  }
};

// 10 ms blocks of the chunks louder than 0.05, as runs [from, to) in samples.
inline std::vector<std::pair<uint64_t, uint64_t>> loud_runs(const std::vector<StampedChunk>& chunks) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (const auto& c : chunks)
    for (size_t k = 0; k < c.samples.size(); k += 160) {
      bool loud = false;
      for (size_t j = k; j < std::min(k + 160, c.samples.size()); ++j) loud |= std::abs(c.samples[j]) > 0.05f;
      if (!loud) continue;
      const uint64_t at = c.start_sample + k;
      if (!runs.empty() && at <= runs.back().second + 160) runs.back().second = std::max(runs.back().second, at + 160);
      else runs.emplace_back(at, at + 160);
    }
  return runs;
}

}  // namespace dravo::capture::testing
