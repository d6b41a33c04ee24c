// The speed check's records: what a stored result is valid for (model, prompt,
// compute backend and device, server build), the four verdicts and the rule that gives
// them, the store "local-speed-check.json" (the last 8 results, oldest first), the
// power source read from /sys/class/power_supply, the decision whether a check runs,
// and the three sample dictations.
//
// Plain values and pure functions; a store belongs to one thread. `save` writes
// through the atomic-file helper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/llm/local_models.h"
#include "core/llm/local_runtime/backend.h"

namespace dravo::llm {

struct SpeedCheckKey {
  std::string model;
  std::string prompt;
  ComputeBackend backend = ComputeBackend::Cpu;
  std::optional<std::string> device;
  std::string runtime;  // the shipped server's build tag

  static SpeedCheckKey make(const LocalModelChoice& choice, const BackendProbe& probe);
  bool operator==(const SpeedCheckKey&) const = default;
};

enum class SpeedVerdict : uint8_t { Meets = 0, CleanupToSmall = 1, MoveUp = 2, Stays = 3 };
std::string_view verdict_word(SpeedVerdict v);  // "meets", "cleanup_to_small", "move_up", "stays"

struct SpeedTiming {
  std::optional<uint64_t> short_ms;
  std::optional<uint64_t> long_ms;
  bool operator==(const SpeedTiming&) const = default;
};

struct StoredVerdict {
  SpeedCheckKey key;
  SpeedVerdict verdict = SpeedVerdict::Stays;
  SpeedTiming timing;
  bool operator==(const StoredVerdict&) const = default;
};

// Large in force: both timings within 1200 and 3500 ms. Small on a base machine:
// "move up" when both, times 2.3, stay within those limits. Otherwise it stays.
SpeedVerdict verdict_of(bool large, LocalProfileTier tier, const SpeedTiming& timing);

std::optional<SpeedVerdict> verdict_in(std::span<const StoredVerdict> records, const LocalModelChoice& choice,
                                       const BackendProbe& probe);

inline constexpr size_t kMaxStoredVerdicts = 8;

struct SpeedCheckStore {
  std::vector<StoredVerdict> records;
  std::optional<std::filesystem::path> path;

  // Never fails and never writes: a missing, unreadable or malformed file is empty.
  static SpeedCheckStore open(std::optional<std::filesystem::path> path);
  std::optional<SpeedVerdict> verdict_for(const LocalModelChoice& choice, const BackendProbe& probe) const {
    return verdict_in(records, choice, probe);
  }
  // Replaces a record with the same key (moving it last), keeping the last 8.
  void record(StoredVerdict verdict);
  // Writes the file when the store has a path (nothing to do otherwise).
  Status<std::string> save() const;
};

// The compact JSON array of the records.
std::string store_text(std::span<const StoredVerdict> records);
// The records of a store file's text; an error for anything but the whole array.
Result<std::vector<StoredVerdict>, std::string> parse_store(std::string_view text);

enum class OnBattery : uint8_t { Yes, No, Unknown };
std::string_view on_battery_word(OnBattery b);  // "yes", "no", "unknown"
// A mains or USB supply online: no; else a discharging battery: yes; else unknown.
OnBattery power_source(const std::filesystem::path& root = "/sys/class/power_supply");

struct SpeedCheckFacts {
  LocalProfileTier tier = LocalProfileTier::Base;
  bool large = false;  // the size in force
  std::optional<ComputeBackend> backend;
  bool verdict_stored = false;
  bool engine_reachable = false;  // the local model is in use
  bool model_on_disk = false;
  bool busy = false;
  OnBattery on_battery = OnBattery::Unknown;
};

enum class SpeedCheckDecision : uint8_t { WillNotRun, Wait, Run };
SpeedCheckDecision decide(const SpeedCheckFacts& facts);

// The samples, sent in this order: a warm-up, then the short and the long one.
std::string_view speed_sample_warmup();
std::string_view speed_sample_short();
std::string_view speed_sample_long();

}  // namespace dravo::llm
