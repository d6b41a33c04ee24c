/*
 * Reads and changes one server entry in a JSON settings file while leaving the rest of the text as
 * it stands. Reader walks the text and records byte offsets, locate() uses them to find
 * "mcpServers" and "dravo", and apply() splices new text in at those offsets instead of writing
 * the document out again, so comments and layout elsewhere survive. edit_entry() wraps this in the
 * file work: read, back up, write a temporary file, look again, rename, read back. Offsets belong
 * to the exact text they were read from and mean nothing after an edit.
 */
#include "app/assistant/connect/safe_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "core/base/hex.h"
#include "core/base/json.h"
#include "core/base/unicode.h"

namespace dravo::app::assistant::connect {
namespace {

namespace fs = std::filesystem;
// Bounds the recursion of object() and array(), so a file of endless brackets gives an error
// instead of using up the stack. The root is depth 0: 256 levels pass and the 257th is refused.
constexpr int kMaxDepth = 256;

// One member of an object, by byte offsets into the text.
struct MemberSpan {
  std::string key;
  size_t key_begin = 0;
  size_t value_begin = 0;
  size_t value_end = 0;
  char kind = 0;  // first byte of the value: '{', '[', '"', or another
};

struct ObjectSpan {
  size_t open = 0;   // the '{'
  size_t close = 0;  // the '}'
  std::vector<MemberSpan> members;
};

// A lenient reader: JSON plus // and /* */ comments and trailing commas. Anything else
// (unquoted keys, single quotes, hexadecimal, a leading plus, a missing comma) stops
// it with a description of what it expected and where.
class Reader {
 public:
  explicit Reader(std::string_view s, size_t at = 0) : s_(s), i_(at) {}

  const std::string& error() const { return error_; }
  size_t pos() const { return i_; }
  bool at_end() const { return i_ >= s_.size(); }
  // '\0' stands for the end, which lets callers compare without a bounds check. A real NUL byte
  // looks the same, so at_end() decides where the difference matters.
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  // White space and comments.
  bool skip_trivia() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        const size_t nl = s_.find('\n', i_);
        i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        const size_t end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) return fail("the end of a comment");
        i_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Skips one value, checking it; `depth` nested brackets are already open.
  bool skip_value(int depth) {
    // Starts on the first byte of the value, with blanks already skipped, and stops right behind
    // its last byte; object() relies on that for value_end.
    switch (peek()) {
      case '{': {
        ObjectSpan unused;
        return object(unused, false, depth);
      }
      case '[': return array(nullptr, depth);
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
        return fail(at_end() ? "a value before the end" : "a value");
    }
  }

  // At '{'. With `keep`, each member's key and spans go into `out`.
  bool object(ObjectSpan& out, bool keep, int depth) {
    if (depth >= kMaxDepth) return fail("fewer nested brackets");
    out.open = i_++;
    for (;;) {
      if (!skip_trivia()) return false;
      // Tested at the top of each round, which is what allows both an empty object and a trailing
      // comma. "{,}" still fails, since a comma is no key.
      if (peek() == '}') break;
      MemberSpan m;
      m.key_begin = i_;
      if (peek() != '"') return fail("a key in double quotes or }");
      if (!string(keep ? &m.key : nullptr)) return false;
      if (!skip_trivia()) return false;
      if (peek() != ':') return fail("a colon");
      ++i_;
      if (!skip_trivia()) return false;
      m.value_begin = i_;
      m.kind = peek();
      if (!skip_value(depth + 1)) return false;
      m.value_end = i_;
      if (keep) out.members.push_back(std::move(m));
      if (!skip_trivia()) return false;
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') break;
      return fail("a comma or }");
    }
    out.close = i_++;
    return true;
  }

