/*
 * Turns the text of a crash report into one RecordedCrash and writes that record as JSON. Panic
 * reports are parsed elsewhere and only reduced here; native reports are split into a header line
 * and a JSON body, checked for being ours and fatal, and then read field by field. Lookups go
 * through helpers that accept null, so a missing or mistyped field usually leaves its part of the
 * record absent instead of failing the conversion. The signature is computed last from parts
 * already shortened or selected, so those steps must come before it.
 */
#include "core/crash_report/trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/base/ascii.h"
#include "core/base/unicode.h"
#include "core/crash_report/crash_file.h"

namespace dravo::pipeline_runner {
// Declared in this namespace because the unqualified call in compact_json finds it through the
// namespace of its MachineInfo argument.
void encode_json(json::Writer& w, const MachineInfo& v);  // trace_json.cpp
}

namespace dravo::crash_report {

namespace {

constexpr size_t kMaxFrames = 30;
constexpr size_t kMaxLong = 160;  // symbols and messages, in characters
constexpr size_t kMaxShort = 64;  // other texts, in characters
constexpr size_t kMaxBuild = 64;  // bytes
// Part of what a signature means: with another number, crashes with more than five eligible frames
// would hash differently from records already made.
constexpr size_t kKeyFrames = 5;

using json::Value;

// Plain comparisons do not depend on the locale and accept negative char values, for which
// std::isdigit and std::isalpha are undefined.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Null goes in and null comes out, so lookups can be nested without checks between them, as with
// "bundleInfo" and its version in from_ips.
const Value* member(const Value* v, std::string_view key) { return v && v->is_object() ? v->find(key) : nullptr; }
// An empty string counts as absent, so callers never join an empty part onto "type/signal" or a
// frame.
std::optional<std::string> non_empty_string(const Value* v) {
  if (!v || !v->is_string() || v->as_string()->empty()) return std::nullopt;
  return *v->as_string();
}
bool is_true(const Value* v) { return v && v->as_bool() == std::optional<bool>(true); }
// A non-negative integer.
std::optional<uint64_t> index_value(const Value* v) { return v ? v->as_u64() : std::nullopt; }

std::string replace_all(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

std::string hex(uint64_t v) { return fmt::format("{:x}", v); }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) { return ascii::equal_ignoring_case(a, b); }

// Cuts at either kind of slash, whatever system this runs on: "C:\libs\libc.so.6" gives
// "libc.so.6". A name without a separator is returned whole.
std::string after_last_separator(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::optional<uint32_t> pid_value(const Value* v) {
  auto n = index_value(v);
  // A larger number is dropped rather than narrowed, since the narrowed value could equal the pid
  // of an unrelated run marker.
  if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

}  // namespace

std::string_view crash_kind_word(CrashKind k) { return k == CrashKind::Panic ? "panic" : "native"; }

Result<std::string, std::string> RecordedCrash::compact_json() const {
  json::Writer w(json::WriteOptions{json::Style::Compact, json::NonFinite::Refuse});
  w.begin_object();
  w.field("kind", crash_kind_word(kind)).field("capability", capability).field("build", build);
  w.field("build_id", build_id).field("os_version", os_version).field("exception", exception);
  w.field("exception_codes", exception_codes).field("termination", termination).field("thread", thread);
  w.field("frames", frames).field("location", location).field("message", message);
  w.field("signature", signature);
  // The key must be followed directly by encode_json, which writes the object that is its value.
  w.key("machine");
  encode_json(w, machine);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return Err(text.error().to_string());
  return std::move(*text);
}

std::string fnv1a_hex(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  // Taken as unsigned so that bytes from 0x80 up are not sign-extended into the high bits of the
  // hash.
  for (unsigned char c : bytes) {
    // FNV-1a mixes the byte in before multiplying; the other order is a different hash. The
    // product wraps modulo 2^64. An empty text skips the loop and returns the start value.
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // Padding with zeros keeps the length at 16 even when the leading digits are zero.
  return fmt::format("{:016x}", h);
}

// Accepts the text whole or not at all; nothing is repaired or cut. The length is checked on the
// full text, suffix included.
std::string sanitize_build(std::string_view build) {
  const std::string unknown = "unknown";
  if (build.size() > kMaxBuild) return unknown;
  const size_t plus = build.find('+');
  // Without a "+", find gives npos and substr takes the whole text as the version.
  std::string_view version = build.substr(0, plus);
  int parts = 0;
  for (size_t start = 0;;) {
    const size_t dot = version.find('.', start);
    std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty parts are refused here, which covers an empty text, a leading or trailing dot and
    // "2..4", whose second part is empty.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_ascii_digit)) return unknown;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return unknown;
  if (plus != std::string_view::npos) {
    std::string_view suffix = build.substr(plus + 1);
    auto allowed = [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.'; };
    // The split is at the first "+", and "+" is not an allowed suffix character, so a second one
    // makes the build "unknown".
    if (suffix.empty() || !std::all_of(suffix.begin(), suffix.end(), allowed)) return unknown;
  }
  return std::string(build);
}

std::optional<std::string> clean_text(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    auto c = unicode::decode_at(text, begin);
    // Bytes that do not decode are not white space, so they end the trimming and stay in the text.
    if (!c.valid || !unicode::is_white_space(c.value)) break;
    begin += c.length;
  }
  // Trailing white space: find the end of the last character that is not white space.
  size_t last_end = begin;
  // Scans forward over whole characters, because UTF-8 characters differ in length. For "ab c "
  // the end moves to 1, 2, stays for the inner space, moves to 4 and stays for the last one. The
  // loop relies on decode_at giving a length above zero for invalid bytes too.
  for (size_t at = begin; at < end;) {
    auto c = unicode::decode_at(text, at);
    at += c.length;
    if (!c.valid || !unicode::is_white_space(c.value)) last_end = at;
  }
  std::string_view t = text.substr(begin, last_end - begin);
  if (t.empty()) return std::nullopt;
  // Refuses the whole text, and does so before the cut, so a slash beyond the 64th character
  // counts as well.
  if (t.find_first_of("/@\\") != std::string_view::npos) return std::nullopt;
  return std::string(unicode::truncate_chars(t, kMaxShort));
}

std::optional<std::string> clean_text(const Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return clean_text(std::string_view(*v->as_string()));
}

// The tests run from the most specific folder to the least. Registry and checkout paths are
// usually absolute too, so testing for an absolute path first would reduce them to a bare file
// name.
std::string shorten_location(std::string_view location) {
  // After this step only "/" has to be looked for, and Windows paths give the same result as
  // others.
  const std::string text = replace_all(std::string(location), '\\', '/');
  constexpr std::string_view kRegistry = "/registry/src/";
  constexpr std::string_view kCheckouts = "/git/checkouts/";
  constexpr std::string_view kLibrary = "/library/";
  if (size_t at = text.find(kRegistry); at != std::string::npos) {
    std::string rest = text.substr(at + kRegistry.size());
    // Drops the index folder that follows the marker: "idx/pkg-1.2.3/src/lib:10:5" becomes
    // "pkg-1.2.3/src/lib:10:5". With no further slash the rest is kept as it is.
    if (size_t slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(slash + 1);
    return rest;
  }
  if (size_t at = text.find(kCheckouts); at != std::string::npos) return text.substr(at + kCheckouts.size());
  // The toolchain's own sources: "/" + a five-letter compiler folder + "/", holding "/library/".
  const bool toolchain = text.size() >= 7 && text[0] == '/' && text[6] == '/' &&
                         std::all_of(text.begin() + 1, text.begin() + 6, is_ascii_alpha);
  // A path of this shape without "/library/" falls through and is treated as an ordinary absolute
  // path.
  if (toolchain) {
    if (size_t at = text.find(kLibrary); at != std::string::npos) return "library/" + text.substr(at + kLibrary.size());
  }
  // Also matches a drive path, which reads "C:/work" by now.
  const bool absolute = (!text.empty() && text[0] == '/') || (text.size() >= 3 && text[1] == ':' && text[2] == '/');
  // An absolute path holds at least one "/", so rfind succeeds. The line and column stay attached
  // to the file name; a path ending in "/" gives an empty string.
  if (absolute) return text.substr(text.rfind('/') + 1);
  return text;
}

std::string frame_text(const IpsFrame& f) {
  std::string out = f.image;
  if (f.offset) out += "+0x" + hex(*f.offset);
  if (f.symbol) out += " " + *f.symbol;
  return out;
}

// Symbols are left out of the hash, so a report with symbols and one without them get the same
// signature for the same frames.
std::string native_signature(const std::optional<std::string>& exception, const std::vector<IpsFrame>& frames) {
  std::vector<const IpsFrame*> keys;
  for (const IpsFrame& f : frames)
    if (keys.size() < kKeyFrames && equals_ignore_ascii_case(f.image, kAppName)) keys.push_back(&f);
  // Used only when no frame at all is ours; one own frame is enough to leave all foreign frames
  // out.
  if (keys.empty())
    for (const IpsFrame& f : frames)
      if (keys.size() < kKeyFrames) keys.push_back(&f);
  // A missing exception counts as empty text, so the hashed text then starts with the line feed of
  // the first frame.
  std::string text = exception.value_or("");
  for (const IpsFrame* f : keys) {
    text += '\n';
    text += f->image;
    if (f->offset) text += "+0x" + hex(*f->offset);
  }
  return fnv1a_hex(text);
}

std::optional<RecordedCrash> from_panic_report(std::string_view text, const pipeline_runner::MachineInfo& machine) {
  auto report = parse_crash_report(text);
  if (!report) return std::nullopt;
  RecordedCrash c;
  c.kind = CrashKind::Panic;
  if (report->location) c.location = shorten_location(*report->location);
  // Only a message marked as static is kept; any other is dropped and does not reach the signature
  // either.
  if (report->message_static) {
    // Each character is replaced one for one, so a carriage return with a line feed becomes two
    // spaces. The signature below hashes this exact form.
    std::string m = replace_all(replace_all(report->message, '\r', ' '), '\n', ' ');
    c.message = std::string(unicode::truncate_chars(m, kMaxLong));
  }
  // Hashes the shortened location and the cut message, so the same panic matches across machines
  // with different folders. Both must be set before this line. With neither present the text is a
  // single line feed.
  c.signature = fnv1a_hex(c.location.value_or("") + "\n" + c.message.value_or(""));
  c.capability = report->capability.value_or(Capability::Unknown);
  c.build = sanitize_build(report->build);
  c.thread = clean_text(std::string_view(report->thread_name));
  c.machine = machine;
  c.pid = report->pid;
  return c;
}

namespace {

struct IpsDocument {
  Value header;
  Value body;
};

// Only the first line feed separates the two parts, so the body may span several lines. Both parts
// must parse, or there is no document.
std::optional<IpsDocument> split_ips(std::string_view text) {
  const size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  auto header = json::parse(text.substr(0, nl));
  if (!header) return std::nullopt;
  auto body = json::parse(text.substr(nl + 1));
  if (!body) return std::nullopt;
  return IpsDocument{std::move(*header), std::move(*body)};
}

// Returns a pointer into the body, which must stay alive while it is used. Null means no thread
// could be chosen.
const Value* crashed_thread(const Value& body) {
  const Value* threads = member(&body, "threads");
  const json::Array* list = threads ? threads->as_array() : nullptr;
  if (!list) return nullptr;
  // The stated index counts only if it is non-negative and within the list; otherwise the first
  // thread marked "triggered" is taken.
  if (auto i = index_value(member(&body, "faultingThread")); i && *i < list->size()) return &(*list)[*i];
  for (const Value& t : *list)
    if (is_true(member(&t, "triggered"))) return &t;
  return nullptr;
}

// A null thread is allowed and gives no frames.
std::vector<IpsFrame> frames_of(const Value* thread, const Value& body) {
  std::vector<IpsFrame> out;
  const Value* frames = member(thread, "frames");
  const json::Array* list = frames ? frames->as_array() : nullptr;
  if (!list) return out;
  const Value* images = member(&body, "usedImages");
  const json::Array* image_list = images ? images->as_array() : nullptr;
  for (const Value& f : *list) {
    if (out.size() == kMaxFrames) break;
    IpsFrame frame{"???", std::nullopt, std::nullopt};
    if (auto i = index_value(member(&f, "imageIndex")); i && image_list && *i < image_list->size()) {
      if (const Value* name = member(&(*image_list)[*i], "name"); name && name->is_string())
        frame.image = after_last_separator(*name->as_string());
    }
    // A missing offset stays absent and is not read as 0, so it prints no "+0x" part.
    frame.offset = index_value(member(&f, "imageOffset"));
    if (auto symbol = non_empty_string(member(&f, "symbol")))
      frame.symbol = std::string(unicode::truncate_chars(replace_all(*symbol, ';', ','), kMaxLong));
    out.push_back(std::move(frame));
  }
  return out;
}

// The first three "."-separated parts of a version, joined again.
std::string first_three_parts(std::string_view version) {
  size_t cut = 0;
  for (int dots = 0; cut < version.size(); ++cut)
    if (version[cut] == '.' && ++dots == 3) break;
  return std::string(version.substr(0, cut));
}

}  // namespace

std::optional<uint64_t> ips_time_ms(std::string_view text) {
  const size_t nl = text.find('\n');
  // Without a line feed the whole text is taken as the header, so the header alone is enough here,
  // unlike in split_ips.
  auto header = json::parse(text.substr(0, nl));
  if (!header) return std::nullopt;
  return index_value(member(&*header, "timestamp_ms"));
}

std::optional<RecordedCrash> from_ips(std::string_view text, const std::optional<RunMarker>& previous,
                                      const pipeline_runner::MachineInfo& machine) {
  auto doc = split_ips(text);
  if (!doc) return std::nullopt;
  // Both references point into doc, as do the pointers looked up through them.
  const Value& h = doc->header;
  const Value& b = doc->body;
  auto is = [](const Value* v, std::string_view s) { return v && v->is_string() && *v->as_string() == s; };
  // Any one of the three names is enough. The match is exact and case matters.
  const bool ours = is(member(&h, "bundleID"), kBundleId) || is(member(&h, "app_name"), kAppName) ||
                    is(member(&b, "procName"), kAppName);
  const bool fatal = !(is_true(member(&h, "isNonFatal")) || is_true(member(&h, "isSimulated")) ||
                       is_true(member(&b, "isNonFatal")) || is_true(member(&b, "isSimulated")));
  // The bug type must be the string "309"; the number 309 does not match. The body need not be an
  // object: its fields would then just be absent.
  if (!h.is_object() || !is(member(&h, "bug_type"), "309") || !ours || !fatal) return std::nullopt;

  RecordedCrash c;
  c.kind = CrashKind::Native;
  const Value* exception = member(&b, "exception");
  if (auto type = non_empty_string(member(exception, "type"))) {
    c.exception = *type;
    // The signal is added only behind a type, giving "EXC_BAD_ACCESS/SIGSEGV"; a signal alone is
    // not recorded.
    if (auto signal = non_empty_string(member(exception, "signal"))) *c.exception += "/" + *signal;
  }
  c.exception_codes = clean_text(member(exception, "codes"));
  const Value* termination = member(&b, "termination");
  if (auto ns = non_empty_string(member(termination, "namespace"))) {
    c.termination = *ns;
    if (auto code = member(termination, "code"); code && code->is_integer() && code->as_i64())
      *c.termination += "/" + std::to_string(*code->as_i64());
  }
  const Value* thread = crashed_thread(b);
  std::vector<IpsFrame> frames = frames_of(thread, b);
  for (const IpsFrame& f : frames) c.frames.push_back(frame_text(f));
  if (thread) {
    auto name = clean_text(member(thread, "name"));
    auto queue = clean_text(member(thread, "queue"));
    if (name && queue) c.thread = *name + " (" + *queue + ")";
    else if (name) c.thread = name;
    else c.thread = queue;
  }
  c.pid = pid_value(member(&b, "pid"));
  std::optional<std::string> version = non_empty_string(member(&h, "app_version"));
  if (!version) version = non_empty_string(member(member(&b, "bundleInfo"), "CFBundleShortVersionString"));
  // The marker describes this crash only if the pids agree. A report without a usable pid never
  // matches, so it cannot take over the capability of another run.
  if (previous && c.pid && *c.pid == previous->pid) {
    c.capability = previous->capability;
    c.build = sanitize_build(previous->build);
  } else {
    c.capability = Capability::Unknown;
    // The version is cut to three parts first, because sanitize_build turns a fourth part into
    // "unknown". No version at all becomes an empty text and so also "unknown".
    c.build = sanitize_build(version ? first_three_parts(*version) : std::string());
  }
  // Works on the frame structures, not on c.frames, whose texts already include the symbols.
  c.signature = native_signature(c.exception, frames);
  c.build_id = clean_text(member(&h, "slice_uuid"));
  c.os_version = clean_text(member(&h, "os_version"));
  c.machine = machine;
  return c;
}

}  // namespace dravo::crash_report
