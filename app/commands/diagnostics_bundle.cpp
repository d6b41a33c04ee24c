/*
 * Builds zip archives in memory for support and writes finished ones to disk without replacing an
 * existing file. build and build_repro fill one Archive in a fixed order (manifest, logs,
 * settings, then trace material) and return its bytes; the first step that fails ends the build
 * with a BundleError. Log lines pass through redact_log_line and parsed settings through
 * redact_json, and both rely on is_sensitive_key to choose what to mask. write_new_bundle is a
 * separate step that takes the bytes, writes them under a temporary name and then moves them to a
 * free final name.
 */
#include "app/commands/diagnostics_bundle.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/base/dynamic_library.h"
#include "core/base/unicode.h"
#include "core/pipeline_runner/reports/trace_json.h"

namespace dravo::commands::bundle {
namespace fs = std::filesystem;

// The path is used only for read failures. Errors made with BundleError::zip share the archive
// wording even when libzip is not involved, so a trace that fails to serialize reads "could not
// build zip archive: trace record serialize: ...".
std::string BundleError::to_string() const {
  if (read_) return "could not read " + path_ + ": " + detail_;
  return "could not build zip archive: " + detail_;
}

namespace {

// libzip, loaded at the first bundle: most runs never make one.
#define DRAVO_ZIP_FUNCTIONS(X)        \
  X(zip_close)                        \
  X(zip_discard)                      \
  X(zip_error_fini)                   \
  X(zip_error_init)                   \
  X(zip_error_strerror)               \
  X(zip_file_add)                     \
  X(zip_file_set_dostime)             \
  X(zip_file_set_external_attributes) \
  X(zip_open_from_source)             \
  X(zip_set_file_compression)         \
  X(zip_source_buffer)                \
  X(zip_source_buffer_create)         \
  X(zip_source_close)                 \
  X(zip_source_error)                 \
  X(zip_source_free)                  \
  X(zip_source_keep)                  \
  X(zip_source_open)                  \
  X(zip_source_read)                  \
  X(zip_source_seek)                  \
  X(zip_source_tell)                  \
  X(zip_strerror)
// Calls made through libzip() use the functions in the list above, so a new libzip call needs its
// name added there too.
DRAVO_DYNAMIC_LIBRARY(ZipApi, zip_library, "libzip.so.4", DRAVO_ZIP_FUNCTIONS)
// Reached only once zip_library() has loaded.
const ZipApi& libzip() { return **zip_library(); }

// ---- the archive ----

// An archive in memory: entries in the order added, deflate level 6, the 1980-01-01
// stamp, Unix mode 0100644, no comment. libzip reads the entries' bytes at close, so
// they are kept here until then.
class Archive {
 public:
  // A constructor cannot return an error, so a failed load or open leaves zip_ null and the reason
  // in failure_. The first add or finish then reports it.
  Archive() {
    if (!zip_library()) {
      failure_ = zip_library().error();
      return;
    }
    zip_error_t error;
    libzip().zip_error_init(&error);
    source_ = libzip().zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source_) {
      // The opened archive takes over one reference to the source and releases it when closed or
      // discarded. This second reference keeps the buffer alive so that finish can read it after
      // zip_close.
      libzip().zip_source_keep(source_);
      zip_ = libzip().zip_open_from_source(source_, ZIP_TRUNCATE, &error);
    }
    if (!zip_) failure_ = libzip().zip_error_strerror(&error);
    libzip().zip_error_fini(&error);
  }
  // zip_ is still set here when finish was not reached or zip_close failed. Discarding drops the
  // pending entries while data_ still exists, since members are destroyed after this body.
  ~Archive() {
    if (zip_) libzip().zip_discard(zip_);
    if (source_) libzip().zip_source_free(source_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Entry names must be unique: zip_file_add is called without the overwrite flag, so it refuses a
  // name already in the archive.
  Status<BundleError> add(const std::string& name, std::string bytes) {
    if (!zip_) return Err(BundleError::zip(failure_));
    // The last argument of zip_source_buffer, 0, means libzip neither copies nor frees these
    // bytes. A deque leaves its elements in place as it grows; a vector could move the strings,
    // and a short string holds its characters inside the object, so the pointer given to libzip
    // would dangle.
    const std::string& kept = data_.emplace_back(std::move(bytes));
    zip_source_t* entry = libzip().zip_source_buffer(zip_, kept.data(), kept.size(), 0);
    if (!entry) return Err(BundleError::zip("write " + name + ": " + libzip().zip_strerror(zip_)));
    const zip_int64_t index = libzip().zip_file_add(zip_, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // On success the archive owns the entry source; on failure it is still ours to free. The
      // message is copied first because the pointer belongs to libzip.
      std::string reason = libzip().zip_strerror(zip_);
      libzip().zip_source_free(entry);
      return Err(BundleError::zip("start " + name + ": " + reason));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The DOS date packs years since 1980, month and day as year << 9 | month << 5 | day, so
    // 0x0021 is 0 << 9 | 1 << 5 | 1, the first of January 1980. The Unix mode belongs in the upper
    // 16 bits of the external attributes, hence the shift. With a fixed stamp, the time of the
    // build does not show up in the entries.
    if (libzip().zip_set_file_compression(zip_, i, ZIP_CM_DEFLATE, 6) != 0 ||
        libzip().zip_file_set_dostime(zip_, i, 0x0000, 0x0021, 0) != 0 ||
        libzip().zip_file_set_external_attributes(zip_, i, 0, ZIP_OPSYS_UNIX, zip_uint32_t{0100644} << 16) != 0)
      return Err(BundleError::zip("start " + name + ": " + libzip().zip_strerror(zip_)));
    return {};
  }

  // Ends the archive's use, which is why it can be called only on an rvalue.
  Result<Bytes, BundleError> finish() && {
    if (!zip_) return Err(BundleError::zip(failure_));
    if (libzip().zip_close(zip_) != 0) return Err(BundleError::zip(libzip().zip_strerror(zip_)));
    // A successful zip_close has already freed the handle, so it is cleared to keep the destructor
    // from discarding it again. After a failed close it stays set and the destructor discards it.
    zip_ = nullptr;
    Bytes out;
    if (libzip().zip_source_open(source_) != 0)
      return Err(BundleError::zip(libzip().zip_error_strerror(libzip().zip_source_error(source_))));
    libzip().zip_source_seek(source_, 0, SEEK_END);
    const zip_int64_t size = libzip().zip_source_tell(source_);
    libzip().zip_source_seek(source_, 0, SEEK_SET);
    out.resize(size > 0 ? static_cast<size_t>(size) : 0);
    const zip_int64_t read = out.empty() ? 0 : libzip().zip_source_read(source_, out.data(), out.size());
    libzip().zip_source_close(source_);
    // A read that returns an error or fewer bytes than the measured size is reported, so a
    // truncated archive is not passed on.
    if (read != static_cast<zip_int64_t>(out.size()))
      return Err(BundleError::zip("the archive could not be read back"));
    return out;
  }

 private:
  // This object's own reference, released in the destructor.
  zip_source_t* source_ = nullptr;
  // Null when opening failed and again after a successful finish.
  zip_t* zip_ = nullptr;
  std::string failure_;
  std::deque<std::string> data_;
};

std::string pretty(const json::Value& value) {
  json::Writer w(json::WriteOptions{json::Style::Pretty});
  w.value(value);
  return w.text();
}

// Only the first length bytes are printed, because the array is sized for the largest digest
// OpenSSL has. SHA-256 fills 32 of them, which gives 64 hex digits.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// For ENOENT this gives "No such file or directory (os error 2)" on Linux.
std::string system_reason(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Result<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(system_reason(std::error_code(errno, std::generic_category())));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Err(system_reason(std::error_code(errno ? errno : EIO, std::generic_category())));
  return text.str();
}

// Tells whether an unescaped double quote occurs at or after from. A backslash skips the character
// after it: ab\"c has no closing quote, while ab\"c" closes at its last character.
bool in_value_closes(std::string_view s, size_t from) {
  for (size_t k = from; k < s.size(); ++k) {
    if (s[k] == '\\') {
      ++k;
      continue;
    }
    if (s[k] == '"') return true;
  }
  return false;
}

// Keeps the quotes only when the value both starts and ends with one; the size check stops a lone
// quote from counting as both. A value whose quote never closes is masked in the unquoted form.
std::string masked_field(std::string_view name, std::string_view value) {
  const bool quoted = value.size() > 1 && value.front() == '"' && value.back() == '"';
  return std::string(name) + (quoted ? "=\"" + std::string(kRedacted) + "\"" : "=" + std::string(kRedacted));
}

// Masks parameter by parameter, so the others stay readable: in /v1?lang=en&token=ab only ab is
// replaced. A parameter with no value is copied as it is, and the text up to and including the
// question mark is kept.
std::string masked_query(std::string_view token) {
  const size_t q = token.find('?');
  std::string out(token.substr(0, q + 1));
  std::string_view rest = token.substr(q + 1);
  bool first = true;
  while (true) {
    const size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos && eq + 1 < piece.size() && is_sensitive_key(piece.substr(0, eq)))
      out += std::string(piece.substr(0, eq)) + "=" + std::string(kRedacted);
    else out += piece;
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

// A log folder that cannot be opened, such as one not yet created, adds nothing and is not an
// error. A log file that cannot be read does fail the whole bundle.
Status<BundleError> add_logs(Archive& archive, const fs::path& log_dir) {
  std::error_code ec;
  fs::directory_iterator it(log_dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = log_dir / it->path().filename();
    std::error_code kind;
    if (!fs::is_regular_file(path, kind)) continue;  // follows links; folders are skipped
    auto bytes = read_file(path);
    if (!bytes) return Err(BundleError::read(path.string(), bytes.error()));
    // Invalid bytes are replaced before the text is split and masked, so the later steps work on
    // valid UTF-8.
    const std::string text = unicode::from_utf8_lossy(*bytes);
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      const bool terminated = end != std::string::npos;
      if (!terminated) end = text.size();
      std::string_view line(text.data() + start, end - start);
      // Turns CRLF line ends into LF. A carriage return at the end of an unterminated last line is
      // kept.
      if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!first) out += '\n';
      first = false;
      out += redact_log_line(line);
      start = end + 1;
    }
    // The loop puts newlines between lines only, so the final one is restored here. For "a\nb\n"
    // it builds "a\nb" and this adds the last newline; a text without one stays without.
    if (!text.empty() && text.back() == '\n') out += '\n';
    auto added = archive.add("logs/" + unicode::from_utf8_lossy(path.filename().string()), std::move(out));
    if (!added) return added;
  }
  return {};
}

// Stands in for settings that could not be used. The length and digest are absent when the file
// could not even be read.
json::Value settings_error(std::optional<uint64_t> length, std::string error, std::optional<std::string> digest) {
  json::Value v = json::Value::object();
  v.set("byte_length", length ? json::Value(*length) : json::Value());
  v.set("error", json::Value(std::move(error)));
  v.set("sha256", digest ? json::Value(*digest) : json::Value());
  return v;
}

// Settings that do not exist leave config.json out. Settings that exist but cannot be read,
// decoded or parsed still produce the entry, with an error report in place of their contents, so a
// broken settings file does not stop the bundle.
Status<BundleError> add_config(Archive& archive, const fs::path& settings_path) {
  std::error_code ec;
  if (!fs::exists(settings_path, ec) || ec) return {};
  constexpr std::string_view kCorrupt = "config unreadable/corrupt: ";
  json::Value entry;
  auto bytes = read_file(settings_path);
  if (!bytes) {
    entry = settings_error(std::nullopt,
                           std::string(kCorrupt) + "could not read " + settings_path.string() + ": " + bytes.error(),
                           std::nullopt);
  } else if (!unicode::is_valid_utf8(*bytes)) {
    // Finds the zero-based offset of the first invalid byte by following the end of the last valid
    // character. With two one-byte characters before it, at ends as 2.
    size_t at = 0;
    for (auto c : unicode::scalars(*bytes)) {
      if (!c.valid) break;
      at = c.offset + c.length;
    }
    entry = settings_error(
        bytes->size(), std::string(kCorrupt) + "not valid UTF-8: invalid utf-8 sequence at byte " + std::to_string(at),
        sha256_hex(*bytes));
  } else if (auto parsed = json::parse(*bytes); !parsed) {
    entry = settings_error(bytes->size(), std::string(kCorrupt) + "not valid JSON: " + parsed.error().to_string(),
                           sha256_hex(*bytes));
  } else {
    entry = std::move(*parsed);
    redact_json(entry);
  }
  sort_keys(entry);
  return archive.add("config.json", pretty(entry));
}

constexpr std::string_view kTracesNote =
    "This general debug bundle does not include dictation traces or history -- they live in the local trace store "
    "(core/pipeline_runner/lmdb_trace_store, an embedded on-disk key-value store) and are never bundled here. To "
    "share a specific dictation's trace and text, use the separate \"save repro bundle\" action for that entry. "
    "Dictation audio is never retained, so a dictation repro bundle carries none.\n";

// The trace's single-precision members, as the text-free form writes them: widened.
constexpr std::string_view kSinglePrecision[] = {"rms_dbfs", "peak_dbfs",  "noise_floor_dbfs", "noise_floor_drop_db",
                                                 "wer",      "edit_ratio", "judge_score"};

void widen_single_precision(json::Value& value) {
  if (auto* array = value.as_array()) {
    for (auto& v : *array) widen_single_precision(v);
  } else if (auto* object = value.as_object()) {
    for (auto& m : *object) {
      const bool single =
          std::find(std::begin(kSinglePrecision), std::end(kSinglePrecision), m.key) != std::end(kSinglePrecision);
      if (single && m.value.is_float())
        m.value = json::Value(static_cast<double>(static_cast<float>(*m.value.as_f64())));
      else widen_single_precision(m.value);
    }
  }
}

// The two forms differ in more than the texts. With content, the trace keeps its member order,
// numbers and model names; without it, numbers are widened, own-server model names masked and keys
// sorted. Both carry the same five top-level keys, so a reader can rely on them and check
// content_included.
Result<std::string, BundleError> trace_file(const pipeline_runner::HistoryEntry& entry, bool include_content) {
  auto text = pipeline_runner::trace_to_json(entry.trace);
  if (!text) return Err(BundleError::zip("trace record serialize: " + text.error()));
  auto trace = json::parse(*text);
  if (!trace) return Err(BundleError::zip("trace record serialize: " + trace.error().to_string()));
  auto optional_text = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); };
  json::Value record = json::Value::object();
  if (include_content) {
    record.set("trace", std::move(*trace));
    record.set("raw_text", optional_text(entry.raw_text));
    record.set("cleaned_text", optional_text(entry.cleaned_text));
    record.set("inserted_at_unix_ms", json::Value(entry.inserted_at_unix_ms));
    record.set("content_included", json::Value(true));
    return pretty(record);
  }
  widen_single_precision(*trace);
  record.set("trace", std::move(*trace));
  record.set("raw_text", json::Value());
  record.set("cleaned_text", json::Value());
  record.set("inserted_at_unix_ms", json::Value(entry.inserted_at_unix_ms));
  record.set("content_included", json::Value(false));
  mask_own_server_models(record);
  sort_keys(record);
  return pretty(record);
}

}  // namespace

