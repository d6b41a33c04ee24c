/*
 * Judges microphone access by one default-input query to the audio backend; a request simply
 * repeats that probe.
 */
#include "core/capture/mic_authorization.h"

#include "core/capture/audio_backend.h"

namespace dravo::capture {

MicProbe probe_mic_authorization() {
  auto backend = audio_backend();
  auto def = backend->default_device(false);
  if (!def) return {false, MicAuthorization::Unknown};
  // An empty uid is an answer without a device: status stays Granted and only device_found turns
  // false.
  if (def->uid.empty()) return {true, MicAuthorization::Granted, false};
  return {true, MicAuthorization::Granted};
}

MicAuthorization request_mic_authorization() { return probe_mic_authorization().status; }

}  // namespace dravo::capture
