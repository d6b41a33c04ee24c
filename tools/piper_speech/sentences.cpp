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
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) cols.push_back(line.substr(at, tab - at));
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

std::filesystem::path sentence_table() {
  return std::filesystem::path(DRAVO_PIPER_SPEECH_DIR) / "sentences.tsv";
}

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
  return {row[hyp.size()], ref.size()};
}

}  // namespace dravo::piper
