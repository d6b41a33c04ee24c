// Verifying a 256 MiB release archive: our check (libsodium, hashed "ED" signature)
// against `minisign -Vm` on the same file and key, in the same run. Needs minisign.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>

#include "core/update/minisign.h"

namespace {

namespace fs = std::filesystem;
using namespace dravo::update;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the archive, a fresh key pair and the signature once. dir is declared before archive
// because archive's initialiser uses it.
struct Release {
  fs::path dir = fs::temp_directory_path() / ("dravo-verify-bench-" + std::to_string(::getpid()));
  fs::path archive = dir / "dravo-2.11.0-linux-x86_64.tar.gz";
  std::string data, minisig, pub;
  bool ok = false;
  Release() {
    fs::create_directories(dir);
    data.resize(size_t{256} << 20);
    std::mt19937_64 rng(7);
    // The size is a multiple of eight, so the loop fills the whole buffer; the fixed seed gives
    // the same bytes on every run.
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(data.data() + i, &v, 8);
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // minisign signs it.
    std::ofstream(archive, std::ios::binary) << data;
    const std::string d = dir.string();
    // -W makes a key without a password, so nothing waits for input. The two commands are joined
    // with &&, so the status is 0 only if both the key and the signature were made.
    ok = std::system(("minisign -G -W -p '" + d + "/k.pub' -s '" + d + "/k.sec' >/dev/null 2>&1 && minisign -S -s '" +
                      d + "/k.sec' -t 'dravo 2.11.0 linux x86_64' -m '" + archive.string() + "' >/dev/null 2>&1")
                         .c_str()) == 0;
    if (ok) {
      minisig = read_all(archive.string() + ".minisig");
      pub = read_all(dir / "k.pub");
    }
  }
  ~Release() { fs::remove_all(dir); }
};

// Shared by both benchmarks, so they check the same file and key; the directory goes when the
// program exits.
Release& release() {
  static Release r;
  return r;
}

void BM_VerifyOurs(benchmark::State& state) {
  Release& r = release();
  if (!r.ok) return state.SkipWithError("minisign is not installed");
  const auto key = parse_public_key(r.pub);
  const auto sig = parse_signature(r.minisig);
  // A view of the archive already in memory, with no copy. Parsing the key and signature also
  // happens before the loop, which leaves verify and its comment argument as the timed work.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r.data.data()), r.data.size());
  for (auto _ : state) {
    auto ok = verify(*key, *sig, bytes, release_comment("2.11.0"));
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.data.size()));
}
BENCHMARK(BM_VerifyOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

// minisign reads the file itself; ours has it in memory, as the install does after the
// download.
void BM_VerifyMinisign(benchmark::State& state) {
  Release& r = release();
  if (!r.ok) return state.SkipWithError("minisign is not installed");
  const std::string cmd = "minisign -V -q -p '" + (r.dir / "k.pub").string() + "' -m '" + r.archive.string() + "'";
  // Each pass also pays for starting a shell and minisign.
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("minisign -V failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.data.size()));
}
// The work happens in a child process, whose CPU time is not counted as this one's, so wall time
// is the figure to use.
BENCHMARK(BM_VerifyMinisign)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
