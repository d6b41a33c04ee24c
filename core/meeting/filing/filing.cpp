/*
 * Cleans and limits typed project and tag names, matches them to spellings already in use, and
 * stores them on a meeting. Two pure functions turn typed text into a clean value or a refusal;
 * the functions that take a store run them first, then read the names in use, and write last, so a
 * refusal returns before any store access. Refusals and store errors leave through one error type.
 * The two writes answer from the record the store hands back, not from their own input.
 */
#include "core/meeting/filing/filing.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "core/meeting/export/export.h"
#include "core/meeting/store/query.h"

namespace dravo::meeting::filing {
namespace {

// The first name of `in_use` that is the same name as `name`, else `name` itself.
std::string spelled_as_in_use(std::string name, const std::vector<std::string>& in_use) {
  // The first match wins, so the order of `in_use` decides between spellings: with {"APOLLO",
  // "Apollo"}, a typed "apollo" becomes "APOLLO".
  auto it = std::find_if(in_use.begin(), in_use.end(), [&](const std::string& u) { return same_name(u, name); });
  return it != in_use.end() ? *it : std::move(name);
}

}  // namespace

std::string_view refusal_text(FilingRefusal refusal) {
  switch (refusal) {
    case FilingRefusal::ProjectNameTooLong: return "Keep a project name to 60 characters or fewer.";
    case FilingRefusal::EmptyTag: return "Type a tag.";
    case FilingRefusal::TagTooLong: return "Keep a tag to 32 characters or fewer.";
    case FilingRefusal::TooManyTags: return "A meeting can have up to 10 tags.";
  }
  return "";
}

std::string FilingError::to_string() const {
  if (is_refusal()) return std::string(refusal_text(refusal()));
  return store_error().to_string();
}

std::string clean_name(std::string_view typed) { return markdown::collapse_whitespace(typed); }

Result<std::optional<std::string>, FilingRefusal> project_name(std::string_view typed) {
  std::string clean = clean_name(typed);
  if (clean.empty()) return std::optional<std::string>{};
  // Counted in characters after cleaning, so outer spaces cost nothing and 60 two-byte letters
  // still pass.
  if (unicode::char_count(clean) > kMaxProjectChars) return Err(FilingRefusal::ProjectNameTooLong);
  return std::optional<std::string>(std::move(clean));
}

Result<std::vector<std::string>, FilingRefusal> tag_names(const std::vector<std::string>& typed) {
  std::vector<std::string> kept;
  for (const std::string& entry : typed) {
    std::string clean = clean_name(entry);
    if (clean.empty()) return Err(FilingRefusal::EmptyTag);
    if (unicode::char_count(clean) > kMaxTagChars) return Err(FilingRefusal::TagTooLong);
    // The first spelling typed stays: "Budget", " budget " keeps only "Budget".
    if (std::none_of(kept.begin(), kept.end(), [&](const std::string& k) { return same_name(k, clean); }))
      kept.push_back(std::move(clean));
  }
  // Checked after duplicates are dropped, so eleven entries that make ten names pass. A blank or
  // overlong entry is reported before this refusal.
  if (kept.size() > kMaxTags) return Err(FilingRefusal::TooManyTags);
  return kept;
}

Result<std::optional<std::string>, FilingError> settle_project_name(MeetingStore& store, std::string_view typed,
                                                                    std::optional<std::string_view> leave_out) {
  auto clean = project_name(typed);
  if (!clean) return Err(FilingError::refused(clean.error()));
  // A blank name is a success whose inner optional is empty, not a refusal.
  if (!*clean) return std::optional<std::string>{};
  auto in_use = query::project_names(store, leave_out);
  if (!in_use) return Err(FilingError::store(in_use.error()));
  return std::optional<std::string>(spelled_as_in_use(std::move(**clean), *in_use));
}

Result<std::optional<std::string>, FilingError> file_project(MeetingStore& store, std::string_view id,
                                                             std::string_view typed) {
  // Passing `id` leaves this meeting's own spelling out, so a name that it alone uses can be
  // retyped from "Apollo" to "APOLLO".
  auto settled = settle_project_name(store, typed, id);
  if (!settled) return Err(settled.error());
  auto row = store.update_meeting(id, [&](MeetingRecord& r) { r.filing.project = *settled; });
  if (!row) return Err(FilingError::store(row.error()));
  return row->filing.project;
}

Result<std::vector<std::string>, FilingError> file_tags(MeetingStore& store, std::string_view id,
                                                        const std::vector<std::string>& typed) {
  auto tags = tag_names(typed);
  if (!tags) return Err(FilingError::refused(tags.error()));
  auto in_use = query::tag_names_in_use(store, id);
  if (!in_use) return Err(FilingError::store(in_use.error()));
  // Replaces each tag in place, so the typed order and the count stay as `tag_names` left them.
  for (std::string& tag : *tags) tag = spelled_as_in_use(std::move(tag), *in_use);
  auto row = store.update_meeting(id, [&](MeetingRecord& r) { r.filing.tags = *tags; });
  if (!row) return Err(FilingError::store(row.error()));
  return row->filing.tags;
}

}  // namespace dravo::meeting::filing
