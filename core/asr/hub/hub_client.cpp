// The hub client over libcurl: metadata by HEAD, resumable ranged downloads.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/asr/hub/hub.h"
#include "core/base/ascii.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/log.h"

namespace dravo::asr::hub {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "dravo_hub";
constexpr size_t kBlock = 8192;
constexpr size_t kMaxRevisionAnswer = 16 * 1024 * 1024;

// curl_global_init must run before the first easy handle is made. HubClient::create calls this,
// and the once_flag makes repeated or concurrent calls harmless.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one curl handle and its header list. curl keeps only a pointer to the list, so the list has
// to live until the transfer is over. h may be null when curl_easy_init fails, which callers check
// before use.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// Runs a transfer. With a cancel flag the transfer is driven step by step, looking at
// the flag at least every 100 ms, so a stalled hub cannot hold a cancelled download.
CURLcode perform(CURL* h, const std::atomic<bool>* cancel, bool& cancelled) {
  // Callers test this flag before the returned code, because a cancelled run also returns an error
  // code.
  cancelled = false;
  if (cancel == nullptr) return curl_easy_perform(h);
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  if (curl_multi_add_handle(multi, h) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  for (int running = 1; running > 0;) {
    if (cancel->load()) {
      cancelled = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Sets running to the number of unfinished transfers. With one handle it drops to 0 when the
    // transfer ends, and the messages are still read below before the loop condition is tested
    // again.
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running > 0 && curl_multi_poll(multi, nullptr, 0, 100, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      // Only one handle was added, so a DONE message is about h and carries the code that
      // curl_easy_perform would have returned.
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
  }
  // The handle is detached before the multi handle is destroyed; it still belongs to the caller,
  // who may query it for the response code.
  curl_multi_remove_handle(multi, h);
  curl_multi_cleanup(multi);
  return result;
}

std::string trim(std::string_view s) { return std::string(ascii::trim(s)); }

// Response headers of the last response, names in lower case.
struct Headers {
  long status = 0;
  std::map<std::string, std::string> values;
  // Names are stored in lower case, so the lookup works only with a lower-case name.
  std::optional<std::string> get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// curl calls this once per header line, and the data is not NUL-terminated, hence the copy by
// length. A return value other than size * count would abort the transfer. A repeated header keeps
// its last value. The status is not set here: metadata asks curl for it afterwards, and
// fetch_range wraps this function to parse it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* h = static_cast<Headers*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (after a redirect): start over
    h->values.clear();
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    const std::string name = ascii::lower(line.substr(0, colon));
    h->values[name] = trim(line.substr(colon + 1));
  }
  return size * count;
}

// Percent-encodes everything but unreserved characters and the slash, which stays a separator: "a
// b/c" becomes "a%20b/c". The loop variable is unsigned so that bytes above 0x7f are valid input
// for isalnum and format as two digits.
std::string encode_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string resolve_url(const ClientOptions& o, const RepoRef& repo, std::string_view file) {
  // Trailing slashes are dropped so that the endpoint and the path are joined by exactly one.
  std::string base = o.endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return fmt::format("{}/{}/resolve/{}/{}", base, encode_path(repo.repo_id), encode_path(repo.revision),
                     encode_path(file));
}

// Options shared by the HEAD, download and revision requests. curl copies string options, so url
// and the local no_proxy may go out of scope after this call, unlike the header list, which e
// keeps.
void common_options(Easy& e, const ClientOptions& o, const std::string& url) {
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which would be a hazard in a program with
  // several threads.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(o.connect_timeout.count()));
  // Together with the next option this ends a transfer that stays below 1 byte per second for the
  // stall timeout. There is no limit on total time, so a slow but steady large download can
  // finish.
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stall_timeout.count()));
  // Proxies come from the environment, but never for loopback.
  std::string no_proxy = "localhost,127.0.0.1,::1";
  // Setting CURLOPT_NOPROXY makes curl ignore these variables, so their values are appended to the
  // list by hand.
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (const char* v = std::getenv(name); v && *v) no_proxy += std::string(",") + v;
  }
  curl_easy_setopt(e.h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(e.h, CURLOPT_USERAGENT, "dravo-hub/1");
  // Asks for the bytes uncompressed, since sizes, range offsets and digests all refer to the
  // file's own bytes.
  e.headers = curl_slist_append(e.headers, "Accept-Encoding: identity");
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
}

std::string curl_failure(CURLcode code, const char* detail) {
  return detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
}

// Reduces an etag to its bare value, so W/"abc" and "abc" both become abc. The result serves as
// the blob's file name and as the expected digest, so quotes must not remain.
std::string strip_etag(std::string etag) {
  if (etag.rfind("W/", 0) == 0) etag = etag.substr(2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, etag.size() - 2);
  }
  return etag;
}

