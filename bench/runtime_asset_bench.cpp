// Verification of the placed llama-server (its digest, then its folder against the
// pinned manifest) against one plain SHA-256 pass over the same files in the same
// run. Target: verification within 1.2x of the plain pass (the executable is hashed
// once, not once per check). The "ratio" counter of the third benchmark is that
// comparison in CPU time, measured alternately in one loop; it reports an error above 1.2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "core/base/thread_cpu.h"
#include "runtime-asset/runtime_asset.h"

namespace {
namespace fs = std::filesystem;
namespace ra = dravo::runtime_asset;

fs::path runtime_dir() {
  // This binary lives in build/bench; the application's folder is build/app.
  const auto here = ra::executable_resource_dir();
  return here ? here->parent_path() / "app" / "llama-runtime" / "linux-x86_64" : fs::path();
}

void plain_pass(const fs::path& dir) {
  std::unique_ptr<unsigned char[]> buf(new unsigned char[1 << 20]);
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    while (in.read(reinterpret_cast<char*>(buf.get()), 1 << 20) || in.gcount() > 0)
      EVP_DigestUpdate(ctx, buf.get(), static_cast<size_t>(in.gcount()));
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, d, &n);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(d);
  }
}

bool ready(benchmark::State& state, const fs::path& dir) {
  if (fs::is_regular_file(dir / "llama-server")) return true;
  state.SkipWithError("llama-server is not placed beside dravo-app (run scripts/setup and build)");
  return false;
}

void BM_VerifyBundledRuntime(benchmark::State& state) {
  const fs::path dir = runtime_dir();
  if (!ready(state, dir)) return;
  for (auto _ : state) {
    auto ok = ra::verify_bundled_runtime(dir / "llama-server");
    if (!ok) state.SkipWithError(ok.error().message.c_str());
  }
}
BENCHMARK(BM_VerifyBundledRuntime)->Unit(benchmark::kMillisecond);

void BM_PlainSha256Pass(benchmark::State& state) {
  const fs::path dir = runtime_dir();
  if (!ready(state, dir)) return;
  for (auto _ : state) plain_pass(dir);
}
BENCHMARK(BM_PlainSha256Pass)->Unit(benchmark::kMillisecond);

void BM_VerifyOverPlainPassRatio(benchmark::State& state) {
  const fs::path dir = runtime_dir();
  if (!ready(state, dir)) return;
  // This thread's CPU time: on a shared machine wall time mostly measures the others.
  const auto cpu_now = [] {
    return std::chrono::duration<double>(dravo::thread_cpu_now().value_or(std::chrono::nanoseconds{0})).count();
  };
  double verify = 0, plain = 0;
  for (auto _ : state) {
    const double t0 = cpu_now();
    benchmark::DoNotOptimize(ra::verify_bundled_runtime(dir / "llama-server"));
    const double t1 = cpu_now();
    plain_pass(dir);
    const double t2 = cpu_now();
    verify += t1 - t0;
    plain += t2 - t1;
  }
  const double ratio = verify / plain;
  state.counters["ratio"] = ratio;
  if (ratio > 1.2) state.SkipWithError("verification took more than 1.2x a plain SHA-256 pass");
}
BENCHMARK(BM_VerifyOverPlainPassRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
