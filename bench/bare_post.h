// A bare libcurl POST of a JSON body on one reused connection: the floor the
// language-model clients are measured against, either repeated for each benchmark
// iteration or sent once at a time beside the path it is compared with.
#pragma once

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

namespace dravo::bench {

inline size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

class BarePost {
 public:
  BarePost(const std::string& url, const std::string& body, const std::string& bearer)
      : url_(url), body_(body), auth_("authorization: Bearer " + bearer) {
    easy_ = curl_easy_init();
    headers_ = curl_slist_append(nullptr, "content-type: application/json");
    headers_ = curl_slist_append(headers_, auth_.c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &discard_body);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  }
  ~BarePost() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  BarePost(const BarePost&) = delete;
  BarePost& operator=(const BarePost&) = delete;

  // One exchange; false when it failed.
  bool once() { return curl_easy_perform(easy_) == CURLE_OK; }

 private:
  std::string url_, body_, auth_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
};

inline void bare_post_loop(benchmark::State& state, const std::string& url, const std::string& body,
                           const std::string& bearer) {
  BarePost post(url, body, bearer);
  for (auto _ : state)
    if (!post.once()) state.SkipWithError("the POST failed");
}

}  // namespace dravo::bench
