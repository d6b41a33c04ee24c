// A model hub on 127.0.0.1 for tests: serves "/{repo}/resolve/{revision}/{file}"
// with the hub's metadata headers (commit, etag, size) on HEAD and ranged GETs,
// and "/api/models/{repo}/revision/{branch}" with the commit of a branch, and
// misbehaves on request (ignores Range, cuts or doubles a body, alters a byte,
// stalls after half the body until the hub is destroyed). Records every
// request's method, path and Range header.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/evp.h>

namespace dravo::asr::testing {

// Each byte gives two characters, high half first: 0xaf becomes "a" and then "f".
inline std::string hex_digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr);
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 15]);
  }
  return out;
}

// Handlers run on the server's threads while the test calls the public methods, so files_,
// requests_ and stopping_ are accessed under mu_. The public strings commit and revision_sha are
// read by serve and the revision handler without that protection covering a test's writes, so they
// have to be set before requests arrive.
class LoopbackHub {
 public:
  enum class Mode { Normal, IgnoreRange, CutShort, Doubled, Altered, Stall, NotFound };

  struct File {
    std::string content;
    bool lfs = true;  // large files: etag = SHA-256; small ones: git object id
    Mode mode = Mode::Normal;
  };
  struct Request {
    std::string method, path, range;
  };

