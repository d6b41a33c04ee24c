// The text rules of the digit-aware cut suppressor.
#include <algorithm>
#include <array>

#include "core/base/ascii.h"
#include "core/base/unicode.h"
#include "core/pipeline_runner/digit_guard.h"

namespace dravo::pipeline_runner {

namespace {

// Three equal number words in a row still pass as speech; the fourth makes the text a runaway.
constexpr size_t kWordRunawayMin = 4;
constexpr size_t kDigitRunawayMin = 6;
constexpr size_t kCollapseFrom = 5;

// The order matters: entries 0 to 9 sit at the index of their own digit, and `word_digits` turns
// that index into the character. "oh" is absent, so it yields the digit 0 without counting as a
// number word.
constexpr std::array<std::string_view, 32> kNumberWords = {
    "zero",    "one",       "two",      "three",    "four",    "five",     "six",      "seven",
    "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen",
    "sixteen", "seventeen", "eighteen", "nineteen", "twenty",  "thirty",   "forty",    "fifty",
    "sixty",   "seventy",   "eighty",   "ninety",   "hundred", "thousand", "million",  "billion"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Longest run of equal consecutive items among `items`, where `breaks` ends a run.
template <typename T, typename Breaks>
size_t longest_run(const std::vector<T>& items, Breaks breaks) {
  size_t best = 0, run = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (breaks(items[i])) {
      run = 0;
      continue;
    }
    // `run` is above zero only when the item before was counted too, so `items[i - 1]` is never
    // read at index 0 and equal items on both sides of a break are not joined.
    run = (run > 0 && items[i] == items[i - 1]) ? run + 1 : 1;
    best = std::max(best, run);
  }
  return best;
}

// Runs of five or more equal digits shortened to two.
std::string collapse_runs(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size();) {
    size_t j = i;
    while (j < digits.size() && digits[j] == digits[i]) ++j;
    // "1111111" becomes "11", while "5550" stays as it is, since a run of three is below the
    // limit.
    out.append(j - i >= kCollapseFrom ? 2 : j - i, digits[i]);
    i = j;
  }
  return out;
}

// Steps back over trailing words made of punctuation alone, so "it was twenty ..." still gives
// "twenty". A text with no letter or digit gives an empty string, which is no number word.
std::string last_word_normalized(std::string_view text) {
  auto words = split_white_space(text);
  for (auto it = words.rbegin(); it != words.rend(); ++it)
    if (auto w = normalize_word(*it); !w.empty()) return w;
  return {};
}

std::string first_word_normalized(std::string_view text) {
  auto words = split_white_space(text);
  return words.empty() ? std::string() : normalize_word(words.front());
}

bool boundary_number_words(std::string_view previous, std::string_view current) {
  return is_number_word(last_word_normalized(previous)) && is_number_word(first_word_normalized(current));
}

// Greedy match in order: "456" against "46" takes the 4, then waits for a 5 that never comes, and
// fails. An empty needle passes, so halves without digits cannot make `judge_merge` report a
// dropped value.
bool is_subsequence(std::string_view needle, std::string_view hay) {
  size_t at = 0;
  for (char c : hay)
    if (at < needle.size() && needle[at] == c) ++at;
  return at == needle.size();
}

std::string digits_of_words(std::string_view text) {
  std::string out;
  for (auto w : split_white_space(text)) out += word_digits(w);
  return out;
}

}  // namespace

