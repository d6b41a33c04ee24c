// Microphone access. On Linux there is no per-application permission, so nothing is
// ever "not yet requested": access counts as granted when the sound server answers,
// and a missing default source is a missing microphone. Never prompts.
#pragma once

#include <cstdint>

namespace dravo::capture {

enum class MicAuthorization : uint8_t { Granted = 0, Denied = 1, NotDetermined = 2, Restricted = 3, Unknown = 4 };

struct MicProbe {
  bool device_query_ok = false;  // the server answered the default-device query
  MicAuthorization status = MicAuthorization::Unknown;
  bool device_found = true;  // the server names a default source
};

MicProbe probe_mic_authorization();
// Nothing to ask on Linux: reads the state again.
MicAuthorization request_mic_authorization();

}  // namespace dravo::capture