// The order of the checks matters. Exact sensitive names come first, then the readable exceptions,
// then any name containing one of the words. hold_to_talk_key contains "key" but stays readable,
// while API_KEY is lowered and masked. The word test is deliberately broad, so token_count is
// masked too; a harmless name caught that way has to be listed in kReadable, in lower case.
bool is_sensitive_key(std::string_view name) {
  static constexpr std::string_view kSensitive[] = {"term",
                                                    "snippets",
                                                    "vocabulary",
                                                    "own_server",
                                                    "calendar_accounts",
                                                    "cleanup_vocabulary",
                                                    "cleanup_custom_prompt",
                                                    "meeting_custom_prompt",
                                                    "calendar_muted_series"};
  static constexpr std::string_view kReadable[] = {"key_events",       "foreign_key",      "keyboard_layout",
                                                   "hold_to_talk_key", "dictate_shortcut", "repaste_shortcut",
                                                   "markdown_shortcut"};
  static constexpr std::string_view kWords[] = {"key", "token", "secret", "password", "credential", "auth"};
  const std::string lower = unicode::to_lower(name);
  if (std::find(std::begin(kSensitive), std::end(kSensitive), lower) != std::end(kSensitive)) return true;
  if (std::find(std::begin(kReadable), std::end(kReadable), lower) != std::end(kReadable)) return false;
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// A sensitive key loses its whole value, whatever its type, without a look inside. Other values
// are searched at every depth.
void redact_json(json::Value& value) {
  if (auto* array = value.as_array()) {
    for (auto& v : *array) redact_json(v);
  } else if (auto* object = value.as_object()) {
    for (auto& m : *object) {
      if (is_sensitive_key(m.key)) m.value = json::Value(kRedacted);
      else redact_json(m.value);
    }
  }
}

// Splits on single spaces and joins with single spaces. Consecutive spaces give empty tokens, so
// the spacing of unmasked text survives.
std::string redact_log_line(std::string_view line) {
  std::vector<std::string_view> tokens;
  for (size_t start = 0;;) {
    const size_t space = line.find(' ', start);
    tokens.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    const size_t eq = token.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view name = token.substr(0, eq);
      const std::string_view value = token.substr(eq + 1);
      if (!value.empty() && is_sensitive_key(name)) {
        // Example: token="ab cd" n=1 splits into token="ab, then cd", then n=1. The first value
        // opens a quote without closing it, so cd" is joined to it and both are masked as one,
        // leaving n=1 alone. The search starts at 1 to pass over the opening quote, and later
        // tokens are searched from 0. If no quote closes, the rest of the line is masked.
        if (value.front() == '"' && !in_value_closes(value, 1)) {
          // The quoted value goes on into the following tokens, up to its closing quote.
          std::string joined(value);
          while (i + 1 < tokens.size()) {
            ++i;
            joined += ' ';
            joined += tokens[i];
            if (in_value_closes(tokens[i], 0)) break;
          }
          out.push_back(masked_field(name, joined));
        } else {
          out.push_back(masked_field(name, value));
        }
        // The outer index already stands on the last token taken in, so the closing part of the
        // value is not written out again.
        continue;
      }
    }
    // Reached when the name before the first equals sign is not sensitive. In /s?term=ab that name
    // is /s?term, which matches no exact name; masked_query then sees the bare term and masks it.
    if (token.find('?') != std::string_view::npos) out.push_back(masked_query(token));
    else out.emplace_back(token);
  }
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) joined += ' ';
    joined += out[i];
  }
  return joined;
}

