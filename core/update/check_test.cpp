/*
 * Runs the update check and the archive download end to end against HTTP servers on loopback, and
 * calls the manifest functions directly. Each fixture owns a runtime and a server; its helper
 * creates a new client, drives one coroutine to its end with block_on and returns the plain
 * result. Handlers and test bodies share the servers' recorded state under a mutex, so a test sets
 * an answer, runs, and then reads what the server saw. Plain http addresses work here because
 * allowed_address accepts loopback hosts.
 */
#include "core/update/check.h"
#include "core/update/download.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "core/base/runtime.h"
#include "core/update/update_test_support.h"

namespace dravo::update {
namespace {

using Kind = CheckOutcome::Kind;

// A loopback release feed answering each request with the status and body set last.
class Feed {
 public:
  Feed() {
    server_.http().Get("/stable/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // Keeps what follows the '?'. Without a query, find gives npos, npos + 1 wraps to 0, and the
      // whole target is stored.
      queries_.push_back(req.target.substr(req.target.find('?') + 1));
      res.status = status_;
      if (!body_.empty()) res.set_content(body_, "application/json");
    });
    server_.start();
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string base() const { return server_.base(); }
  std::vector<std::string> queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }

 private:
  testing::LoopbackServer server_;
  std::mutex mu_;
  int status_ = 204;
  std::string body_;
  std::vector<std::string> queries_;
};

std::string manifest(const std::string& version, const std::string& extra = "") {
  // The notes are themselves JSON text, escaped inside the JSON string, so they parse back to
  // {"version":"2.11.0"} as a string and not as an object. `extra` lands before the closing brace
  // and therefore has to begin with a comma.
  return R"({"version":")" + version + R"(","notes":"{\"version\":\")" + version +
         R"(\"}","url":"https://updates.example/dravo.tar.gz","signature":"sig")" + extra + "}";
}

class Check : public ::testing::Test {
 protected:
  // `base` and `running` are taken by value and copied into the coroutine's lambda, so nothing in
  // the coroutine refers to the caller's strings.
  CheckAnswer run(std::string base, std::string running = "2.10.4") {
    auto client = http::Client::create();
    return rt_
        .block_on([c = std::shared_ptr<const http::Client>(*client), base, running]() -> rt::Task<CheckAnswer> {
          auto t = check(c, base, running);
          co_return co_await std::move(t);
        })
        .value();
  }
  rt::Runtime rt_{rt::RuntimeOptions{"update-check-test", 1}};
  Feed feed_;
};

TEST_F(Check, AsksForThisTargetAndAnswersByVersion) {
  feed_.answer(200, manifest("2.11.0"));
  auto got = run(feed_.base());
  ASSERT_EQ(got.outcome.kind, Kind::Available) << got.outcome.error;
  EXPECT_EQ(got.outcome.version, "2.11.0");
  EXPECT_EQ(got.outcome.notes, R"({"version":"2.11.0"})");
  ASSERT_TRUE(got.manifest);
  EXPECT_EQ(got.manifest->url, "https://updates.example/dravo.tar.gz");
  EXPECT_EQ(feed_.queries(), std::vector<std::string>{"target=linux&arch=x86_64&from=2.10.4"});

  // None of these is newer than the running 2.10.4: no content, the same version, an older one,
  // and a release candidate, which in semantic versioning comes before its own release.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {204, ""}, {200, manifest("2.10.4")}, {200, manifest("2.10.3")}, {200, manifest("2.10.4-rc.1")}}) {
    feed_.answer(status, body);
    EXPECT_EQ(run(feed_.base()).outcome.kind, Kind::UpToDate) << body;
  }
}

TEST_F(Check, BadAnswersFailWithAReason) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The \r\n in the x-token case is a JSON escape inside a raw string, so it becomes a real CR and
  // LF only once the manifest is parsed, and clean_value then refuses it. The last body is 1048577
  // spaces, one byte over the limit; its error is the one for an oversized response, not
  // parse_manifest's "too large".
  const Case cases[] = {
      {500, "", "the update server answered with status 500"},
      {200, "[1]", "the update manifest is not a JSON object"},
      {200, R"({"version":"2.11.0"})", "the update manifest lacks its version, url or signature"},
      {200, manifest("2.11.0", R"(,"headers":{"x-token":"a\r\nInjected: 1"})"),
       "the update manifest carries a header that cannot be sent"},
      {200, manifest("2.11.0", R"(,"headers":{"bad name":"v"})"),
       "the update manifest carries a header that cannot be sent"},
      {200, R"({"version":"2.11.0","url":"http://updates.example/a","signature":"s"})",
       "the update address must use https"},
      {200, std::string(kMaxManifestBytes + 1, ' '), "the response body exceeds 1048576 bytes"},
  };
  for (const auto& c : cases) {
    feed_.answer(c.status, c.body);
    auto got = run(feed_.base());
    EXPECT_EQ(got.outcome.kind, Kind::Failed) << c.error;
    EXPECT_EQ(got.outcome.error, c.error);
  }
  // Neither base gets as far as a request: the empty one stands for a build without a host, the
  // other is plain http to a host that is not loopback.
  EXPECT_EQ(run("").outcome.error, "this build has no update address");
  EXPECT_EQ(run("http://updates.example").outcome.error, "the update address must use https");
}

