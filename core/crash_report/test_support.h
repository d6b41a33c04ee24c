// Shared by the crash capture tests: a private temporary folder, file reading, and a
// trace sink that keeps the crashes handed to it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/crash_report/trace.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::crash_report::testing {

// Gives a test its own folder for as long as the object lives: the constructor makes it empty and
// the destructor removes it with all it holds.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    // The process id separates test programs running at once, the counter separates objects within
    // one program: process 4242 gets "dravo-crash-4242-0", then "dravo-crash-4242-1".
    path_ = std::filesystem::temp_directory_path() /
            ("dravo-crash-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // Process ids are reused, so a folder left by a run that died early may still carry this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal instead of throwing; an exception leaving a
    // destructor would end the whole test program.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string, so a test that must tell "missing" from
// "empty" has to check existence itself.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the text can be read back as soon
  // as the function returns. Earlier content is replaced.
  std::ofstream(p, std::ios::binary) << text;
}

// Names in a folder, sorted; empty when it does not exist.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    out.push_back(it->path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

class CrashSink final : public pipeline_runner::TraceSink {
 public:
  void record(pipeline_runner::DictationTrace) override {}
  void record_meeting(const pipeline_runner::MeetingTraceRecord&) override {}
  void record_meeting_notes(const pipeline_runner::MeetingNotesRecord&) override {}
  void record_crash(const pipeline_runner::CrashRecord& c) override {
    std::lock_guard lock(mu_);
    // The sink interface passes the base type. The reference cast throws std::bad_cast for any
    // other record type, so a wrong type cannot be stored unnoticed.
    crashes_.push_back(dynamic_cast<const RecordedCrash&>(c));
  }
  void record_calendar(const pipeline_runner::CalendarSignalRecord&) override {}
  void record_usage(const pipeline_runner::UsageSignalRecord&) override {}
  void record_speed_check(const pipeline_runner::SpeedCheckRecord&) override {}

  // Returns a copy made under the lock, so a test can inspect it while other threads go on
  // recording.
  std::vector<RecordedCrash> crashes() const {
    std::lock_guard lock(mu_);
    return crashes_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    crashes_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedCrash> crashes_;
};

}  // namespace dravo::crash_report::testing
