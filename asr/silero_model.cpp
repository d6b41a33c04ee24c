// The embedded Silero voice-activity model's bytes.
#include "asr/silero_vad.h"

#ifdef DRAVO_SILERO_MODEL
// In the section of the embedded models, apart from the data read at start (see
// dravo_embed_model in cmake/Dravo.cmake).
__asm__(
    ".section dravo_models,\"a\",@progbits\n"
    ".balign 16\n"
    ".global dravo_silero_model_begin\n"
    "dravo_silero_model_begin:\n"
    ".incbin \"" DRAVO_SILERO_MODEL
    "\"\n"
    ".global dravo_silero_model_end\n"
    "dravo_silero_model_end:\n"
    ".previous\n");
extern "C" const uint8_t dravo_silero_model_begin[];
extern "C" const uint8_t dravo_silero_model_end[];
#endif

namespace dravo::asr {

std::span<const uint8_t> embedded_silero_model() {
#ifdef DRAVO_SILERO_MODEL
  return {dravo_silero_model_begin, dravo_silero_model_end};
#else
  return {};
#endif
}

}  // namespace dravo::asr
