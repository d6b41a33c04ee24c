// The speaker store's plain records that voice matching reads: who a remembered
// person is and which of their voiceprints may be compared. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravo::speaker {

// A person's id: a ULID in its canonical 26-character form, compared byte for byte.
using PersonId = std::string;

// Codes 0 to 3, written "Candidate", "Confirmed", "Trusted" and "Revoked".
enum class VoiceprintState : uint8_t { Candidate = 0, Confirmed = 1, Trusted = 2, Revoked = 3 };

const char* voiceprint_state_name(VoiceprintState state);

struct MatchingPrint {
  std::vector<float> embedding;
  VoiceprintState state = VoiceprintState::Candidate;
  uint64_t clean_ms = 0;
  bool operator==(const MatchingPrint&) const = default;
};

// A live person offered for matching, with their usable prints in one embedding space.
struct MatchingPerson {
  PersonId id;
  std::string name;
  std::vector<MatchingPrint> prints;
  bool operator==(const MatchingPerson&) const = default;
};

}  // namespace dravo::speaker
