// A program linked like the application module (--as-needed): ONNX Runtime is not mapped
// until the wrapper is first used, and then found on the run path and working.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/asr/runtime/ort.h"

namespace dravo::ort {
namespace {

const std::filesystem::path kFixtures = DRAVO_ORT_FIXTURES;

bool runtime_mapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libonnxruntime.so") != std::string::npos) return true;
  return false;
}

TEST(OrtLoad, TheRuntimeIsMappedAtItsFirstUse) {
  ASSERT_FALSE(runtime_mapped());
  auto options = SessionOptions::create();
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_TRUE(runtime_mapped());
  EXPECT_FALSE(runtime_version().empty());

  auto session = Session::from_file(kFixtures / "tiny.onnx", *options);
  ASSERT_TRUE(session) << session.error().message;
  std::vector<float> x{1, 2, 3};
  std::vector<int64_t> k{2};
  bool flag[1] = {true};
  const int64_t xs[] = {1, 3}, ks[] = {1};
  auto xv = Value::view(std::span<float>(x), xs);
  auto kv = Value::view(std::span<int64_t>(k), ks);
  auto fv = Value::view(std::span<bool>(flag), ks);
  ASSERT_TRUE(xv && kv && fv);
  auto out = session->run({{"x", &*xv}, {"k", &*kv}, {"flag", &*fv}}, {"y"});
  ASSERT_TRUE(out) << out.error().message;
  auto y = (*out)[0].floats();
  EXPECT_EQ(std::vector<float>(y.begin(), y.end()), (std::vector<float>{3.0f, 5.0f, 7.0f}));
}

}  // namespace
}  // namespace dravo::ort
