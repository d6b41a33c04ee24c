// Test helper: the real local launch path with the test-model step's GGUF. The
// shipped server is found in the build's application folder and verified against its
// pinned manifest, its backend probed, and the plan built for a real row of the local
// models, whose file here is the test-model step's converted GGUF (the rows' own files
// are not served by the model hub), with one server thread (kTestServerThreads).
#pragma once

#include <filesystem>
#include <string>

#include "core/base/test_models.h"
#include "core/llm/local_models.h"
#include "core/llm/local_runtime/runtime_lookup.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::llm::testing {

// The plan for row `model_id` at `context_profile`, or the sentence to fail with.
inline Result<PlannedLaunch, std::string> real_gguf_plan(std::string_view model_id, uint8_t context_profile) {
  auto gguf = dravo::testing::test_model("local-llm/model.gguf");
  if (!gguf) return Err(gguf.error());
  const LocalModelSpec* row = find_local_model(model_id);
  if (!row) return Err("no local model row " + std::string(model_id));
  LocatorSeams seams;
  seams.resource_dir = [] {
    return std::optional<std::filesystem::path>(std::filesystem::path(DRAVO_BINARY_DIR) / "app");
  };
  const std::filesystem::path file = std::filesystem::canonical(*gguf);
  seams.model_path = [file](const LocalModelSpec&) { return std::optional<std::filesystem::path>(file); };
  RuntimeLocator locator(std::move(seams));
  auto planned = locator.launch_plan_for(*row, context_profile);
  if (!planned) return Err(planned.error().detail);
  planned->plan.threads = kTestServerThreads;  // a test shares the machine with others
  return std::move(*planned);
}

}  // namespace dravo::llm::testing