bool is_hex(std::string_view s, size_t length) {
  return s.size() == length &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Checks a finished partial file against the hub's digest when the etag is one.
Status<HubError> verify_digest(const fs::path& path, const FileMetadata& meta) {
  // Our digests are written in lower-case hex, so the hub's value is lowered before the
  // comparison.
  std::string expected = ascii::lower(meta.etag);
  HubResult<std::string> got = Err(HubError{});
  std::string kind;
  // The length selects the algorithm: 64 hex digits are taken as a SHA-256 of the content, 40 as a
  // git object id, which is a SHA-1 over a header and the content.
  if (is_hex(expected, 64)) {
    got = file_sha256(path);
    kind = "sha256";
  } else if (is_hex(expected, 40)) {
    got = file_git_object_id(path);
    kind = "git object id";
  } else {
    return {};  // an etag that is no digest: the size check is all there is
  }
  if (!got) return Err(got.error());
  if (*got != expected) {
    return Err(HubError{fmt::format("the downloaded file's {} {} does not match the hub's {}", kind, *got, expected)});
  }
  return {};
}

// An exclusive lock on a lock file, released when dropped.
class FileLock {
 public:
  // Blocks until the lock is free. The lock file stays on disk after release, so later callers
  // open and lock the same file.
  static HubResult<FileLock> take(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Err(HubError{"could not open the lock file " + path.string()});
    if (::flock(fd, LOCK_EX) != 0) {
      ::close(fd);
      return Err(HubError{"could not lock " + path.string()});
    }
    return FileLock(fd);
  }
  // The source is left with -1, so that only the final owner unlocks and closes the descriptor.
  // Without this the temporary returned by take would release the lock early.
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~FileLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// The body of a ranged GET, appended to the partial file.
struct Transfer {
  FILE* out = nullptr;
  uint64_t offset = 0;  // bytes already in the partial file
  uint64_t size = 0;
  uint64_t written = 0;
  bool started = false;
  std::string failure;
  bool discard = false;  // the partial file is known to be wrong
  Headers* headers = nullptr;
  const ProgressFn* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::string file;

  void report() {
    // progress points to a function object that may be empty, so the object is tested before the
    // call.
    if (*progress) (*progress)(Progress{file, offset + written, size});
  }

  // Called with the first body bytes: the answer decides append or restart.
  bool start() {
    started = true;
    if (headers->status == 206) {
      auto range = headers->get("content-range");
      // With offset 500 the header must begin with "bytes 500-"; other bytes appended here would
      // corrupt the file. A 206 without the header is accepted, leaving the later size and digest
      // checks to judge the result.
      if (range && range->rfind(fmt::format("bytes {}-", offset), 0) != 0) {
        failure = fmt::format("the hub answered range \"{}\" to a request from byte {}", *range, offset);
        return false;
      }
    } else if (headers->status == 200) {
      if (offset != 0) {
        // The server ignored the range and sends the whole file: start over.
        if (std::fflush(out) != 0 || ::ftruncate(::fileno(out), 0) != 0) {
          failure = "could not restart the partial file";
          return false;
        }
        std::fseek(out, 0, SEEK_SET);
        // The size check and the progress reports count from offset, so it has to follow the
        // truncation. With a stale offset of 60, a complete 100-byte body would be refused as too
        // long.
        offset = 0;
      }
    } else {
      failure = fmt::format("HTTP status {}", headers->status);
      return false;
    }
    report();
    return true;
  }

  // Returning anything but n makes curl stop with a write error, so each return of 0 is preceded
  // by a reason in failure.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->cancel && t->cancel->load()) {
      t->failure = std::string(kCancelled);
      return 0;
    }
    // Runs before any byte is written, so the body of an error answer such as a 404 page never
    // reaches the partial file.
    if (!t->started && !t->start()) return 0;
    // Checked before writing: with offset 60, 32 bytes written and a size of 100, a chunk of 16
    // would reach 108 and is refused. The server's data is then inconsistent with the metadata, so
    // the whole partial file is dropped.
    if (t->offset + t->written + n > t->size) {
      t->failure = fmt::format("the hub sent more than the file's {} bytes", t->size);
      t->discard = true;
      return 0;
    }
    for (size_t at = 0; at < n; at += kBlock) {
      // Splits large chunks so that progress moves in small steps: 20000 bytes are written as
      // 8192, 8192 and 3616.
      size_t piece = std::min(kBlock, n - at);
      if (std::fwrite(data + at, 1, piece, t->out) != piece) {
        t->failure = "could not write the partial file";
        return 0;
      }
      t->written += piece;
      t->report();
    }
    return n;
  }
};