// Array elements keep their order; only object members are sorted. The stable sort keeps repeated
// keys in their given order.
void sort_keys(json::Value& value) {
  if (auto* array = value.as_array()) {
    for (auto& v : *array) sort_keys(v);
  } else if (auto* object = value.as_object()) {
    std::stable_sort(object->begin(), object->end(), [](const json::Member& a, const json::Member& b) {
      return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(), [](char x, char y) {
        // Compares bytes as unsigned, so non-ASCII keys come after ASCII ones whether or not the
        // platform's char is signed.
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
      });
    });
    for (auto& m : *object) sort_keys(m.value);
  }
}

// Replaces the model name with "custom" wherever the matching provider in the same object is
// exactly "own_server". Both name pairs are tried because one object may hold both, and other
// providers keep their model names.
void mask_own_server_models(json::Value& value) {
  if (auto* array = value.as_array()) {
    for (auto& v : *array) mask_own_server_models(v);
    return;
  }
  if (!value.is_object()) return;
  for (auto [provider, model] : {std::pair{"provider", "model"}, std::pair{"llm_provider", "llm_model"}}) {
    const json::Value* p = value.find(provider);
    json::Value* m = value.find(model);
    if (p && p->as_string() && *p->as_string() == "own_server" && m && m->is_string()) *m = json::Value("custom");
  }
  for (auto& member : *value.as_object()) mask_own_server_models(member.value);
}

