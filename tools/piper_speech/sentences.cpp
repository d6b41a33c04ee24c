/*
 * Reads the table of test sentences and compares a recognised text with the one that was read.
 * Both comparisons work on the words that score_words gives, so case and outer punctuation do not
 * count, and word positions are indices into that list. word_errors needs just the edit distance
 * and keeps two rows, while join_faults keeps the whole table to walk back through it and see
 * which edits were made.
 */
#include "tools/piper_speech/sentences.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/base/unicode.h"

namespace dravo::piper {

Result<std::vector<Sentence>, std::string> parse_sentences(std::string_view text) {
  std::vector<Sentence> out;
  std::istringstream in{std::string(text)};
  std::string line;
  bool header = false;
  int number = 0;
  while (std::getline(in, line)) {
    // Skipped lines count too, so the number in an error is the line of the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      cols.push_back(line.substr(at, tab - at));
    // The text after the last tab is a column even when empty, so a line ending in a tab has an
    // empty last column.
    cols.push_back(line.substr(at));
    if (cols.size() != 3) return Err(fmt::format("line {} has {} columns, not 3", number, cols.size()));
    if (!header) {
      if (cols != std::vector<std::string>{"id", "spoken", "written"}) {
        return Err(fmt::format("line {} is not the header \"id, spoken, written\"", number));
      }
      header = true;
      continue;
    }
    out.push_back({cols[0], cols[1], cols[2]});
  }
  if (out.empty()) return Err(std::string("the table holds no sentence"));
  return out;
}

Result<std::vector<Sentence>, std::string> read_sentences(const std::filesystem::path& table) {
  std::ifstream in(table);
  if (!in) return Err("could not read " + table.string());
  auto parsed = parse_sentences(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  if (!parsed) return Err(table.string() + ": " + parsed.error());
  return parsed;
}

std::filesystem::path sentence_table() { return std::filesystem::path(DRAVO_PIPER_SPEECH_DIR) / "sentences.tsv"; }

std::vector<std::string> score_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{unicode::to_lower(text)};
  std::string w;
  constexpr std::string_view strip = ",.?!;:\"'()";
  while (in >> w) {
    while (!w.empty() && strip.find(w.back()) != std::string_view::npos) w.pop_back();
    size_t lead = 0;
    while (lead < w.size() && strip.find(w[lead]) != std::string_view::npos) ++lead;
    w.erase(0, lead);
    // A token of punctuation alone has nothing left and is no word.
    if (!w.empty()) words.push_back(w);
  }
  return words;
}

WordErrors word_errors(std::string_view reference, std::string_view hypothesis) {
  const auto ref = score_words(reference);
  const auto hyp = score_words(hypothesis);
  std::vector<size_t> row(hyp.size() + 1), next(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    next[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    }
    std::swap(row, next);
  }
  // The swap leaves the last finished row in row; with an empty reference it is still the first
  // row, so each hypothesis word is one error.
  return {row[hyp.size()], ref.size()};
}

std::vector<std::string> join_faults(std::string_view reference, std::string_view hypothesis,
                                     std::optional<std::span<const size_t>> joins) {
  // A fault counts where a joined text begins at its hypothesis word, or one word either side.
  const auto at_join = [&](size_t hyp_word) {
    if (!joins) return true;
    // Written as j + 1 >= hyp_word because hyp_word - 1 would wrap round at word 0. A join at 5
    // takes in words 4 to 6.
    return std::any_of(joins->begin(), joins->end(), [&](size_t j) { return j + 1 >= hyp_word && j <= hyp_word + 1; });
  };
  const auto r = score_words(reference), h = score_words(hypothesis);
  const size_t n = r.size(), m = h.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t a = 0; a <= n; ++a) d[a][0] = a;
  for (size_t b = 0; b <= m; ++b) d[0][b] = b;
  for (size_t a = 1; a <= n; ++a) {
    for (size_t b = 1; b <= m; ++b) {
      d[a][b] = std::min({d[a - 1][b] + 1, d[a][b - 1] + 1, d[a - 1][b - 1] + (r[a - 1] != h[b - 1] ? 1 : 0)});
    }
  }
  // Walk back: 'm' match, 's' substitution, 'd' deletion, 'i' insertion, with positions.
  struct Op {
    char kind;
    size_t ref, hyp;
  };
  std::vector<Op> ops;
  for (size_t a = n, b = m; a > 0 || b > 0;) {
    if (a > 0 && b > 0 && d[a][b] == d[a - 1][b - 1] + (r[a - 1] != h[b - 1] ? 1 : 0)) {
      // The braces evaluate left to right, so kind is read with the old a and b before they are
      // counted down.
      ops.push_back({r[a - 1] == h[b - 1] ? 'm' : 's', --a, --b});
    } else if (a > 0 && d[a][b] == d[a - 1][b] + 1) {
      ops.push_back({'d', --a, b});
    } else {
      ops.push_back({'i', a, --b});
    }
  }
  std::reverse(ops.begin(), ops.end());
  std::vector<std::string> faults;
  for (size_t k = 0; k < ops.size(); ++k) {
    const Op& op = ops[k];
    if (op.kind == 'i') {
      // For "a b" heard as "a b b" the walk pairs the last b first, so the inserted word is the
      // earlier one; hence the look at both neighbours.
      const bool doubled = (op.hyp > 0 && h[op.hyp - 1] == h[op.hyp]) || (op.hyp + 1 < m && h[op.hyp + 1] == h[op.hyp]);
      if (doubled && at_join(op.hyp))
        faults.push_back("doubled \"" + h[op.hyp] + "\" after reference word " + std::to_string(op.ref));
    } else if (op.kind == 'd') {
      // Two words dropped in a row, or a first or last reference word, lack a match on one side
      // and are not reported.
      const bool before = k > 0 && ops[k - 1].kind == 'm';
      const bool after = k + 1 < ops.size() && ops[k + 1].kind == 'm';
      if (before && after && at_join(op.hyp))
        faults.push_back("dropped \"" + r[op.ref] + "\" (reference word " + std::to_string(op.ref) + ")");
    }
  }
  return faults;
}

}  // namespace dravo::piper