// Brings the data to disk before the caller renames the file into place.
Status<HubError> fsync_close(FILE* f) {
  bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  // fclose stands first in the expression so that it runs even after a failed flush; the other way
  // round the short circuit would leak the file.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return Err(HubError{"could not write the partial file"});
  return {};
}

// Fetches the missing part of `partial` (currently `offset` bytes long).
Status<HubError> fetch_range(const ClientOptions& o, const std::string& url, const fs::path& partial, uint64_t offset,
                             const FileMetadata& meta, const std::string& file, const ProgressFn& progress,
                             const std::atomic<bool>* cancel) {
  // Append mode keeps the bytes of an earlier attempt and creates the file when there is none.
  FILE* out = std::fopen(partial.c_str(), "ab");
  if (!out) out = std::fopen(partial.c_str(), "wb");
  if (!out) return Err(HubError{"could not open the partial file " + partial.string()});
  Easy e;
  if (!e.h) {
    std::fclose(out);
    return Err(HubError{"could not create a transfer"});
  }
  Headers headers;
  Transfer t;
  t.out = out;
  t.offset = offset;
  t.size = meta.size;
  t.headers = &headers;
  t.progress = &progress;
  t.cancel = cancel;
  t.file = file;
  common_options(e, o, url);
  char error[CURL_ERROR_SIZE] = {0};
  // An open-ended range: offset 500 gives "500-", everything from byte 500 on. A fresh download
  // sends "0-", so both 206 and 200 are valid answers to it.
  std::string range = fmt::format("{}-", offset);
  curl_easy_setopt(e.h, CURLOPT_RANGE, range.c_str());
  // Unlike metadata, this follows redirects, because the content may be served from another
  // address.
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e.h, CURLOPT_BUFFERSIZE, static_cast<long>(kBlock));
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &t);
  // The status is needed before the first body byte; curl fills it per response.
  curl_easy_setopt(
      e.h, CURLOPT_HEADERFUNCTION, +[](char* d, size_t s, size_t c, void* u) {
        // on_header clears the old values at each status line, and the status is then parsed from
        // that line: "HTTP/1.1 206 Partial Content" gives 206. After redirects Transfer::start
        // therefore sees the final response.
        auto* h = static_cast<Headers*>(u);
        size_t n = on_header(d, s, c, u);
        std::string line(d, s * c);
        if (line.rfind("HTTP/", 0) == 0) {
          size_t sp = line.find(' ');
          h->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
        }
        return n;
      });
  bool cancelled = false;
  CURLcode code = perform(e.h, cancel, cancelled);
  // perform noticed the flag between steps; on_body may instead have noticed it and stored the
  // same text. Either way the caller gets kCancelled.
  if (cancelled) t.failure = std::string(kCancelled);
  if (code == CURLE_OK && !t.started) {
    // An empty body: the status still decides.
    if (!t.start()) code = CURLE_WRITE_ERROR;
  }
  // Closed before any error is returned, so that the bytes received so far are kept and the next
  // attempt can resume after them.
  auto closed = fsync_close(out);
  if (t.discard) std::filesystem::remove(partial);
  // The stored reason goes first: a stop requested by on_body also shows up as a curl write error,
  // which says less.
  if (!t.failure.empty()) return Err(HubError{t.failure});
  if (code != CURLE_OK) return Err(HubError{curl_failure(code, error)});
  if (!closed) return Err(closed.error());
  t.report();
  return {};
}