  // At '['. With `strings`, the elements when all are strings (else it is cleared and
  // `all_strings` false).
  bool array(std::vector<std::string>* strings, int depth, bool* all_strings = nullptr) {
    if (depth >= kMaxDepth) return fail("fewer nested brackets");
    ++i_;
    for (;;) {
      if (!skip_trivia()) return false;
      if (peek() == ']') break;
      if (strings && peek() == '"') {
        std::string item;
        if (!string(&item)) return false;
        strings->push_back(std::move(item));
      } else {
        // A non-string element is still checked as a value, but it is not added to `strings`; the
        // flag tells the caller that the list is incomplete.
        if (all_strings) *all_strings = false;
        if (!skip_value(depth + 1)) return false;
      }
      if (!skip_trivia()) return false;
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') break;
      return fail("a comma or ]");
    }
    ++i_;
    return true;
  }

  // At '"'; decodes into `out` when given.
  bool string(std::string* out) {
    ++i_;
    for (;;) {
      if (at_end()) return fail("the end of a string");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail("no control character inside a string");
      if (c != '\\') {
        if (out) out->push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      ++i_;
      const char e = peek();
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          ++i_;
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            const size_t back = i_;
            i_ += 2;
            uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else i_ = back;
          }
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
          if (out) unicode::append_utf8(*out, static_cast<char32_t>(cp));
          // hex4() has already moved past the digits, so the step at the end of the loop must be
          // skipped.
          continue;
        }
        default: return fail("a valid escape");
      }
      if (out) out->push_back(plain);
      ++i_;
    }
  }

  bool fail(std::string_view expected) {
    if (!error_.empty()) return false;
    size_t line = 1;
    size_t line_start = 0;
    const size_t upto = std::min(i_, s_.size());
    for (size_t j = 0; j < upto; ++j)
      if (s_[j] == '\n') {
        ++line;
        line_start = j + 1;
      }
    const size_t column = unicode::char_count(s_.substr(line_start, upto - line_start)) + 1;
    error_ = fmt::format("expected {} at line {} column {}", expected, line, column);
    return false;
  }

 private:
  // Compares just the word's own length. "trueish" gets through here and fails in the caller,
  // which finds "i" where a comma or an end should be.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return fail("a value");
    i_ += word.size();
    return true;
  }

  bool digits() {
    if (!(peek() >= '0' && peek() <= '9')) return fail("a digit");
    while (peek() >= '0' && peek() <= '9') ++i_;
    return true;
  }

  bool number() {
    if (peek() == '-') ++i_;
    // A leading zero stands alone, so in "01" the number ends after the 0 and the 1 is refused by
    // whoever reads on.
    if (peek() == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      const int d = hex_value(peek());
      if (d < 0) return fail("four hexadecimal digits");
      out = out * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  std::string_view s_;
  size_t i_;
  std::string error_;
};

// The whole text, read leniently: whether it holds a value, and its top-level members
// when that value is an object.
struct Document {
  bool has_value = false;
  bool is_object = false;
  ObjectSpan root;
};

Result<Document, std::string> read_document(std::string_view text) {
  Document doc;
  Reader r(text);
  if (!r.skip_trivia()) return Err(r.error());
  // Empty text, or nothing but comments, is no error: has_value stays false and apply() writes a
  // whole new document.
  if (r.at_end()) return doc;
  doc.has_value = true;
  doc.is_object = r.peek() == '{';
  const bool read = doc.is_object ? r.object(doc.root, true, 0) : r.skip_value(0);
  if (!read) return Err(r.error());
  if (!r.skip_trivia()) return Err(r.error());
  // Anything behind the one value makes the file unreadable, so an edit is not made in text that
  // was understood only in part.
  if (!r.at_end()) {
    r.fail("the end of the file");
    return Err(r.error());
  }
  return doc;
}

// The members of the object whose '{' is at `at`; the text is known to read.
ObjectSpan object_at(std::string_view text, size_t at) {
  ObjectSpan out;
  Reader r(text, at);
  (void)r.object(out, true, 0);
  return out;
}

// Takes "command" and "args" and passes over other fields. A repeated field overrides the earlier
// one, even with a value of the wrong type, which leaves it empty. An entry that is no object
// comes back as a default ServerEntry, so it counts as present but without content.
ServerEntry entry_at(std::string_view text, const MemberSpan& m) {
  ServerEntry e;
  if (m.kind != '{') return e;
  const ObjectSpan obj = object_at(text, m.value_begin);
  for (const MemberSpan& f : obj.members) {
    if (f.key == "command") {
      e.command.clear();
      if (f.kind == '"') {
        Reader r(text, f.value_begin);
        (void)r.string(&e.command);
      }
    } else if (f.key == "args") {
      e.args.clear();
      if (f.kind == '[') {
        Reader r(text, f.value_begin);
        bool all_strings = true;
        (void)r.array(&e.args, 0, &all_strings);
        // A list such as ["a", 1] would otherwise pass for ["a"]; it is treated as having no
        // arguments.
        if (!all_strings) e.args.clear();
      }
    }
  }
  return e;
}

// Where the entry is, or a message.
struct Located {
  Document doc;
  std::optional<MemberSpan> servers;  // "mcpServers"
  ObjectSpan servers_obj;
  std::optional<MemberSpan> dravo;
};

// Three outcomes: an error for a repeated key, since an edit could then change the copy that is
// not in use; null when the key is absent; or a pointer into obj.members, valid as long as that
// vector is left alone.
Result<const MemberSpan*, std::string> only_member(const ObjectSpan& obj, std::string_view key, std::string_view name) {
  const MemberSpan* found = nullptr;
  for (const MemberSpan& m : obj.members) {
    if (m.key != key) continue;
    if (found) return Err(fmt::format("{} has {} more than once.", name, key));
    found = &m;
  }
  return found;
}

Result<Located, std::string> locate(std::string_view text, std::string_view name) {
  auto doc = read_document(text);
  if (!doc) return Err(fmt::format("{} has an error: {}.", name, doc.error()));
  Located at{std::move(*doc), std::nullopt, {}, std::nullopt};
  // A document without any value passes this test and goes on with an empty root, so it ends as
  // "no servers" rather than as an error.
  if (at.doc.has_value && !at.doc.is_object) return Err(fmt::format("{} is not a settings object.", name));
  auto servers = only_member(at.doc.root, "mcpServers", name);
  if (!servers) return Err(std::move(servers.error()));
  if (!*servers) return at;
  if ((*servers)->kind != '{') return Err(fmt::format("mcpServers in {} is not a list of servers.", name));
  // Copied by value, so that Located can be returned and moved without holding pointers into its
  // own vectors.
  at.servers = **servers;
  at.servers_obj = object_at(text, at.servers->value_begin);
  auto dravo = only_member(at.servers_obj, "dravo", name);
  if (!dravo) return Err(std::move(dravo.error()));
  if (*dravo) at.dravo = **dravo;
  return at;
}

// --- Writing in the style of the surroundings ---

struct Style {
  std::string unit = "  ";  // one level of indentation
  std::string nl = "\n";
};

// The blanks that open the line holding `pos`.
std::string line_indent(std::string_view text, size_t pos) {
  size_t start = pos;
  while (start > 0 && text[start - 1] != '\n') --start;
  size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(start, end - start));
}

