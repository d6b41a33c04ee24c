// Test doubles of assistant access: a tool host over a real meeting store in a
// temporary folder, with switches for access and sharing, a gate to hold a call in
// its work, and the usage signals it was given.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/assistant/tools.h"
#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::app::assistant::testing {

constexpr uint64_t kFirstStart = 1741338300000;  // 2025-03-07 09:05 UTC

inline std::string meeting_id(uint64_t n) {
  return Ulid::from_parts(kFirstStart + n * 60'000, 1, 2).value().to_string();
}

class FakeHost final : public ToolHost {
 public:
  explicit FakeHost(std::filesystem::path folder) {
    auto s = meeting::LmdbMeetingStore::open(folder);
    EXPECT_TRUE(s) << s.error().to_string();
    store_ = std::shared_ptr<meeting::MeetingStore>(std::move(*s));
  }

  // `n` meetings, the i-th (from 0) `i` minutes after the first; every third in
  // project "Launch", the others in none; each with `paragraphs` transcript lines.
  void add_meetings(size_t n, size_t paragraphs = 3, size_t chars = 20) {
    for (size_t i = 0; i < n; ++i) {
      meeting::MeetingRecord r;
      r.id = meeting_id(i);
      r.started_at_unix_ms = kFirstStart + i * 60'000;
      r.ended_at_unix_ms = r.started_at_unix_ms + 30 * 60'000;
      r.duration_ms = 30 * 60'000;
      r.state = meeting::MeetingState::complete();
      if (i % 3 == 0) r.filing.project = "Launch";
      ASSERT_TRUE(store_->insert_meeting(r));
      std::vector<meeting::Utterance> batch;
      for (size_t p = 0; p < paragraphs; ++p) {
        const uint64_t at = p * 20'000;  // 20 s apart: one paragraph each
        batch.push_back(meeting::testing::utterance(r.id, p + 1, meeting::SpoolTrack::Microphone,
                                                    {at * 16, (at + 1000) * 16}, std::string(chars, 'a' + p % 26), {},
                                                    r.started_at_unix_ms));
      }
      ASSERT_TRUE(store_->write_utterance_batch(batch));
    }
  }

  bool access_on() override { return access.load(); }
  bool transcripts_shared() override { return shared.load(); }
  Result<std::shared_ptr<meeting::MeetingStore>, std::string> meeting_store() override {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    return store_;
  }
  void record_usage(const pipeline_runner::UsageSignal& signal) override {
    std::lock_guard lock(mu_);
    usage_.push_back(signal);
  }

  // Calls wait inside their work (gate held) until `release`.
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Blocks until `n` calls have reached the store.
  void wait_entered(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }
  std::vector<pipeline_runner::UsageSignal> usage() {
    std::lock_guard lock(mu_);
    return usage_;
  }
  meeting::MeetingStore& store() { return *store_; }

  std::atomic<bool> access{true};
  std::atomic<bool> shared{true};

 private:
  std::shared_ptr<meeting::MeetingStore> store_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  size_t entered_ = 0;
  std::vector<pipeline_runner::UsageSignal> usage_;
};

// A temporary folder for one test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/dravo-assist-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace dravo::app::assistant::testing