Status<HubError> link_entry(const fs::path& blob, const fs::path& entry) {
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return Err(HubError{fmt::format("could not create {}: {}", entry.parent_path().string(), ec.message())});
  // create_symlink fails if the name exists, so an older entry is removed first. Removing a
  // missing one is not an error.
  fs::remove(entry, ec);
  // A relative target keeps the link valid if the whole cache is moved. For an entry
  // snapshots/C/a.bin and a blob blobs/E it is ../../blobs/E; each folder in the file name adds
  // one more "..".
  fs::path target = fs::relative(blob, entry.parent_path(), ec);
  if (!ec) fs::create_symlink(target, entry, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(blob, entry, fs::copy_options::overwrite_existing, ec);  // no links here
    if (ec) return Err(HubError{fmt::format("could not create {}: {}", entry.string(), ec.message())});
  }
  // Follows the link, so a dangling link is reported here and not later by whoever opens the file.
  if (!fs::is_regular_file(entry, ec)) {
    return Err(HubError{"the downloaded file's entry is missing: " + entry.string()});
  }
  return {};
}

}  // namespace

ClientOptions ClientOptions::from_environment() {
  ClientOptions o;
  if (const char* v = std::getenv("HF_ENDPOINT"); v && *v) o.endpoint = v;
  return o;
}

HubResult<HubClient> HubClient::create(HubCache cache, ClientOptions options) {
  global_init();
  if (options.endpoint.rfind("http://", 0) != 0 && options.endpoint.rfind("https://", 0) != 0) {
    return Err(HubError{fmt::format("the endpoint \"{}\" is not an http(s) address", options.endpoint)});
  }
  return HubClient(std::move(cache), std::move(options));
}

HubResult<FileMetadata> HubClient::metadata(const RepoRef& repo, std::string_view file,
                                            const std::atomic<bool>* cancel) const {
  // These names go into the URL and into cache paths, so they are checked before anything is sent.
  // The revision must be one component because it also names a file under refs.
  if (cache_.repo_folder(repo.repo_id).empty() || !is_safe_relative_name(file) ||
      !is_safe_relative_name(repo.revision) || repo.revision.find('/') != std::string::npos) {
    return Err(HubError{fmt::format("refusing the unsafe name {}/{}@{}", repo.repo_id, file, repo.revision)});
  }
  Easy e;
  if (!e.h) return Err(HubError{"could not create a transfer"});
  std::string url = resolve_url(options_, repo, file);
  common_options(e, options_, url);
  Headers headers;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e.h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);  // the hub's own answer carries the facts
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &headers);
  bool cancelled = false;
  CURLcode code = perform(e.h, cancel, cancelled);
  if (cancelled) return Err(HubError{std::string(kCancelled)});
  if (code != CURLE_OK) return Err(HubError{curl_failure(code, error)});
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &headers.status);
  // Redirects pass as success: they are not followed here, and their own headers describe the
  // file.
  if (headers.status < 200 || headers.status >= 400) {
    return Err(HubError{fmt::format("HTTP status {} for {}", headers.status, url)});
  }
  FileMetadata meta;
  meta.commit = headers.get("x-repo-commit").value_or("");
  // The linked headers describe the actual content when the file is stored elsewhere; the plain
  // etag and content-length would then describe only the redirect.
  meta.etag = strip_etag(headers.get("x-linked-etag").value_or(headers.get("etag").value_or("")));
  auto size = headers.get("x-linked-size");
  if (!size) size = headers.get("content-length");
  if (meta.commit.empty()) return Err(HubError{"the hub reported no commit for " + url});
  if (meta.etag.empty()) return Err(HubError{"the hub reported no etag for " + url});
  // Requiring digits throughout keeps strtoull from accepting a sign or stopping at trailing text.
  if (!size || size->empty() || !std::all_of(size->begin(), size->end(), ::isdigit)) {
    return Err(HubError{"the hub reported no size for " + url});
  }
  meta.size = std::strtoull(size->c_str(), nullptr, 10);
  // Both values come from the network and become path components under snapshots and blobs, so
  // slashes, ".." and control characters are refused.
  if (!is_safe_relative_name(meta.commit) || meta.commit.find('/') != std::string::npos ||
      !is_safe_relative_name(meta.etag) || meta.etag.find('/') != std::string::npos) {
    return Err(HubError{fmt::format("the hub answered an unsafe commit or etag for {}", url)});
  }
  return meta;
}

