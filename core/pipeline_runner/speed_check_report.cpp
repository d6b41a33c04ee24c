/*
 * Turns a finished speed check into one line of debug text and recovers the concrete report from
 * its base record. Enum values become their names, strings are quoted, and a timing that was not
 * measured prints as None.
 */
#include "core/pipeline_runner/speed_check_report.h"

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::pipeline_runner {
namespace {

std::string_view tier_variant(llm::LocalProfileTier t) {
  switch (t) {
    case llm::LocalProfileTier::Low: return "Low";
    case llm::LocalProfileTier::Base: return "Base";
    case llm::LocalProfileTier::Gpu: return "Gpu";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new tier lacks a name.
  return "Base";
}

std::string_view verdict_variant(llm::SpeedVerdict v) {
  switch (v) {
    case llm::SpeedVerdict::Meets: return "Meets";
    case llm::SpeedVerdict::CleanupToSmall: return "CleanupToSmall";
    case llm::SpeedVerdict::MoveUp: return "MoveUp";
    case llm::SpeedVerdict::Stays: return "Stays";
  }
  return "Stays";
}

std::string optional_ms(const std::optional<uint64_t>& ms) {
  return ms ? fmt::format("Some({})", *ms) : std::string("None");
}

}  // namespace

std::string SpeedCheckReport::debug_rendering() const {
  // Doubled braces print as single ones. The backend is printed as its number, not its name, and
  // any size other than Large prints as Small.
  return fmt::format(
      "SpeedCheckReport {{ profile: {}, size: {}, model: {}, prompt: {}, backend: {}, timing: SpeedTiming {{ "
      "short_ms: {}, long_ms: {} }}, verdict: {} }}",
      tier_variant(profile), size == llm::LocalCleanupSize::Large ? "Large" : "Small", log::quote_debug(model),
      log::quote_debug(prompt), static_cast<unsigned>(backend), optional_ms(timing.short_ms),
      optional_ms(timing.long_ms), verdict_variant(verdict));
}

const SpeedCheckReport* as_speed_check(const SpeedCheckRecord& record) {
  // The pointer form of the cast gives null for another type instead of throwing. The result
  // points into `record` and is valid only as long as it.
  return dynamic_cast<const SpeedCheckReport*>(&record);
}

}  // namespace dravo::pipeline_runner
