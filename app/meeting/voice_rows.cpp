/*
 * Turns voiceprints into rows for display, leaving out revoked ones and looking up source meetings
 * through a map that lives for one call. The overload that takes a store only wraps it as a
 * reader, so both forms run the same loop.
 */
#include "app/meeting/voice_rows.h"

#include <map>

namespace dravo::app::meeting {

namespace sp = dravo::speaker;

namespace {

// Without a default case the compiler can warn when a state is added. Revoked, and a value outside
// the enum, end at the last return.
std::string state_word(sp::VoiceprintState state) {
  switch (state) {
    case sp::VoiceprintState::Candidate: return "candidate";
    case sp::VoiceprintState::Confirmed: return "confirmed";
    case sp::VoiceprintState::Trusted: return "trusted";
    case sp::VoiceprintState::Revoked: break;
  }
  return "revoked";
}

}  // namespace

std::vector<VoiceprintView> voiceprint_rows(const std::vector<sp::Voiceprint>& prints,
                                            const MeetingReader& read_meeting) {
  std::map<std::string, std::optional<uint64_t>> starts;
  std::vector<VoiceprintView> rows;
  for (const auto& print : prints) {
    if (print.state == sp::VoiceprintState::Revoked) continue;
    auto known = starts.find(print.source_meeting);
    if (known == starts.end()) {
      std::optional<uint64_t> start;
      // A failed read and a missing row both leave the start empty. That answer is kept as well,
      // so neither is read again.
      if (auto row = read_meeting(print.source_meeting); row && *row) start = (*row)->started_at_unix_ms;
      known = starts.emplace(print.source_meeting, start).first;
    }
    // Rounded down, so 2999 ms gives 2. The cap below is applied before narrowing, because a plain
    // cast would wrap.
    const uint64_t seconds = print.clean_ms / 1000;
    rows.push_back({print.id, state_word(print.state), print.source_meeting, known->second,
                    seconds > 4294967295u ? 4294967295u : static_cast<uint32_t>(seconds), print.created_at_unix_ms});
  }
  return rows;
}

std::vector<VoiceprintView> voiceprint_rows(const std::vector<sp::Voiceprint>& prints,
                                            dravo::meeting::MeetingStore& store) {
  return voiceprint_rows(prints, [&store](const std::string& id) { return store.meeting(id); });
}

}  // namespace dravo::app::meeting