HubResult<fs::path> HubClient::get(const RepoRef& repo, std::string_view file) const {
  // A cached file is returned without contacting the hub, so a moved branch goes unnoticed here.
  // The call below has an empty progress function and no cancel flag.
  if (auto cached = cache_.lookup(repo, file)) return *cached;
  return download(repo, file, {});
}

HubResult<fs::path> HubClient::download(const RepoRef& repo, std::string_view file, const ProgressFn& progress,
                                        const std::atomic<bool>* cancel) const {
  // Asked for on each call, even when the blob is already there: the commit, etag and size decide
  // every path and check below.
  auto meta = metadata(repo, file, cancel);
  if (!meta) return Err(meta.error());
  fs::path folder = cache_.repo_folder(repo.repo_id);
  fs::path blob = folder / "blobs" / meta->etag;
  std::error_code ec;
  fs::create_directories(blob.parent_path(), ec);
  if (ec) return Err(HubError{fmt::format("could not create {}: {}", blob.parent_path().string(), ec.message())});
  // One lock per repository folder and etag, held until this function returns. Files with equal
  // etags share one blob and one partial file, so their downloads must not overlap.
  auto lock = FileLock::take(cache_.root() / ".locks" / folder.filename() / (meta->etag + ".lock"));
  if (!lock) return Err(lock.error());
  const std::string name(file);
  // Tested only once the lock is held: a caller that waited finds the blob finished by the other
  // one and goes straight to linking.
  if (!fs::is_regular_file(blob, ec)) {
    fs::path partial = blob;
    partial += ".part";
    if (progress) progress(Progress{name, 0, meta->size});
    uint64_t offset = fs::is_regular_file(partial, ec) ? fs::file_size(partial, ec) : 0;
    if (offset > meta->size) {
      fs::remove(partial, ec);  // it can never become the file; start afresh next time
      return Err(HubError{fmt::format("the partial download has {} bytes, more than the file's {}; it was discarded",
                                      offset, meta->size)});
    }
    // A partial file that is already complete skips the transfer and is only verified. The second
    // condition covers an empty file: offset and size are both 0, but the partial file still has
    // to be created.
    if (offset < meta->size || !fs::exists(partial, ec)) {
      log::debug(kTarget, "downloading a model file", {{"file", name}, {"offset", offset}, {"size", meta->size}});
      auto fetched =
          fetch_range(options_, resolve_url(options_, repo, file), partial, offset, *meta, name, progress, cancel);
      if (!fetched) return Err(fetched.error());
    } else if (progress) {
      progress(Progress{name, offset, meta->size});
    }
    // A shorter file is kept, so the next call resumes from it.
    uint64_t length = fs::file_size(partial, ec);
    if (ec || length != meta->size) {
      return Err(HubError{fmt::format("the download ended after {} of {} bytes", ec ? 0 : length, meta->size)});
    }
    // Reads the whole file from its start, so bytes left by an earlier attempt are covered as
    // well.
    if (auto digest = verify_digest(partial, *meta); !digest) {
      // A full-length file with a wrong digest would skip the transfer next time and fail again,
      // so it is removed.
      fs::remove(partial, ec);
      return Err(HubError{digest.error().message + "; it was discarded"});
    }
    // Source and target share a folder, so the rename is a single step: a blob with its final name
    // has passed the checks above.
    fs::rename(partial, blob, ec);
    if (ec) return Err(HubError{fmt::format("could not install {}: {}", blob.string(), ec.message())});
  }
  fs::path entry = folder / "snapshots" / meta->commit / fs::path(name);
  if (auto linked = link_entry(blob, entry); !linked) return Err(linked.error());
  // Written after the entry exists, so that a lookup following the new ref finds this file. A
  // revision that is itself the commit needs no ref.
  if (repo.revision != meta->commit) {
    fs::create_directories(folder / "refs", ec);
    auto written = write_file_atomic(folder / "refs" / repo.revision, meta->commit, 0644);
    if (!written) return Err(HubError{written.error().to_string()});
  }
  log::info(kTarget, "model file downloaded", {{"file", name}, {"bytes", meta->size}});
  return entry;
}