// A libzip load failure surfaces at the first add. The manifest does not go through sort_keys, so
// its keys are set here already in sorted order, as they are in build_repro.
Result<Bytes, BundleError> build(const fs::path& log_dir, const fs::path& settings_path, std::string_view build_label,
                                 uint64_t now_unix_s) {
  Archive archive;
  json::Value manifest = json::Value::object();
  manifest.set("build", json::Value(build_label));
  manifest.set("generated_at_unix_s", json::Value(now_unix_s));
  if (auto a = archive.add("manifest.json", pretty(manifest)); !a) return Err(a.error());
  if (auto a = add_logs(archive, log_dir); !a) return Err(a.error());
  if (auto a = add_config(archive, settings_path); !a) return Err(a.error());
  if (auto a = archive.add("traces/README.txt", std::string(kTracesNote)); !a) return Err(a.error());
  return std::move(archive).finish();
}

Result<Bytes, BundleError> build_repro(const fs::path& log_dir, const fs::path& settings_path,
                                       std::string_view build_label, const ReproInput& input, uint64_t now_unix_s) {
  // Audio needs both the recording and consent to include content. The manifest flag and the audio
  // entry below use this one value, so they cannot disagree.
  const bool audio = input.audio && input.include_content;
  Archive archive;
  json::Value manifest = json::Value::object();
  manifest.set("audio_included", json::Value(audio));
  manifest.set("build", json::Value(build_label));
  manifest.set("bundle_type", json::Value("repro"));
  manifest.set("content_included", json::Value(input.include_content));
  manifest.set("generated_at_unix_s", json::Value(now_unix_s));
  manifest.set("provenance", json::Value("repro"));
  manifest.set("subject_trace_id", input.subject_trace_id ? json::Value(*input.subject_trace_id) : json::Value());
  manifest.set("trace_count", json::Value(static_cast<uint64_t>(input.entries.size())));
  if (auto a = archive.add("manifest.json", pretty(manifest)); !a) return Err(a.error());
  if (auto a = add_logs(archive, log_dir); !a) return Err(a.error());
  if (auto a = add_config(archive, settings_path); !a) return Err(a.error());
  for (const auto& entry : input.entries) {
    auto file = trace_file(entry, input.include_content);
    if (!file) return Err(file.error());
    if (auto a = archive.add("traces/" + entry.trace.trace_id + ".json", std::move(*file)); !a) return Err(a.error());
  }
  if (audio) {
    const std::string name = "audio/" + input.subject_trace_id.value_or("unknown") + ".wav";
    if (auto a = archive.add(name, *input.audio); !a) return Err(a.error());
  }
  return std::move(archive).finish();
}

