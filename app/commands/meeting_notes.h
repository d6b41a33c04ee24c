// Who would write a meeting's notes now, as `meeting_notes_model_status` answers it:
// the facts are gathered by the command (settings, key ring, memory, model cache) and
// turned into the reply here, so the reply's rules are one pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/state/own_server.h"
#include "core/llm/local_models.h"

namespace dravo::commands {

inline constexpr uint32_t kNotesMemoryFloorGb = 8;

struct NotesModelFacts {
  app::LiveNotesRoute route = app::NotesLocal{};
  std::optional<uint32_t> ram_gb;                    // total memory in whole GiB; none when unknown
  const llm::LocalModelSpec* notes_model = nullptr;  // none: the profile names no hub file
  bool cached = false;                               // the notes model's file is in the cache
};

// {"modelId","displayName","capability":{"kind",...}}
std::string notes_model_status_json(const NotesModelFacts& facts);

}  // namespace dravo::commands
