/*
 * Accepts a transcription as the requested model's only when ids and backends agree exactly; the
 * reported engine name is not compared.
 */
#include "core/pipeline_runner/live_asr.h"

namespace dravo::pipeline_runner {

bool engine_identity_matches(std::string_view requested_model_id, const asr::EngineDescriptor& descriptor,
                             const EngineIdentity& identity) {
  return requested_model_id == descriptor.model_id && requested_model_id == identity.model_id &&
         descriptor.backend.in_force == identity.backend;
}

}  // namespace dravo::pipeline_runner