HubResult<std::string> HubClient::pinned_commit(std::string_view repo_id, std::string_view branch,
                                                const std::atomic<bool>* cancel) const {
  fs::path folder = cache_.repo_folder(repo_id);
  if (folder.empty() || !is_safe_relative_name(branch) || branch.find('/') != std::string_view::npos) {
    return Err(HubError{fmt::format("refusing the unsafe name {}@{}", repo_id, branch)});
  }
  // A full commit id recorded earlier is returned without a request, which is what keeps the
  // branch pinned. Anything else in the ref leads to a fresh question and is overwritten.
  if (auto recorded = cache_.recorded_commit(repo_id, branch); recorded && is_hex(*recorded, 40)) {
    return *recorded;
  }
  std::string base = options_.endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = fmt::format("{}/api/models/{}/revision/{}", base, encode_path(repo_id), encode_path(branch));
  Easy e;
  if (!e.h) return Err(HubError{"could not create a transfer"});
  common_options(e, options_, url);
  std::string body;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(
      e.h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t c, void* u) {
        auto* out = static_cast<std::string*>(u);
        // Returning 0 makes curl abort, which bounds the memory a single answer can take.
        if (out->size() + s * c > kMaxRevisionAnswer) return size_t{0};  // no revision answer is this long
        out->append(d, s * c);
        return s * c;
      });
  bool cancelled = false;
  CURLcode code = perform(e.h, cancel, cancelled);
  if (cancelled) return Err(HubError{std::string(kCancelled)});
  if (code != CURLE_OK) return Err(HubError{curl_failure(code, error)});
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Err(HubError{fmt::format("HTTP status {} for {}", status, url)});
  auto answer = json::parse(body);
  // Each step passes a null on, so invalid JSON, a missing "sha" and a value that is no string all
  // end in the same error below.
  const json::Value* sha = answer ? answer->find("sha") : nullptr;
  const std::string* commit = sha ? sha->as_string() : nullptr;
  // A commit id is 40 lower-case hexadecimal characters; anything else could name a path.
  if (!commit || !is_hex(*commit, 40) ||
      !std::none_of(commit->begin(), commit->end(), [](char c) { return c >= 'A' && c <= 'F'; })) {
    return Err(HubError{fmt::format("the hub answered no commit id for {}", url)});
  }
  std::error_code ec;
  fs::create_directories(folder / "refs", ec);
  // This is the ref that HubCache::lookup reads, so lookups by branch name use the commit from
  // here on. HubClient::download called with the branch name rewrites it with the commit the hub
  // then reports.
  auto written = write_file_atomic(folder / "refs" / std::string(branch), *commit, 0644);
  if (!written) return Err(HubError{written.error().to_string()});
  log::info(kTarget, "model repository pinned to the current commit of its branch; that commit is used from now on",
            {{"repo", repo_id}, {"branch", branch}, {"commit", *commit}});
  return *commit;
}

}  // namespace dravo::asr::hub