bool spans_lines(std::string_view text, size_t from, size_t to) {
  return text.substr(from, to - from).find('\n') != std::string_view::npos;
}

// Takes the line ending and indentation from the file. One "\r\n" anywhere selects that ending for
// the inserted text. The unit is what the first root key has beyond the line of its brace: a key
// four blanks in, under an unindented brace, gives four blanks. Root and key on one line, or
// indentation that does not extend the outer one, leave the two-blank default.
Style style_of(std::string_view text, const Document& doc) {
  Style st;
  if (text.find("\r\n") != std::string_view::npos) st.nl = "\r\n";
  if (doc.is_object && !doc.root.members.empty()) {
    const size_t k = doc.root.members.front().key_begin;
    if (spans_lines(text, doc.root.open, k)) {
      const std::string outer = line_indent(text, doc.root.open);
      const std::string inner = line_indent(text, k);
      if (inner.size() > outer.size() && inner.starts_with(outer)) st.unit = inner.substr(outer.size());
    }
  }
  return st;
}

// Goes through the JSON writer so that quotes, backslashes and control characters in paths come
// out escaped.
std::string json_string(std::string_view s) {
  json::Writer w;
  w.value(s);
  return w.text();
}

// The entry object; its closing brace at indentation `ind` when laid out on lines.
std::string entry_json(const ServerEntry& e, const Style& st, const std::string& ind, bool lines) {
  if (!lines) {
    std::string out = "{\"command\": " + json_string(e.command) + ", \"args\": [";
    for (size_t i = 0; i < e.args.size(); ++i) out += (i ? ", " : "") + json_string(e.args[i]);
    return out + "]}";
  }
  const std::string in1 = ind + st.unit;
  const std::string in2 = in1 + st.unit;
  std::string out = "{" + st.nl + in1 + "\"command\": " + json_string(e.command) + "," + st.nl + in1 + "\"args\": [";
  if (e.args.empty()) {
    out += "]";
  } else {
    for (size_t i = 0; i < e.args.size(); ++i)
      out += st.nl + in2 + json_string(e.args[i]) + (i + 1 < e.args.size() ? "," : "");
    out += st.nl + in1 + "]";
  }
  return out + st.nl + ind + "}";
}