namespace {

std::string errno_text(int error) { return system_reason(std::error_code(error, std::generic_category())); }

// Creates the missing folders of `folder`, each 0700.
Status<std::string> make_folders(const fs::path& folder) {
  // Tries each prefix in turn: for /a/b it makes /, /a and /a/b. Folders that already exist answer
  // EEXIST and keep their own mode.
  fs::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return Err(errno_text(errno));
  }
  struct stat st {};
  // EEXIST is also the answer when a plain file has the name, so the final path is checked to be a
  // folder. stat follows links, which lets a link to a folder pass. An empty path skips the loop
  // and fails here.
  if (::stat(folder.c_str(), &st) != 0) return Err(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return Err(errno_text(ENOTDIR));
  return {};
}

}  // namespace

// The final name appears only once the contents are complete and synced, so a reader of the folder
// does not find a half-written zip under it.
Result<fs::path, std::string> write_new_bundle(const fs::path& folder, std::string_view stem, uint64_t seconds,
                                               const Bytes& bytes) {
  if (auto made = make_folders(folder); !made) return Err(made.error());
  // Later steps name files relative to this descriptor, so they all act on the same folder even if
  // its path changes meanwhile.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Err(errno_text(errno));
  // Takes the error as an argument because close may overwrite errno.
  auto fail = [dir](int error) -> Result<fs::path, std::string> {
    ::close(dir);
    return Err(errno_text(error));
  };

  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = fmt::format(".{}-{:08x}{:08x}.part", stem, random(), random());
    // O_EXCL makes an existing name fail instead of being opened, and only that failure is retried
    // with new random digits. Mode 0600 limits the file to its owner.
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);
  auto drop_temp = [&](int error) {
    ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(error);
  };
  // write may accept only part of the data, so each round continues from done. An interrupted call
  // is repeated.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return drop_temp(errno);
    }
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so that after a crash the final name should not point at contents
  // that never reached the disk.
  if (::fsync(fd) != 0) return drop_temp(errno);
  ::close(fd);

  // Tries stem-100.zip, then stem-100-2.zip, stem-100-3.zip and so on for seconds 100, moving on
  // only when a name is taken. The move itself tests the name, so no other process can claim it
  // between a check and the move.
  for (uint64_t n = 1;; ++n) {
    const std::string name =
        n == 1 ? fmt::format("{}-{}.zip", stem, seconds) : fmt::format("{}-{}-{}.zip", stem, seconds, n);
    int moved = ::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      // A file system without the no-replace rename: a hard link refuses an existing name too.
      moved = ::linkat(dir, temp.c_str(), dir, name.c_str(), 0);
      // The link gave the file a second name, so the temporary one is removed. If the link failed,
      // its errno replaces EINVAL and the check below decides between the next name and giving up.
      if (moved == 0) ::unlinkat(dir, temp.c_str(), 0);
    }
    if (moved == 0) {
      ::fsync(dir);
      ::close(dir);
      return folder / name;
    }
    // The file descriptor is already closed, so this path removes the temporary file itself
    // instead of calling drop_temp, which would close it twice. errno is saved first because
    // unlinkat may change it.
    if (errno != EEXIST) {
      const int error = errno;
      ::unlinkat(dir, temp.c_str(), 0);
      return fail(error);
    }
  }
}

}  // namespace dravo::commands::bundle
