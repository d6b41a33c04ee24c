/*
 * Gives a written form a capital to suit the text it replaces, but only if all its characters are
 * letters and none is upper case; "k8s" and "WordForge" go out as entered.
 */
#include "core/normalize/vocabulary.h"

#include "core/base/unicode.h"

namespace dravo::normalize {
namespace {

bool is_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x80 && unicode::is_alphabetic(c));
}
bool is_upper(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0x80 && unicode::is_uppercase(c)); }

}  // namespace

std::string EntryTraits<config::VocabularyEntry>::replace(std::string_view written, std::string_view source) {
  std::string out(written);
  for (unicode::Scalar c : unicode::scalars(written)) {
    if (!c.valid || !is_letter(c.value) || is_upper(c.value)) return out;
  }
  // Only the first letter of the source decides; digits and marks before it are passed over.
  for (unicode::Scalar c : unicode::scalars(source)) {
    if (!c.valid || !is_letter(c.value)) continue;
    if (!is_upper(c.value) || written.empty()) return out;
    // The cut follows the decoded length, so the two-byte "é" of "éclair" is raised whole.
    const unicode::Scalar first = unicode::decode_at(written, 0);
    return unicode::to_upper(written.substr(0, first.length)) + std::string(written.substr(first.length));
  }
  return out;
}

}  // namespace dravo::normalize