using MemberText = std::function<std::string(const std::string& member_indent, bool lines)>;

// `text` with a member inserted first into `obj`; `member` writes it for the member's
// indentation.
std::string insert_first(std::string_view text, const ObjectSpan& obj, const Style& st, bool lines_default,
                         const MemberText& member) {
  std::string out;
  if (!obj.members.empty()) {
    const size_t k = obj.members.front().key_begin;
    const bool lines = spans_lines(text, obj.open, k);
    const std::string ind = line_indent(text, k);
    out.append(text.substr(0, k));
    out += member(ind, lines);
    out += lines ? "," + st.nl + ind : std::string(", ");
    out.append(text.substr(k));
    return out;
  }
  const std::string outer = line_indent(text, obj.open);
  const bool lines = lines_default || spans_lines(text, obj.open, obj.close);
  const std::string_view inside = text.substr(obj.open + 1, obj.close - obj.open - 1);
  // A body without members may still hold comments. Those are kept behind the new member, while a
  // body of mere blanks is replaced.
  const bool blank = inside.find_first_not_of(" \t\r\n") == std::string_view::npos;
  out.append(text.substr(0, obj.open + 1));
  if (lines) out += st.nl + outer + st.unit + member(outer + st.unit, true) + (blank ? st.nl + outer : st.nl);
  else out += member(outer, false);
  if (blank) out.append(text.substr(obj.close));
  else out.append(text.substr(obj.open + 1));
  return out;
}

// `text` without the member at `index` of `obj`, with its separating comma.
std::string remove_member(std::string_view text, const ObjectSpan& obj, size_t index) {
  const MemberSpan& m = obj.members[index];
  size_t from, to;
  // A later member goes together with the comma before it: cutting from the end of 1 to the end of
  // 2 turns {"a": 1, "dravo": 2, "b": 3} into {"a": 1, "b": 3}. A first member has no comma before
  // it, so the next branch cuts up to the following key instead.
  if (index > 0) {
    from = obj.members[index - 1].value_end;
    to = m.value_end;
  } else if (obj.members.size() > 1) {
    from = m.key_begin;
    to = obj.members[1].key_begin;
  } else {
    // The only member: its trailing comma goes too; a body of blanks around it goes.
    Reader r(text, m.value_end);
    (void)r.skip_trivia();
    size_t after = r.pos();
    if (r.peek() == ',') after += 1;
    const std::string_view before = text.substr(obj.open + 1, m.key_begin - obj.open - 1);
    const std::string_view rest = text.substr(after, obj.close - after);
    // Decides between emptying the braces, so that { "dravo": 2, } becomes {}, and cutting the
    // member alone because a comment in the body has to stay.
    const bool blank_around = before.find_first_not_of(" \t\r\n") == std::string_view::npos &&
                              rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
    from = blank_around ? obj.open + 1 : m.key_begin;
    to = blank_around ? obj.close : after;
  }
  std::string out(text.substr(0, from));
  out.append(text.substr(to));
  return out;
}

