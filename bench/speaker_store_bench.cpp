// The speaker store read before every meeting and after it: `people_for_matching` on
// 100 people of 5 prints each (target: under 20 ms), and the settling of provisional
// prints on that store, one whole load per person (target: under 1 s).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include "core/speaker/store.h"

namespace {

using namespace dravo::speaker;

constexpr int kPeople = 100;
constexpr int kPrints = 5;
constexpr size_t kDims = 256;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<LmdbSpeakerStore> store;
  std::vector<SettleCandidate> candidates;

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-speaker-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    auto opened = LmdbSpeakerStore::open(dir);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    store = std::move(*opened);
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    for (int p = 0; p < kPeople; ++p) {
      auto id = store->create_person("person " + std::to_string(p), 1000 + p);
      if (!id) throw std::runtime_error(id.error().to_string());
      for (int v = 0; v < kPrints; ++v) {
        // Random directions in 256 dimensions are far apart: every enrol adds a print.
        std::vector<float> e(kDims);
        float sq = 0.0f;
        for (float& x : e) {
          x = normal(rng);
          sq += x * x;
        }
        for (float& x : e) x /= std::sqrt(sq);
        // Provisional prints of an earlier meeting: the settle reads them all and changes none.
        auto r = store->enrol(EnrolRequest{*id, e, "space", "earlier", 8000, 2000}, SpeakerTuning{});
        if (!r || r->folded) throw std::runtime_error("enrol did not add a print");
      }
      candidates.push_back(SettleCandidate{*id, std::vector<float>(kDims, 0.0625f), 20000});
    }
  }
  ~Fixture() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PeopleForMatching(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto people = f.store->people_for_matching("space");
    if (!people || people->size() != kPeople) state.SkipWithError("people_for_matching failed");
    benchmark::DoNotOptimize(people);
  }
}
BENCHMARK(BM_PeopleForMatching)->Unit(benchmark::kMillisecond);

void BM_SettleProvisionalPrints(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = settle_provisional_prints(*f.store, "this-meeting", f.candidates, "space", SpeakerTuning{}, 5000);
    if (!r) state.SkipWithError("settle failed");
  }
}
BENCHMARK(BM_SettleProvisionalPrints)->Unit(benchmark::kMillisecond);

}  // namespace
