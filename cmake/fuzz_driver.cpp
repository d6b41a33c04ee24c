// Runs a libFuzzer-style target without libFuzzer: a bounded number of random inputs,
// and mutations of the seed strings given on the command line, all from a fixed seed so
// a failure repeats. Usage: fuzz-target RUNS [SEED_TEXT...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i) seeds.emplace_back(argv[i]);
  static const char kAlphabet[] = "{}[]\":,.-+0123456789eE truefalsnul\\/bfnrtu\n\t\x01\x7f\xc3\xa9\xff";
  std::mt19937_64 rng(0x5eed);
  std::string input;
  for (long run = 0; run < runs; ++run) {
    input.clear();
    if (!seeds.empty() && run % 2 == 0) {
      input = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && !input.empty(); ++e) {
        const size_t at = rng() % input.size();
        switch (rng() % 3) {
          case 0: input[at] = kAlphabet[rng() % (sizeof kAlphabet - 1)]; break;
          case 1: input.erase(at, 1); break;
          default: input.insert(at, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
        }
      }
    } else {
      const size_t len = rng() % 64;
      for (size_t i = 0; i < len; ++i)
        input.push_back(rng() % 4 == 0 ? static_cast<char>(rng() & 0xff) : kAlphabet[rng() % (sizeof kAlphabet - 1)]);
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  std::printf("%ld inputs run\n", runs);
  return 0;
}