// Ends at the closing brace; apply() adds the final line ending.
std::string fresh_document(const ServerEntry& e, const Style& st) {
  const std::string in1 = st.unit;
  const std::string in2 = in1 + st.unit;
  return "{" + st.nl + in1 + "\"mcpServers\": {" + st.nl + in2 + "\"dravo\": " + entry_json(e, st, in2, true) + st.nl +
         in1 + "}" + st.nl + "}";
}

std::string lossy(const fs::path& p) { return unicode::from_utf8_lossy(p.native()); }

// UTF-8 validity with the ASCII runs (nearly all of a settings file) skipped eight
// bytes at a time; a multi-byte sequence never holds an ASCII byte, so each non-ASCII
// run is checked on its own.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    for (uint64_t w; i + 8 <= s.size(); i += 8) {
      std::memcpy(&w, s.data() + i, 8);
      // The mask tests the top bit of eight bytes at once. The bytes are copied with memcpy
      // because the position in the text need not be aligned for a 64-bit read.
      if (w & 0x8080808080808080ull) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80) ++j;
    if (j > i && !unicode::is_valid_utf8(s.substr(i, j - i))) return false;
    i = j;
  }
  return true;
}

// The form is parsed when the call runs, not when it is compiled, so a malformed one would throw
// instead of failing the build.
std::string message(std::string_view form, std::string_view name) { return fmt::format(fmt::runtime(form), name); }

// Writes all of `bytes` to `fd`.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // The array holds 62 characters and a closing NUL, so its size is 63 and the last valid index is
  // 63 - 2 = 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
  std::string s;
  for (int i = 0; i < 6; ++i) s.push_back(kChars[pick(gen)]);
  return s;
}

// A new file holding `bytes` with exactly `mode`, synced; never follows a link at `path`.
// The errno on failure (EEXIST when something is there already); nothing is left behind.
Status<int> create_with(const fs::path& path, std::string_view bytes, mode_t mode) {
  // O_EXCL makes the call fail if the name is taken. The file starts as 0600, so others cannot
  // open it while it is being filled; the final mode is set afterwards with fchmod(), which the
  // umask does not reduce.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err(errno);
  const bool ok = write_all(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // Saved at once, because close() and unlink() may overwrite errno.
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed) {
    ::unlink(path.c_str());
    return Err(ok ? EIO : err);
  }
  return {};
}

// Two absent files count as equal, which is how a file that did not exist at either look passes. A
// file that appeared or vanished in between does not.
bool same_snapshot(const std::optional<FileText>& a, const std::optional<FileText>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

}  // namespace

std::string could_not_read(std::string_view name) { return fmt::format("Dravo could not read {}.", name); }

Result<std::optional<FileText>, int> read_regular_file(const fs::path& path) {
  // Links are followed here. O_NONBLOCK keeps the open from waiting for a writer when the path is
  // a named pipe, which the file type test below then turns away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a success without a value and thus differs from an empty file, whose text
    // is "". edit_entry() needs the difference to choose the mode and to decide on a backup.
    if (errno == ENOENT) return std::optional<FileText>();
    return Err(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return Err(err);
  }
  FileText out;
  // The time stamp is taken before the bytes, so a write that lands during the reading can show as
  // a different stamp at the second look.
  out.mtime_sec = st.st_mtim.tv_sec;
  out.mtime_nsec = st.st_mtim.tv_nsec;
  out.mode = st.st_mode;
  // The size is only a hint for the buffer; the loop reads to the end of the file, whatever its
  // length is by then.
  if (st.st_size > 0) out.text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Err(err);
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<FileText>(std::move(out));
}

Result<std::optional<ServerEntry>, std::string> entry_in(std::string_view text, std::string_view name) {
  auto at = locate(text, name);
  if (!at) return Err(std::move(at.error()));
  if (!at->dravo) return std::optional<ServerEntry>();
  return std::optional<ServerEntry>(entry_at(text, *at->dravo));
}