// A space is allowed in a header value though not in a name. In the address, the base's trailing
// slash is dropped before the path is added, and the version's '+' becomes %2B, since a bare '+'
// in a query is often read as a space.
TEST(Manifest, HeadersAndNotesAreKept) {
  auto m = parse_manifest(manifest("2.11.0", R"(,"headers":{"Authorization":"Bearer x y"})"));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->headers.size(), 1u);
  EXPECT_EQ(m->headers[0].name, "Authorization");
  EXPECT_EQ(m->headers[0].value, "Bearer x y");
  auto no_notes = parse_manifest(R"({"version":"2.11.0","notes":null,"url":"https://a.example/x","signature":"s"})");
  ASSERT_TRUE(no_notes);
  EXPECT_EQ(no_notes->notes, std::nullopt);
  EXPECT_EQ(endpoint_url("https://u.example/", "2.10.4+abc"),
            "https://u.example/stable/latest.json?target=linux&arch=x86_64&from=2.10.4%2Babc");
}

// A release server: "/archive" in chunks of 4, 4 and 2 bytes, with or without a length;
// "/stall" sends its headers and then nothing for 3 s; "/missing" answers 404.
class ArchiveServer {
 public:
  ArchiveServer() {
    server_.http().Get("/archive", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        accept_ = req.get_header_value("Accept");
        token_ = req.get_header_value("X-Token");
      }
      const bool sized = req.has_param("sized");
      // Serves ten bytes by offset: 0 gives 4, 4 gives 4, 8 gives the last 2, and 10 ends the
      // body. The sink's `done` is tested before the call because it may be empty when the length
      // is known in advance.
      auto chunk = [](size_t offset, httplib::DataSink& sink) {
        static const std::string body = "0123456789";
        const size_t len = offset < 8 ? 4 : 2;
        if (offset >= body.size()) {
          if (sink.done) sink.done();
          return true;
        }
        sink.write(body.data() + offset, len);
        // The pause keeps the writes apart on the wire, so that the client sees three chunks; run
        // together, they would break the expected counts of 4, 8 and 10.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
      };
      // The provider is called after this handler has returned, which is why `chunk` is captured
      // by value. Only the sized form sends a Content-Length.
      if (sized)
        res.set_content_provider(
            10, "application/octet-stream",
            [chunk](size_t offset, size_t, httplib::DataSink& sink) { return chunk(offset, sink); });
      else res.set_chunked_content_provider("application/octet-stream", chunk);
    });
    server_.http().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        // Has to stay longer than the stall limit of 1 s that the test sets, or the answer would
        // end normally.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        sink.done();
        return true;
      });
    });
    server_.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.start();
  }
  std::string url(const std::string& path) const { return server_.base() + path; }
  std::pair<std::string, std::string> headers() {
    std::lock_guard lock(mu_);
    return {accept_, token_};
  }

 private:
  testing::LoopbackServer server_;
  std::mutex mu_;
  std::string accept_, token_;
};

class Download : public ::testing::Test {
 protected:
  // The progress callback holds its own reference to the event vector. Events add up over several
  // calls, so a test that downloads twice clears them in between.
  Result<std::string, std::string> get(Manifest m, DownloadLimits limits = {}) {
    auto client = http::Client::create();
    auto events = events_;
    return rt_
        .block_on([c = std::shared_ptr<const http::Client>(*client), m, events,
                   limits]() -> rt::Task<Result<std::string, std::string>> {
          auto t = download(
              c, m, [events](const DownloadProgress& p) { events->push_back(p); }, limits);
          co_return co_await std::move(t);
        })
        .value();
  }
  rt::Runtime rt_{rt::RuntimeOptions{"update-download-test", 1}};
  ArchiveServer server_;
  std::shared_ptr<std::vector<DownloadProgress>> events_ = std::make_shared<std::vector<DownloadProgress>>();
};

TEST_F(Download, EachChunkIsReportedWithTheRunningCount) {
  // The download reads only the url and headers of the manifest, so the signature can stay empty.
  auto got = get(Manifest{"2.11.0", std::nullopt, server_.url("/archive?sized=1"), "", {{"X-Token", "t1"}}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "0123456789");
  EXPECT_EQ(*events_, (std::vector<DownloadProgress>{{4, 10}, {8, 10}, {10, 10}}));
  EXPECT_EQ(server_.headers(), (std::pair<std::string, std::string>{"application/octet-stream", "t1"}));

  events_->clear();
  // With its own Accept the manifest suppresses the default one, and the chunked answer has no
  // length, so each total is none.
  ASSERT_TRUE(get(Manifest{"2.11.0", std::nullopt, server_.url("/archive"), "", {{"Accept", "*/*"}}}));
  EXPECT_EQ(*events_, (std::vector<DownloadProgress>{{4, std::nullopt}, {8, std::nullopt}, {10, std::nullopt}}));
  EXPECT_EQ(server_.headers().first, "*/*");
}

TEST_F(Download, FailuresSayWhy) {
  auto missing = get(Manifest{"2.11.0", std::nullopt, server_.url("/missing"), "", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Download request failed with status: 404");
  // The 404 leaves no event because progress is reported for 2xx answers only.
  EXPECT_TRUE(events_->empty());

  // The announced 10 bytes exceed the limit of 6. The empty braces make the stall time zero
  // seconds, not the default of 60.
  auto big = get(Manifest{"2.11.0", std::nullopt, server_.url("/archive?sized=1"), "", {}}, DownloadLimits{6, {}});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "the response body exceeds 6 bytes");

  auto stalled = get(Manifest{"2.11.0", std::nullopt, server_.url("/stall"), "", {}},
                     DownloadLimits{100, std::chrono::seconds(1)});
  ASSERT_FALSE(stalled);
  // "Operation too slow" is the start of libcurl's own message, which goes on with the speed and
  // time, so only that part is compared.
  EXPECT_NE(stalled.error().find("Operation too slow"), std::string::npos) << stalled.error();
}

}  // namespace
}  // namespace dravo::update
