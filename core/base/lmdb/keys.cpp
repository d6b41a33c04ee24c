#include "core/base/lmdb/keys.h"

namespace dravo::lmdb {

KeyWriter& KeyWriter::text(std::string_view s) {
  for (char c : s) {
    out_.push_back(c);
    if (c == '\0') out_.push_back('\xff');
  }
  out_.append(2, '\0');
  return *this;
}

std::optional<std::string> KeyReader::text() {
  std::string out;
  for (size_t i = 0; i < rest_.size(); ++i) {
    if (rest_[i] != '\0') {
      out.push_back(rest_[i]);
      continue;
    }
    if (i + 1 >= rest_.size()) return std::nullopt;
    if (rest_[i + 1] == '\0') {
      rest_.remove_prefix(i + 2);
      return out;
    }
    if (rest_[i + 1] != '\xff') return std::nullopt;
    out.push_back('\0');
    ++i;
  }
  return std::nullopt;
}

std::string text_prefix_begin(std::string_view text) { return KeyWriter().text(text).bytes(); }

std::string text_prefix_end(std::string_view text) {
  // The terminator 0x00 0x00 becomes 0x00 0x01: above every key of the text, below
  // the next text (whose escaped bytes differ at or before this point).
  std::string k = KeyWriter().text(text).bytes();
  k.back() = '\x01';
  return k;
}

}  // namespace dravo::lmdb