// Works on text alone and touches no file. No `wanted` means remove. A result without a value
// means that the text already says what is wanted, and edit_entry() then writes nothing.
Result<std::optional<std::string>, std::string> apply(std::string_view text, std::string_view name,
                                                      const std::optional<ServerEntry>& wanted) {
  auto found = locate(text, name);
  if (!found) return Err(std::move(found.error()));
  const Located& at = *found;
  if (!wanted) {
    if (!at.dravo) return std::optional<std::string>();
    // Searches by offset, as at.dravo is a copy of one of these members; the match is certain to
    // exist, so the loop needs no bound.
    size_t index = 0;
    while (at.servers_obj.members[index].key_begin != at.dravo->key_begin) ++index;
    return std::optional<std::string>(remove_member(text, at.servers_obj, index));
  }
  const Style st = style_of(text, at.doc);
  if (at.dravo) {
    if (entry_at(text, *at.dravo) == *wanted) return std::optional<std::string>();
    const bool lines = spans_lines(text, at.servers_obj.open, at.servers_obj.close);
    // The whole value is replaced, so further fields of the old entry go with it. The key and
    // whatever stands around the entry remain.
    std::string out(text.substr(0, at.dravo->value_begin));
    out += entry_json(*wanted, st, line_indent(text, at.dravo->key_begin), lines);
    out.append(text.substr(at.dravo->value_end));
    return std::optional<std::string>(std::move(out));
  }
  // Lets an empty "mcpServers": {} in a document laid out on lines open up over several lines,
  // too.
  const bool doc_lines = at.doc.has_value && spans_lines(text, at.doc.root.open, at.doc.root.close);
  auto dravo_member = [&](const std::string& ind, bool lines) {
    return "\"dravo\": " + entry_json(*wanted, st, ind, lines);
  };
  if (at.servers) return std::optional<std::string>(insert_first(text, at.servers_obj, st, doc_lines, dravo_member));
  if (!at.doc.has_value) {
    // Nothing but blanks or comments: the new document follows them.
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    std::string out = blank ? std::string() : std::string(text);
    // Without this line ending, a closing // comment would swallow the brace of the new document.
    if (!out.empty() && !out.ends_with('\n')) out += st.nl;
    return std::optional<std::string>(out + fresh_document(*wanted, st) + st.nl);
  }
  auto servers_member = [&](const std::string& ind, bool lines) {
    if (!lines) return "\"mcpServers\": {" + dravo_member(ind, false) + "}";
    const std::string in1 = ind + st.unit;
    return "\"mcpServers\": {" + st.nl + in1 + dravo_member(in1, true) + st.nl + ind + "}";
  };
  // The default of true spreads a bare {} over lines, while a root with members on one line keeps
  // that form: {"a": 1} gets "mcpServers" in front on the same line.
  return std::optional<std::string>(insert_first(text, at.doc.root, st, true, servers_member));
}

// A missing file and a file without the entry both give NoEntry. Unreadable is kept for a file
// that is there but cannot be read or understood, so that it is not mistaken for a free place.
EntryRead read_entry(const fs::path& path) {
  const std::string shown = lossy(path);
  auto file = read_regular_file(path);
  if (!file || (*file && !valid_utf8((*file)->text))) return Unreadable{could_not_read(shown), shown};
  if (!*file) return NoEntry{};
  auto entry = entry_in((*file)->text, shown);
  if (!entry) return Unreadable{std::move(entry.error()), shown};
  if (!*entry) return NoEntry{};
  return Found{std::move(**entry)};
}

fs::path backup_path(const fs::path& path) {
  fs::path out = path;
  // Appends to the file name without a separator: mcp.json gives mcp.json.dravo.bak in the same
  // folder.
  out += ".dravo.bak";
  return out;
}

// False also covers a file that is missing, malformed or no object, so it does not prove that the
// key is absent.
bool has_root_key(const fs::path& path, std::string_view key) {
  auto file = read_regular_file(path);
  if (!file || !*file) return false;
  auto doc = read_document((*file)->text);
  if (!doc || !doc->is_object) return false;
  for (const MemberSpan& m : doc->root.members)
    if (m.key == key) return true;
  return false;
}

std::string entry_text(const ServerEntry& entry) { return "\"dravo\": " + entry_json(entry, Style{}, "", true); }

