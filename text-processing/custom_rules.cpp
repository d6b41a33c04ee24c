/*
 * Rules and their lock live together in one lazily built object; a lookup scans the list linearly
 * and hands back a copy, and a replacement swaps the whole vector.
 */
#include "text-processing/custom_rules.h"

#include <mutex>
#include <shared_mutex>

#include "text-processing/text.h"

namespace dravo::text_processing::custom_rules {
namespace {

struct RuleList {
  std::shared_mutex lock;
  std::vector<CustomRule> rules;
};

RuleList& custom_rule_list() {
  static RuleList list;
  return list;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string lower = lowercase(text);
  const std::string_view key = trim(lower);
  RuleList& list = custom_rule_list();
  std::shared_lock reading(list.lock);
  for (const auto& rule : list.rules) {
    // The copy is made while the shared lock is held, so a later replacement cannot invalidate the
    // result.
    if (rule.spoken == key) return rule.written;
  }
  return std::nullopt;
}

void replace_all(std::vector<CustomRule> rules) {
  RuleList& list = custom_rule_list();
  std::unique_lock writing(list.lock);
  list.rules = std::move(rules);
}

}  // namespace dravo::text_processing::custom_rules
