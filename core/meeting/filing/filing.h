// Filing a meeting under a project and tags: how a typed name is cleaned and limited,
// how two names compare, how a new name takes the spelling already in use, and the
// two writes that change a meeting's filing. Every path into the filing goes through
// these rules. Functions that take a store read and write only through it; the rest
// are pure. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/meeting/store/filing_names.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::meeting::filing {

inline constexpr size_t kMaxProjectChars = 60;
inline constexpr size_t kMaxTagChars = 32;
inline constexpr size_t kMaxTags = 10;

enum class FilingRefusal : uint8_t { ProjectNameTooLong = 0, EmptyTag = 1, TagTooLong = 2, TooManyTags = 3 };

// The sentence the application shows for a refusal.
std::string_view refusal_text(FilingRefusal refusal);

class FilingError {
 public:
  static FilingError store(MeetingStoreError e) { return FilingError(std::move(e)); }
  static FilingError refused(FilingRefusal r) { return FilingError(r); }

  bool is_refusal() const { return std::holds_alternative<FilingRefusal>(v_); }
  // Only when `is_refusal()`; otherwise the store's error.
  FilingRefusal refusal() const { return std::get<FilingRefusal>(v_); }
  const MeetingStoreError& store_error() const { return std::get<MeetingStoreError>(v_); }
  // The refusal's sentence, or the store error's.
  std::string to_string() const;
  bool operator==(const FilingError&) const = default;

 private:
  explicit FilingError(std::variant<MeetingStoreError, FilingRefusal> v) : v_(std::move(v)) {}
  std::variant<MeetingStoreError, FilingRefusal> v_;
};

// Runs of Unicode White_Space become one space; leading and trailing runs go; case kept.
std::string clean_name(std::string_view typed);

// The clean project name; none (an empty clean form) means no project.
Result<std::optional<std::string>, FilingRefusal> project_name(std::string_view typed);

// The clean tags in typed order, later spellings of a name already kept dropped. The
// first failing entry decides the refusal; an empty list is valid.
Result<std::vector<std::string>, FilingRefusal> tag_names(const std::vector<std::string>& typed);

// The clean project name, spelled as the newest other meeting (not `leave_out`)
// that uses the same name spells it. The store is read only for a non-empty name.
Result<std::optional<std::string>, FilingError> settle_project_name(MeetingStore& store, std::string_view typed,
                                                                    std::optional<std::string_view> leave_out);

// Files meeting `id` under the settled project (none clears it); answers the project
// as stored. A refusal writes nothing.
Result<std::optional<std::string>, FilingError> file_project(MeetingStore& store, std::string_view id,
                                                             std::string_view typed);

// Replaces meeting `id`'s tags with the clean tags, each spelled as another meeting
// already spells it; answers the tags as stored. A refusal writes nothing.
Result<std::vector<std::string>, FilingError> file_tags(MeetingStore& store, std::string_view id,
                                                        const std::vector<std::string>& typed);

}  // namespace dravo::meeting::filing

DRAVO_FORMAT_AS_STRING(dravo::meeting::filing::FilingError);
