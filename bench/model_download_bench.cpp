// A local model download whose 256 MiB file is already cached with the right size: the
// digest check that keeps a corrupt file from being trusted, against `sha256sum` reading
// the same file in the same run. Target: at most 1.1 times.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/asr/hub/hub.h"
#include "core/base/child_process.h"
#include "core/llm/local_models.h"

namespace {

namespace fs = std::filesystem;
// Writes one file of random bytes into a temporary hub cache, then times two ways of hashing it:
// through the download function, which finds the file present, and through a child process. Both
// benchmarks share one static CachedModel, so the file is made once, before the first timed loop,
// and removed at exit. Both go by wall time, because a child's work doesn't show in this process's
// CPU time, and both count the same bytes, so their rates can be compared directly.
constexpr size_t kBytes = size_t{256} << 20;
const std::string kCommit(40, 'a');

// Writes two lowercase digits per byte, so the 32-byte digest becomes 64 characters, the same form
// that sha256sum prints.
std::string hex_sha256(const std::vector<char>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// The hub cache's layout for one model (refs/<commit>, snapshots/<commit>/<file>),
// removed at exit.
struct CachedModel {
  fs::path cache;
  fs::path file;
  dravo::llm::RemoteArtifact artifact;

  CachedModel() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dravo-download-bench-XXXXXX";
    cache = ::mkdtemp(tmpl);
    const fs::path repo = cache / "models--dravo--bench";
    fs::create_directories(repo / "refs");
    fs::create_directories(repo / "snapshots" / kCommit);
    std::ofstream(repo / "refs" / kCommit, std::ios::binary) << kCommit;
    std::vector<char> bytes(kBytes);
    // The fixed seed gives the same bytes, and so the same digest, on every run.
    std::mt19937_64 rng(11);
    // Fills eight bytes per step. 256 MiB is a multiple of eight, so no tail is left as zeros.
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    file = repo / "snapshots" / kCommit / "bench.gguf";
    // The temporary stream closes at the end of the statement, so the file is fully written out
    // before anyone reads it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Digest and size come from the same buffer that was written; if either differed from the
    // file, the cached copy would no longer count as a match.
    artifact = {"bench", "dravo/bench", kCommit, "bench.gguf", hex_sha256(bytes), kBytes, std::nullopt};
  }
  ~CachedModel() {
    // With an error code, a failed removal is ignored instead of throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(cache, ec);
  }
};

const CachedModel& cached_model() {
  static const CachedModel m;
  return m;
}

void BM_CachedModelDigestCheck(benchmark::State& state) {
  const CachedModel& m = cached_model();
  // Never contacted: the cached file answers.
  auto client = dravo::asr::hub::HubClient::create(dravo::asr::hub::HubCache(m.cache),
                                                   dravo::asr::hub::ClientOptions{"http://127.0.0.1:9"});
  if (!client) {
    state.SkipWithError("no hub client");
    return;
  }
  for (auto _ : state) {
    auto path = dravo::llm::ensure_artifact_downloaded_in(m.cache, *client, m.artifact, nullptr);
    if (!path) {
      state.SkipWithError(path.error().detail.c_str());
      return;
    }
    benchmark::DoNotOptimize(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CachedModelDigestCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Sha256sumOfTheSameFile(benchmark::State& state) {
  const CachedModel& m = cached_model();
  dravo::ChildCommand command;
  command.program = "/usr/bin/sha256sum";
  command.args = {m.file.string()};
  command.time_limit = std::chrono::seconds(60);
  for (auto _ : state) {
    auto exit = dravo::run_child(command);
    // The output starts with the 64 digits of the digest, followed by the file name. Comparing
    // them also proves that both benchmarks hash the same content.
    if (!exit || !exit->exited_with(0) || exit->output.substr(0, 64) != m.artifact.sha256) {
      state.SkipWithError("sha256sum failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Sha256sumOfTheSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
