// The thresholds and lengths speaker separation works with. The built-in defaults are
// the only values the system runs with; the record is a plain value, copied into each
// speaker lane and passed by reference to the passes after a meeting.
#pragma once

#include <cstdint>

namespace dravo::speaker {

struct SpeakerTuning {
  uint64_t show_after_ms = 6000;
  uint64_t min_run_ms = 2000;
  uint64_t min_decision_ms = 3000;
  uint64_t min_enrol_clean_ms = 4000;
  uint64_t full_print_clean_ms = 15000;
  uint64_t short_run_ms = 3000;
  uint64_t voice_piece_shift_ms = 280;
  uint64_t voice_min_piece_ms = 500;
  uint64_t voice_lead_min_ms = 1500;
  uint64_t max_prints_per_space = 5;
  uint32_t reserved_count = 1;  // carried with the record; no operation reads it
  float identify_score = 0.55f;
  float suggest_score = 0.40f;
  float short_identify_score = 0.50f;
  float identify_margin = 0.10f;
  float join_score = 0.68f;
  float merge_score = 0.60f;
  float reassign_score = 0.50f;
  float keep_previous_score = 0.45f;
  float voice_strong_score = 0.70f;
  float voice_lead_score = 0.55f;
  float voice_lead_margin = 0.10f;
  float voice_previous_score = 0.35f;

  bool operator==(const SpeakerTuning&) const = default;
};

}  // namespace dravo::speaker
