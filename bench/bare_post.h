// A bare libcurl POST of a JSON body, repeated for each benchmark iteration: the floor
// the language-model clients are measured against.
#pragma once

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

namespace dravo::bench {

inline size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

inline void bare_post_loop(benchmark::State& state, const std::string& url, const std::string& body,
                           const std::string& bearer) {
  const std::string auth = "authorization: Bearer " + bearer;
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard_body);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  for (auto _ : state)
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("the POST failed");
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

}  // namespace dravo::bench
