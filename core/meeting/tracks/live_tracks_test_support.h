// Test helper: a meeting's two tracks live on the sound server (scripts/with-services),
// each through its own track thread, the microphone's with the echo stage given, and what
// each track delivered kept in order. Header-only; for the tracks' services tests. Used
// by one test thread; a capture's failure is a test failure.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/meeting/echo/echo.h"
#include "core/meeting/tracks/boundaries.h"
#include "core/meeting/tracks/fan.h"

namespace dravo::meeting::testing {

// True once `done` holds, checked every 20 ms for at most `limit`.
inline bool wait_for(std::chrono::seconds limit, const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (done()) return true;
  return done();
}

// One track: its thread, what it delivered (in order) and its report.
struct LiveTrack {
  std::optional<rt::JoinHandle<void>> fan;
  rt::Sender<bool> stop;
  rt::Receiver<FanReport> report;
  std::mutex mu;
  std::vector<StampedChunk> chunks;
  std::thread collector;

  // The track's audio from sample 0 on, made-up silence included.
  std::vector<float> audio() {
    std::lock_guard lock(mu);
    std::vector<float> out;
    for (const auto& c : chunks) {
      if (out.size() < c.start_sample) out.resize(c.start_sample, 0.0f);
      out.resize(c.start_sample);
      out.insert(out.end(), c.samples.begin(), c.samples.end());
    }
    return out;
  }
  uint64_t end() {
    std::lock_guard lock(mu);
    return chunks.empty() ? 0 : chunks.back().end_sample();
  }
};

// The microphone (`mic`) and system (`sys`) tracks of one meeting.
class LiveTracks {
 public:
  LiveTracks()
      : opener_(std::make_shared<CaptureTrackOpener>(capture::default_input_device_order(),
                                                     capture::default_input_device_order())) {}
  // A test that ended early still stops its tracks.
  ~LiveTracks() {
    if (!stopped_) (void)stop();
  }

  LiveTrack& mic() { return tracks_[0]; }
  LiveTrack& sys() { return tracks_[1]; }

  // Opens both tracks and starts their threads; the microphone's runs `echo`, fed by
  // `reference` from the system's. The error's sentence, or empty.
  std::string start(std::unique_ptr<EchoStage> echo, std::unique_ptr<ReferenceSender> reference) {
    for (SpoolTrack kind : {SpoolTrack::Microphone, SpoolTrack::System}) {
      LiveTrack& t = kind == SpoolTrack::Microphone ? mic() : sys();
      TrackFan fan;
      fan.track = kind;
      capture::CaptureFailureWatch failures(nullptr, nullptr, [](std::string text) { ADD_FAILURE() << text; });
      fan.watch = failures;
      auto opening = open_track(*opener_, {kind, 0, std::nullopt}, TrackSignal(fan.capture_ended), failures, *clock_);
      if (!opening) return opening.error().to_string();
      fan.opening = std::move(*opening);
      auto [stop_tx, stop_rx] = rt::unbounded_channel<bool>();
      t.stop = std::move(stop_tx);
      fan.stop = std::move(stop_rx);
      fan.notes = notes_.first;
      if (kind == SpoolTrack::Microphone) fan.echo = std::move(echo);
      else fan.reference = std::move(reference);
      auto [mark_tx, mark_rx] = rt::channel<PauseMark>(kMarkQueue);
      fan.marks = std::move(mark_rx);
      auto [block_tx, block_rx] = rt::channel<StampedChunk>(kCaptureQueue);
      FanConsumer consumer;
      consumer.sink = block_sink(std::move(block_tx));
      consumer.name = "boundary";
      fan.consumers.push_back(std::move(consumer));
      t.collector = std::thread([&t, rx = std::move(block_rx), mark_tx = std::move(mark_tx)] {
        while (auto c = rx.recv_blocking()) {
          std::lock_guard lock(t.mu);
          t.chunks.push_back(std::move(*c));
        }
      });
      fan.opener = opener_;
      fan.flags = flags_;
      fan.clock = clock_;
      fan.start_ms = clock_->mono_ms();
      auto [report_tx, report_rx] = rt::unbounded_channel<FanReport>();
      t.report = std::move(report_rx);
      auto thread = spawn_track_fan(std::move(fan), std::move(report_tx));
      if (!thread) return "the track thread did not start";
      t.fan.emplace(std::move(*thread));
    }
    return {};
  }

  // Stops both tracks and waits for them: their reports, microphone first, or none when a
  // track refused the stop, failed or sent no report.
  std::optional<std::array<FanReport, 2>> stop() {
    stopped_ = true;
    flags_.stopping->store(true);
    bool whole = true;
    for (auto& t : tracks_) whole = t.stop.try_send(true) && whole;
    std::array<FanReport, 2> reports;
    for (size_t i = 0; i < 2; ++i) {
      if (!tracks_[i].fan || !tracks_[i].fan->join()) whole = false;
      tracks_[i].fan.reset();
      if (tracks_[i].collector.joinable()) tracks_[i].collector.join();
      auto r = tracks_[i].report.try_recv();
      if (r) reports[i] = std::move(*r);
      else whole = false;
    }
    if (!whole) return std::nullopt;
    return reports;
  }

 private:
  std::shared_ptr<SystemClock> clock_ = std::make_shared<SystemClock>();
  std::shared_ptr<CaptureTrackOpener> opener_;
  MeetingFlags flags_;
  std::pair<rt::Sender<SessionNote>, rt::Receiver<SessionNote>> notes_ = rt::channel<SessionNote>(kSessionInbox);
  LiveTrack tracks_[2];
  bool stopped_ = false;
};

}  // namespace dravo::meeting::testing
