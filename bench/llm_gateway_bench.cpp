// A clean-up call through the gateway to a loopback provider fake, against a bare
// libcurl POST of the same body to the same fake (target: the gateway within 1.3× of
// the bare POST at the median: "ratio" of the benchmarks that alternate the two per
// iteration), and rendering a clean-up prompt of 150 words with 50 protected terms
// (target: under 20 µs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/alternate.h"
#include "bench/bare_post.h"
#include "core/base/runtime.h"
#include "core/http/http.h"
#include "core/llm/chat_gateway.h"
#include "core/llm/prompt.h"
#include "tools/llm_fakes/llm_fake.h"

namespace {

using namespace dravo;

std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string("word") + std::to_string(i % 17);
  return out;
}

std::vector<std::string> terms(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("Term" + std::to_string(i));
  return out;
}

fakes::LlmFake& fake() {
  static fakes::LlmFake* f = new fakes::LlmFake();
  return *f;
}

llm::ProviderConfig provider() {
  llm::ProviderConfig p;
  p.id = "openai";
  p.model = "gpt-5.6-luna";
  p.base_url = fake().base() + "/v1";
  p.key_source = llm::KeyEphemeral{llm::EphemeralSecret("sk-bench")};
  p.timeout_ms = 5000;
  return p;
}

void BM_GatewayCleanupCall(benchmark::State& state) {
  rt::Runtime runtime(rt::RuntimeOptions{"bench-rt", 2});
  auto gateway = std::make_shared<llm::ChatGateway>();
  const llm::CleanupRequest request{provider(), terms(5), std::nullopt, 1, 6, llm::PromptVersion::CleanupV3};
  const std::string text = words(40);
  for (auto _ : state) {
    auto done = runtime.block_on([gateway, request, text]() -> rt::Task<bool> {
      auto call = gateway->cleanup(text, request);
      auto got = co_await std::move(call);
      co_return got.has_value();
    });
    if (!done || !*done) state.SkipWithError("the call failed");
  }
}
BENCHMARK(BM_GatewayCleanupCall)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The same call awaited from a task already on the runtime, as the pipeline awaits it:
// no hand-over from and back to a plain thread per call.
void BM_GatewayCleanupCallInTask(benchmark::State& state) {
  rt::Runtime runtime(rt::RuntimeOptions{"bench-rt", 2});
  auto gateway = std::make_shared<llm::ChatGateway>();
  const llm::CleanupRequest request{provider(), terms(5), std::nullopt, 1, 6, llm::PromptVersion::CleanupV3};
  const std::string text = words(40);
  auto failed = runtime.block_on([&state, gateway, request, text]() -> rt::Task<bool> {
    for (auto _ : state) {
      auto call = gateway->cleanup(text, request);
      auto got = co_await std::move(call);
      if (!got) co_return true;
    }
    co_return false;
  });
  if (!failed || *failed) state.SkipWithError("the call failed");
}
BENCHMARK(BM_GatewayCleanupCallInTask)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The bytes the gateway sends for the benchmarks' clean-up call, as the fake received
// them: the bare POST asks the provider for exactly the same work.
std::string bare_body() {
  static const std::string body = [] {
    rt::Runtime runtime(rt::RuntimeOptions{"bench-body", 1});
    auto gateway = std::make_shared<llm::ChatGateway>();
    const llm::CleanupRequest request{provider(), terms(5), std::nullopt, 1, 6, llm::PromptVersion::CleanupV3};
    const std::string text = words(40);
    auto done = runtime.block_on([gateway, request, text]() -> rt::Task<bool> {
      auto call = gateway->cleanup(text, request);
      auto got = co_await std::move(call);
      co_return got.has_value();
    });
    const std::vector<fakes::Recorded> seen = fake().requests();
    if (!done || !*done || seen.empty()) std::abort();
    return seen.back().body;
  }();
  return body;
}

void BM_BareCurlPost(benchmark::State& state) {
  bench::bare_post_loop(state, fake().base() + "/v1/chat/completions", bare_body(), "sk-bench");
}

using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, const std::vector<double>& gateway_us, const std::vector<double>& bare_us) {
  const double gateway = bench::median(gateway_us), bare = bench::median(bare_us);
  state.counters["gateway_median_us"] = gateway;
  state.counters["bare_median_us"] = bare;
  state.counters["ratio"] = bare > 0 ? gateway / bare : 0;
}