// Puts `wanted` into the file, or removes the entry when there is none. The target is replaced by
// a rename, so another program finds either the old or the new text and not a half-written one.
// The new text is built from the first look and goes in after a second look shows the same file; a
// change in between discards it and starts over once. No lock is held, so the two looks are what
// protects the edits of others.
Status<std::string> edit_entry(const fs::path& path, const std::optional<ServerEntry>& wanted,
                               const BeforeSecondLook& before_second_look) {
  const std::string name = path.has_filename() ? lossy(path.filename()) : lossy(path);
  fs::path target = path;
  struct stat link {};
  // A link is resolved first, because a rename onto it would replace the link itself and leave the
  // real file unchanged. One that leads nowhere is an error.
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    target = fs::canonical(path, ec);
    if (ec) return Err(message("Dravo could not save {}.", name));
  }
  // The temporary file is created in this folder as well, since rename() cannot move a file to
  // another file system.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
    return Err(message("Dravo did not find the folder for {}.", name));

  for (int pass = 0;; ++pass) {
    auto first = read_regular_file(target);
    if (!first || (*first && !valid_utf8((*first)->text))) return Err(could_not_read(name));
    auto edited = apply(*first ? std::string_view((*first)->text) : std::string_view(), name, wanted);
    if (!edited) return Err(std::move(edited.error()));
    // Nothing to write, yet the entry is still read back below. Removing from a missing file ends
    // here as well, without creating it.
    if (!*edited) break;
    // The mask drops the file type and keeps the permission bits, which the replacement and the
    // backup both receive. A new file is private to its owner.
    const mode_t bits = *first ? static_cast<mode_t>((*first)->mode & 07777) : 0600;
    if (*first) {
      // A rename needs write permission on the folder, not on the file, so a read-only file would
      // be replaced without complaint if it were not tested here.
      if ((bits & 0222) == 0) return Err(message("{} is read-only.", name));
      // Opening for writing, without changing anything, also catches what the bits do not show,
      // such as a file of another user or a read-only mount. Other errors are left for the later
      // steps to meet.
      const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (probe < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        return Err(message("{} is read-only.", name));
      if (probe >= 0) ::close(probe);
      // One backup, before the first change; whatever is at its name (a link included)
      // is left alone and never followed.
      if (auto made = create_with(backup_path(target), (*first)->text, bits); !made && made.error() != EEXIST)
        return Err(message("Dravo could not back up {}.", name));
    }
    const fs::path temp = folder / (".tmp" + random_suffix());
    if (!create_with(temp, **edited, *first ? bits : 0600)) return Err(message("Dravo could not save {}.", name));
    // Called once the temporary file is complete and before the comparison, on each pass that gets
    // this far; a change to the target made in here is noticed by the second look.
    if (before_second_look) before_second_look(target);
    auto second = read_regular_file(target);
    if (!second || (*second && !valid_utf8((*second)->text))) {
      ::unlink(temp.c_str());
      return Err(could_not_read(name));
    }
    if (!same_snapshot(*first, *second)) {
      ::unlink(temp.c_str());
      // The next pass reads the file anew and applies the edit to what the other program wrote.
      // The backup is already there by then, and EEXIST is accepted for it. A second change in a
      // row gives up.
      if (pass == 0) continue;
      return Err(message("{} changed while Dravo was writing it. Try again.", name));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      ::unlink(temp.c_str());
      return Err(message("Dravo could not save {}.", name));
    }
    // The rename itself is made durable; it already happened, so a refusal here changes
    // nothing of the outcome.
    if (const int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
      (void)::fsync(d);
      ::close(d);
    }
    break;
  }
  // Success is judged by what the file now holds: an equal entry after a write, none after a
  // removal. Another program that rewrites the file right after the rename can therefore still
  // turn this into an error.
  const EntryRead check = read_entry(target);
  const bool kept = wanted ? (std::holds_alternative<Found>(check) && std::get<Found>(check).entry == *wanted)
                           : std::holds_alternative<NoEntry>(check);
  if (!kept) return Err(std::string("Dravo could not read its change back."));
  return {};
}

}  // namespace dravo::app::assistant::connect
