/*
 * Remembers the latest clipboard fallback and turns it, with the other facts, into a report that
 * people can read. Outcomes go in through `record`, and `last` returns a copy made under the same
 * mutex, so time and cause always belong together. That copy is then handed to facts_from, which
 * holds no state of its own and writes enum values with the `spelling` functions.
 */
#include "core/pipeline_runner/delivery/x11/paste_check.h"

#include <fmt/format.h>

namespace dravo::pipeline_runner {

void PasteCheckState::record(const InjectionOutcome& outcome, uint64_t now_unix_ms) {
  std::lock_guard lock(mu_);
  if (std::holds_alternative<InjectionOutcome::Pasted>(outcome.value)) {
    // Only the cause is cleared, so a reader must look at the cause before using the time.
    last_.cause.reset();
  } else if (auto* fb = std::get_if<InjectionOutcome::ClipboardFallback>(&outcome.value)) {
    last_.at_unix_ms = now_unix_ms;
    last_.cause = fb->cause;
  }
}

void PasteCheckState::forget() {
  std::lock_guard lock(mu_);
  last_.cause.reset();
}

LastFallback PasteCheckState::last() const {
  std::lock_guard lock(mu_);
  return last_;
}

std::string_view spelling(AccessibilityState v) {
  switch (v) {
    case AccessibilityState::Off: return "off";
    case AccessibilityState::Allowed: return "allowed";
    default: return "not_applicable";
  }
}

std::string_view spelling(TemporaryLocation v) {
  switch (v) {
    case TemporaryLocation::False: return "false";
    case TemporaryLocation::True: return "true";
    default: return "not_applicable";
  }
}

PasteCheckFacts facts_from(std::string app_version, std::optional<std::string> os_version,
                           AccessibilityState accessibility, TemporaryLocation temporary_location,
                           LastFallback last_fallback, std::vector<DictationOutcome> recent_outcomes) {
  std::vector<std::string_view> names;
  for (DictationOutcome o : recent_outcomes) names.push_back(spelling(o));
  std::string details = fmt::format(
      "Dravo {}\nOS: linux {}\nAccessibility: {}\nTemporary location: {}\nLast fallback: {}\n"
      "Recent outcomes: {}",
      app_version, os_version ? *os_version : "unknown", spelling(accessibility), spelling(temporary_location),
      last_fallback.cause ? spelling(*last_fallback.cause) : std::string_view("none"), fmt::join(names, ", "));
  // The moves come after the text is formatted, because `details` reads the same strings; moved
  // earlier, they could print empty.
  return {std::move(app_version),     std::move(os_version), accessibility,     temporary_location,
          std::move(recent_outcomes), last_fallback,         std::move(details)};
}

}  // namespace dravo::pipeline_runner