// Per iteration one exchange awaited from a task on the runtime (`call` makes it), and
// one bare POST from the same thread, in alternating order.
template <typename Call>
void in_task_against_bare_post(benchmark::State& state, rt::Runtime& runtime, Call&& call) {
  bench::BarePost bare(fake().base() + "/v1/chat/completions", bare_body(), "sk-bench");
  std::vector<double> gateway_us, bare_us;
  auto failed = runtime.block_on([&]() -> rt::Task<bool> {
    bool gateway_first = true;
    for (auto _ : state) {
      for (int turn = 0; turn < 2; ++turn) {
        const auto start = Clock::now();
        if ((turn == 0) == gateway_first) {
          auto exchange = call();
          const bool ok = co_await std::move(exchange);
          if (!ok) co_return true;
          gateway_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        } else {
          if (!bare.once()) co_return true;
          bare_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
      }
      gateway_first = !gateway_first;
    }
    co_return false;
  });
  if (!failed || *failed) return state.SkipWithError("a call failed");
  report(state, gateway_us, bare_us);
}

// The clean-up call through the gateway, as the pipeline awaits it.
void BM_GatewayInTaskAgainstBarePost(benchmark::State& state) {
  rt::Runtime runtime(rt::RuntimeOptions{"bench-rt", 2});
  auto gateway = std::make_shared<llm::ChatGateway>();
  const llm::CleanupRequest request{provider(), terms(5), std::nullopt, 1, 6, llm::PromptVersion::CleanupV3};
  const std::string text = words(40);
  in_task_against_bare_post(state, runtime, [&]() -> rt::Task<bool> {
    auto call = gateway->cleanup(text, request);
    auto got = co_await std::move(call);
    co_return got.has_value();
  });
}
BENCHMARK(BM_GatewayInTaskAgainstBarePost)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The HTTP client alone with the bare POST's request ("ratio": the client's part of the
// gateway's cost; the rest is the gateway's own work and the provider's longer reply).
void BM_ClientInTaskAgainstBarePost(benchmark::State& state) {
  rt::Runtime runtime(rt::RuntimeOptions{"bench-rt", 2});
  auto client = http::Client::create().value();
  const std::string body = bare_body();
  in_task_against_bare_post(state, runtime, [&]() -> rt::Task<bool> {
    http::Request r;
    r.method = "POST";
    r.url = fake().base() + "/v1/chat/completions";
    r.headers = {
        {"content-type", "application/json"}, {"accept", "application/json"}, {"authorization", "Bearer sk-bench"}};
    r.max_body = 8u << 20;
    r.body = body;
    auto sent = client->send(std::move(r));
    auto got = co_await std::move(sent);
    co_return got.has_value() && got->status == 200;
  });
}
BENCHMARK(BM_ClientInTaskAgainstBarePost)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same with the gateway call handed from a plain thread to the runtime and back
// (block_on), and the bare POST on that plain thread.
void BM_GatewayBlockOnAgainstBarePost(benchmark::State& state) {
  rt::Runtime runtime(rt::RuntimeOptions{"bench-rt", 2});
  auto gateway = std::make_shared<llm::ChatGateway>();
  const llm::CleanupRequest request{provider(), terms(5), std::nullopt, 1, 6, llm::PromptVersion::CleanupV3};
  const std::string text = words(40);
  bench::BarePost bare(fake().base() + "/v1/chat/completions", bare_body(), "sk-bench");
  auto paired = bench::alternate(
      state,
      [&] {
        auto done = runtime.block_on([gateway, request, text]() -> rt::Task<bool> {
          auto call = gateway->cleanup(text, request);
          auto got = co_await std::move(call);
          co_return got.has_value();
        });
        return done && *done;
      },
      [&bare] { return bare.once(); });
  if (paired.failed) return state.SkipWithError("a call failed");
  report(state, paired.first_us, paired.second_us);
}
BENCHMARK(BM_GatewayBlockOnAgainstBarePost)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurlPost)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RenderCleanupPrompt(benchmark::State& state) {
  const std::string text = words(150);
  const std::vector<std::string> vocabulary = terms(50);
  const std::optional<std::string> custom = std::string("Keep it short.");
  for (auto _ : state) benchmark::DoNotOptimize(llm::render(llm::PromptVersion::CleanupV4, text, vocabulary, custom));
}
BENCHMARK(BM_RenderCleanupPrompt);

}  // namespace
