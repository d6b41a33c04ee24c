// One update check: asks the release feed for the newest release (30 s, a manifest of
// at most 1 MiB) and says whether it is newer than the running version.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/base/runtime_task.h"
#include "core/update/manifest.h"

namespace dravo::update {

inline constexpr std::string_view kNoUpdateAddress = "this build has no update address";

struct CheckOutcome {
  enum class Kind : uint8_t { UpToDate, Available, Failed };
  Kind kind = Kind::UpToDate;
  std::string version;               // Available
  std::optional<std::string> notes;  // Available, when the release has notes
  std::string error;                 // Failed
  bool operator==(const CheckOutcome&) const = default;
};

struct CheckAnswer {
  CheckOutcome outcome;
  std::optional<Manifest> manifest;  // the offered release, when Available
};

// 204, or a manifest whose version is not newer than `running`: UpToDate. An empty
// `base` fails with "this build has no update address" and asks nothing.
rt::Task<CheckAnswer> check(std::shared_ptr<const http::Client> client, std::string base, std::string running);

}  // namespace dravo::update
