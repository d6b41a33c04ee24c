// A program that cannot find ONNX Runtime (linked without it and without its folder on the
// run path): every entry of the wrapper answers an error naming the library, never a crash.
#include <gtest/gtest.h>

#include <vector>

#include "core/asr/runtime/ort.h"

namespace dravo::ort {
namespace {

void expect_names_the_library(const OrtError& error) {
  EXPECT_NE(error.message.find("ONNX Runtime could not be loaded"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("libonnxruntime.so.1"), std::string::npos) << error.message;
}

TEST(OrtMissing, EveryEntryFailsNamingTheLibrary) {
  auto env = ensure_environment();
  ASSERT_FALSE(env);
  expect_names_the_library(env.error());

  auto options = SessionOptions::create();
  ASSERT_FALSE(options);
  expect_names_the_library(options.error());
  auto recognition = SessionOptions::for_recognition(1);
  ASSERT_FALSE(recognition);
  expect_names_the_library(recognition.error());

  std::vector<float> x{1, 2, 3};
  const int64_t shape[] = {3};
  auto view = Value::view(std::span<float>(x), shape);
  ASSERT_FALSE(view);
  expect_names_the_library(view.error());
  auto copy = Value::copy_of(std::span<const float>(x), shape);
  ASSERT_FALSE(copy);
  expect_names_the_library(copy.error());

  EXPECT_EQ(runtime_version(), "");
  // The same answer on every later call.
  auto again = ensure_environment();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), env.error());
}

}  // namespace
}  // namespace dravo::ort
