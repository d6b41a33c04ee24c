// The paste-check state and report: the last clipboard fallback of the run and the
// facts the interface shows when pasting does not work.
//
// PasteCheckState is safe for concurrent use; the rest are plain values.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/pipeline_runner/delivery/x11/text_injector.h"
#include "core/pipeline_runner/reports/trace.h"

namespace dravo::pipeline_runner {

enum class AccessibilityState : uint8_t { Off, Allowed, NotApplicable };
enum class TemporaryLocation : uint8_t { False, True, NotApplicable };

struct LastFallback {
  uint64_t at_unix_ms = 0;
  std::optional<ClipboardFallbackCause> cause;
  bool operator==(const LastFallback&) const = default;
};

class PasteCheckState {
 public:
  // Pasted clears the cause (the time stays); a fallback sets both; Failed changes nothing.
  void record(const InjectionOutcome& outcome, uint64_t now_unix_ms);
  LastFallback last() const;
  // The user dismissed the paste check: no cause is held any more.
  void forget();

 private:
  mutable std::mutex mu_;
  LastFallback last_;
};

struct PasteCheckFacts {
  std::string app_version;                        // "appVersion"
  std::optional<std::string> os_version;          // "osVersion"
  AccessibilityState accessibility;               // "accessibility"
  TemporaryLocation temporary_location;           // "temporaryLocation"
  std::vector<DictationOutcome> recent_outcomes;  // "recentOutcomes"
  LastFallback last_fallback;                     // "lastCause", "lastAtUnixMs" when a cause is held
  std::string details;                            // "details"
};

std::string_view spelling(AccessibilityState v);  // "off", "allowed", "not_applicable"
std::string_view spelling(TemporaryLocation v);   // "false", "true", "not_applicable"

PasteCheckFacts facts_from(std::string app_version, std::optional<std::string> os_version,
                           AccessibilityState accessibility, TemporaryLocation temporary_location,
                           LastFallback last_fallback, std::vector<DictationOutcome> recent_outcomes);

}  // namespace dravo::pipeline_runner