  // Binding comes first so that port_ is known before the thread starts. The loop at the end waits
  // until the server runs, so endpoint() can be used as soon as the object exists.
  LoopbackHub() {
    server_.Get(R"(/api/models/(.+)/revision/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_.push_back({req.method, req.path, ""});
      res.set_content(R"({"id":")" + req.matches[1].str() + R"(","sha":")" + revision_sha + R"(","siblings":[]})",
                      "application/json");
    });
    server_.Get(R"(/(.+)/resolve/([^/]+)/(.+))",
                [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LoopbackHub() {
    {
      // Set under the mutex so that a stalled handler cannot miss the change between testing
      // stopping_ and going to sleep. The handler must be woken before stop and join, which would
      // otherwise wait for it.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // 40 lower-case hex digits, the form HubClient::pinned_commit demands of an answer.
  std::string commit = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
  // What "/api/models/{repo}/revision/{branch}" answers as "sha". Set before requests.
  std::string revision_sha = commit;

  void put(const std::string& repo, const std::string& file, File f) {
    std::lock_guard lock(mu_);
    files_[repo + "/" + file] = std::move(f);
  }
  void set_mode(const std::string& repo, const std::string& file, Mode mode) {
    std::lock_guard lock(mu_);
    // operator[] creates an empty file with default settings if the name was never put.
    files_[repo + "/" + file].mode = mode;
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Requests of the revision endpoint.
  size_t revision_requests() const {
    // requests() takes mu_ itself and returns a copy. The counting helpers must not hold mu_, as a
    // std::mutex cannot be locked twice by one thread.
    auto r = requests();
    return static_cast<size_t>(
        std::count_if(r.begin(), r.end(), [](const Request& q) { return q.path.rfind("/api/models/", 0) == 0; }));
  }
  // Resolve requests that asked for `revision`.
  size_t requests_at(const std::string& revision) const {
    // Counts HEAD and GET alike, so one complete uncached download of a file normally adds two.
    auto r = requests();
    return static_cast<size_t>(std::count_if(r.begin(), r.end(), [&](const Request& q) {
      return q.path.find("/resolve/" + revision + "/") != std::string::npos;
    }));
  }
  // GETs of files (the revision endpoint not counted).
  size_t gets() const {
    auto r = requests();
    return static_cast<size_t>(std::count_if(r.begin(), r.end(), [](const Request& q) {
      // The method has to be tested because httplib passes HEAD requests to the same handlers as
      // GET.
      return q.method == "GET" && q.path.find("/resolve/") != std::string::npos;
    }));
  }
  // Has to agree with file_sha256 and file_git_object_id, or the client would reject good
  // downloads. The NUL is added as a string of length one, because a literal would end before it.
  static std::string etag_of(const File& f) {
    if (f.lfs) return hex_digest(EVP_sha256(), f.content);
    return hex_digest(EVP_sha1(), "blob " + std::to_string(f.content.size()) + std::string(1, '\0') + f.content);
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    // The revision in matches[2] is not used: every revision gets the same content and the same
    // commit.
    std::string key = req.matches[1].str() + "/" + req.matches[3].str();
    File f;
    {
      std::lock_guard lock(mu_);
      requests_.push_back({req.method, req.path, req.get_header_value("Range")});
      auto it = files_.find(key);
      if (it == files_.end() || it->second.mode == Mode::NotFound) {
        res.status = 404;
        res.set_header("X-Error-Code", "EntryNotFound");
        return;
      }
      // Copied so that the lock is released before the answer is built; a stalled body later takes
      // mu_ itself.
      f = it->second;
    }
    const std::string etag = etag_of(f);
    res.set_header("X-Repo-Commit", commit);
    if (f.lfs) {
      res.set_header("X-Linked-Etag", "\"" + etag + "\"");
      res.set_header("X-Linked-Size", std::to_string(f.content.size()));
      // A decoy: a client that preferred the plain ETag over the linked one would get a value that
      // is no digest of the content.
      res.set_header("ETag", "\"not-the-content\"");
    } else {
      res.set_header("ETag", "\"" + etag + "\"");
    }
    if (req.method == "HEAD") {
      res.status = 200;
      res.set_header("Content-Length", std::to_string(f.content.size()));
      return;
    }
    size_t offset = 0;
    std::string range = req.get_header_value("Range");
    // "bytes=500-" leaves "500-", which stoull reads as 500. The cap keeps the subtraction for
    // half below from wrapping around. Only the CutShort and Stall modes use offset.
    if (range.rfind("bytes=", 0) == 0) offset = std::min<size_t>(std::stoull(range.substr(6)), f.content.size());
    std::string content = f.content;
    switch (f.mode) {
      case Mode::IgnoreRange:
        const_cast<httplib::Request&>(req).ranges.clear();  // answer as a server without ranges
        res.status = 200;
        res.set_content(content, "application/octet-stream");
        return;
      case Mode::Doubled:
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 200;
        // Twice the announced size, which makes the client stop and discard its partial file.
        res.set_content(content + content, "application/octet-stream");
        return;
      case Mode::Altered:
        // Changes the middle byte but not the length. The etag was computed from the unaltered
        // content, so only a digest check can notice.
        if (!content.empty()) content[content.size() / 2] ^= 0x55;
        break;
      case Mode::CutShort:
      case Mode::Stall: {
        bool stall = f.mode == Mode::Stall;
        // Half of what is still wanted: of 100 bytes a first request gets 50, and one resuming at
        // byte 50 gets 25, up to byte 75.
        size_t half = offset + (content.size() - offset) / 2;
        res.set_content_provider(content.size(), "application/octet-stream",
                                 [this, content, stall, half](size_t at, size_t, httplib::DataSink& sink) {
                                   // The full length is announced, and at is a position in the
                                   // whole content. The first call sends everything up to half,
                                   // and the next one stalls or fails.
                                   if (at < half) {
                                     sink.write(content.data() + at, half - at);
                                     return true;
                                   }
                                   if (stall) {
                                     std::unique_lock lock(mu_);
                                     // Waiting releases mu_, so other requests are still served
                                     // while this one hangs.
                                     cv_.wait(lock, [this] { return stopping_; });
                                   }
                                   return false;  // drop the connection mid-body
                                 });
        return;
      }
      default: break;
    }
    res.set_content(content, "application/octet-stream");  // the server applies any range
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, File> files_;
  std::vector<Request> requests_;
};

// A temporary folder that holds the model cache (HF_HOME) and the home folder, with
// the hub endpoint pointed at a loopback hub, for one test.
class HubEnvironment {
 public:
  // The hub must be running already, since its port goes into HF_ENDPOINT. HF_HUB_CACHE is unset
  // because HubCache::from_environment prefers it to HF_HOME. The variables belong to the whole
  // process, so two of these must not be in use at once.
  explicit HubEnvironment(const LoopbackHub& hub) {
    std::string templ = (std::filesystem::temp_directory_path() / "dravo-hub-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable string, and creates the folder.
    root_ = ::mkdtemp(templ.data());
    ::setenv("HF_HOME", (root_ / "hf").c_str(), 1);
    ::unsetenv("HF_HUB_CACHE");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
  }
  ~HubEnvironment() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }
  // The same path HubCache::from_environment derives from HF_HOME.
  std::filesystem::path cache_root() const { return root_ / "hf" / "hub"; }

 private:
  std::filesystem::path root_;
};

// Serves `files` of `folder` (links followed) as the repository `repo`.
inline void serve_folder(LoopbackHub& hub, const std::string& repo, const std::filesystem::path& folder,
                         const std::vector<std::string>& files) {
  for (const auto& f : files) {
    std::ifstream in(folder / f, std::ios::binary);
    // The files are read whole into memory and served as large ones, with a SHA-256 etag whatever
    // their size.
    hub.put(repo, f, {std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), true});
  }
}

}  // namespace dravo::asr::testing