// The words are views into `text`, which has to outlive them. `start` is npos while the scan is
// between words.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < text.size()) {
    // ASCII bytes are classed without decoding (the notes compact whole transcripts).
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    bool space;
    if (b < 0x80) {
      space = b == ' ' || (b >= 0x09 && b <= 0x0D);
    } else {
      const unicode::Scalar c = unicode::decode_at(text, i);
      length = c.length;
      space = unicode::is_white_space(c.value);
    }
    if (space) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string_view trim_white_space(std::string_view text) {
  // These start values mean that nothing was found: if no scalar moves them, `begin >= end` holds
  // and the result is empty.
  size_t begin = text.size(), end = 0;
  for (const auto c : unicode::scalars(text)) {
    if (unicode::is_white_space(c.value)) continue;
    begin = std::min(begin, c.offset);
    end = c.offset + c.length;
  }
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

// Strips only the two ends, so "$42.50." becomes "42.50" with its inner point kept. A word without
// letters or digits becomes empty.
std::string normalize_word(std::string_view word) {
  size_t begin = word.size(), end = 0;
  for (const auto c : unicode::scalars(word)) {
    if (!unicode::is_alphanumeric(c.value)) continue;
    begin = std::min(begin, c.offset);
    end = c.offset + c.length;
  }
  return begin >= end ? std::string() : ascii::lower(word.substr(begin, end - begin));
}

bool is_number_word(std::string_view word) {
  return std::find(kNumberWords.begin(), kNumberWords.end(), word) != kNumberWords.end();
}

// Number words from ten up give no digits. That is how "twenty" and "three" merged into "23" count
// as a gain: the halves hold one digit, "3", and the merge holds two.
std::string word_digits(std::string_view word) {
  const std::string w = normalize_word(word);
  if (w == "oh" || w == "zero") return "0";
  for (size_t i = 1; i <= 9; ++i)
    if (w == kNumberWords[i]) return std::string(1, static_cast<char>('0' + i));
  std::string out;
  for (char c : w)
    if (is_ascii_digit(c)) out += c;
  return out;
}

std::string spoken_digits(std::string_view text) {
  if (!segment_runaway_reason(text)) return digits_of_words(text);
  std::string out, group;
  for (auto w : split_white_space(text)) {
    std::string d = word_digits(w);
    // Digits of neighbouring words are gathered before they are shortened, so five spoken sevens
    // form "77777" and become "77". A word without digits closes the group, which keeps separate
    // numbers from being counted as one run.
    if (d.empty()) {
      out += collapse_runs(group);
      group.clear();
    } else {
      group += d;
    }
  }
  return out + collapse_runs(group);
}

bool is_merge_candidate(std::string_view text) {
  for (auto w : split_white_space(text)) {
    const std::string n = normalize_word(w);
    if (is_number_word(n) || std::any_of(n.begin(), n.end(), is_ascii_digit)) return true;
  }
  return false;
}

// A number in `previous` alone is not enough: "it was 20" followed by "people" gives false.
bool is_merge_worth_attempting(std::string_view previous, std::string_view current) {
  return boundary_number_words(previous, current) || is_merge_candidate(current);
}

bool number_may_be_cut(std::string_view previous, std::string_view current, bool cut_inside_speech) {
  if (boundary_number_words(previous, current)) return true;
  const auto numeric = [](const std::string& w) {
    return is_number_word(w) || std::any_of(w.begin(), w.end(), is_ascii_digit);
  };
  return cut_inside_speech && (numeric(last_word_normalized(previous)) || numeric(first_word_normalized(current)));
}

MergeDecisionKind judge_merge(std::string_view previous, std::string_view current, std::string_view merged,
                              bool retry) {
  if (trim_white_space(merged).empty()) return MergeDecisionKind::RejectedEmptyDecode;
  if (segment_runaway_reason(merged)) return MergeDecisionKind::RejectedRunaway;
  const std::string halves = spoken_digits(previous) + spoken_digits(current);
  // A runaway merge has already been turned away, so its digits are taken without shortening.
  const std::string merged_digits = digits_of_words(merged);
  if (!is_subsequence(halves, merged_digits)) return MergeDecisionKind::RejectedValueDropped;
  const auto accepted = retry ? MergeDecisionKind::AcceptedOnRetry : MergeDecisionKind::Accepted;
  // The digit count of a runaway half says nothing about what was spoken, so such a merge only has
  // to keep the digits, not add to them.
  if (segment_runaway_reason(previous) || segment_runaway_reason(current)) return accepted;
  // Only a first try between two number words may keep the count equal: "five" and "six" giving
  // "56" is accepted, but the same text on a retry is not. "5" and "6" are digits, not number
  // words, so they need a gain even on the first try.
  const bool skip_improvement = !retry && boundary_number_words(previous, current);
  if (!skip_improvement && halves.size() >= merged_digits.size()) return MergeDecisionKind::RejectedNoImprovement;
  return accepted;
}

std::optional<std::string> segment_runaway_reason(std::string_view text) {
  std::vector<std::string> words;
  for (auto w : split_white_space(text)) words.push_back(normalize_word(w));
  const size_t word_run = longest_run(words, [](const std::string& w) { return !is_number_word(w); });
  if (word_run >= kWordRunawayMin)
    return "a spoken-number word repeated " + std::to_string(word_run) +
           "x consecutively (>= " + std::to_string(kWordRunawayMin) + ") -- the -prs digit-repetition runaway";
  // This check runs over the raw characters, so a space ends a run: "111111" is caught and "1 1 1
  // 1 1 1" is not.
  const std::vector<char> chars(text.begin(), text.end());
  const size_t digit_run = longest_run(chars, [](char c) { return !is_ascii_digit(c); });
  if (digit_run >= kDigitRunawayMin)
    return "a digit character repeated " + std::to_string(digit_run) +
           "x consecutively (>= " + std::to_string(kDigitRunawayMin) +
           ") -- the digit-rendered form of the -prs repetition runaway";
  return std::nullopt;
}

}  // namespace dravo::pipeline_runner
