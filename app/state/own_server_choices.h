// What the settings pages send about the user's own server and the live meeting notes:
// a server draft to save or to verify, with which key it uses, and the notes switch.
// The interface commands read their arguments into these as they are (their readers
// are app/commands/arg_records.h's). Plain values; `secret` is a key: never logged or
// echoed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/config/enums.h"

namespace dravo::app {

// Which API key an own server uses.
struct OwnServerCredential {
  enum class Kind : uint8_t { None, UseSaved, Replace };
  Kind kind = Kind::None;
  std::string secret;  // Replace only
};

// `draft` of `save_own_server`.
struct OwnServerSave {
  std::string base_url;
  std::string model;
  std::optional<uint32_t> context_tokens;
  OwnServerCredential credential;
};

// `draft` of `verify_own_server`.
struct OwnServerDraft {
  std::string base_url;
  std::optional<std::string> model;
  OwnServerCredential credential;
  bool check_structured = false;
};

// `choice` of `set_meeting_notes_use_cleanup_provider`.
struct MeetingNotesSwitch {
  enum class Kind : uint8_t { Off, Cloud, OwnServer };
  Kind kind = Kind::Off;
  config::CleanupProvider provider = config::CleanupProvider::OpenRouter;  // Cloud
  std::string base_url;                                                    // OwnServer
  std::string model;                                                       // OwnServer
};

}  // namespace dravo::app
