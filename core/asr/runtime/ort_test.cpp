/*
 * Exercises the wrapper against small ONNX fixtures and the CPUs of the running machine. Sessions
 * are mostly built through one helper that fixes single-threaded options, fed tensors laid over
 * local vectors and arrays, and compared with exact outputs. The thread tests first check the
 * planning rule on plain numbers, then narrow the calling thread's affinity and count the threads
 * a new session adds. That affinity outlives a test body, so it is put back at the end. Failing
 * calls are expected to come back as error values that the tests inspect.
 */
#include "core/asr/runtime/ort.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/base/log_capture.h"

namespace dravo::ort {
namespace {

const std::filesystem::path kFixtures = DRAVO_ORT_FIXTURES;

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The two iterators select vector's range constructor, since they cannot convert to bytes. A
  // file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One intra-op and one inter-op thread keep these sessions from depending on the machine's CPU
// count.
SessionOptions options() {
  auto o = SessionOptions::create();
  EXPECT_TRUE(o) << o.error().message;
  EXPECT_TRUE(o->set_intra_op_threads(1));
  EXPECT_TRUE(o->set_inter_op_threads(1));
  EXPECT_TRUE(o->set_optimization_level(GraphOptimization::Layout));
  EXPECT_TRUE(o->set_execution_mode(ExecutionMode::Sequential));
  EXPECT_TRUE(o->set_cpu_memory_arena(false));
  // The options hold a unique_ptr and can only be moved; *o is an lvalue inside the result, so
  // returning it without the move would not compile.
  return std::move(*o);
}

// The CPUs of a thread's affinity mask (0: the calling thread), in order.
std::vector<int> mask_of(pid_t tid = 0) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(tid, sizeof set, &set), 0);
  std::vector<int> cpus;
  // Walking upwards gives a sorted list, so two masks can be compared as vectors.
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

// Id 0 means the calling thread alone: threads already running keep their masks, while those it
// starts later inherit this one. ASSERT_EQ needs the void return type.
void pin_to(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
}

// The kernel lists each thread of the process as a directory named by its decimal id.
std::set<pid_t> threads_of_process() {
  std::set<pid_t> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stol(e.path().filename().string())));
  }
  return ids;
}

// Sleeping workers on every CPU of a small process; on 6 or more, spinning ones on half
// of them; a cap keeps its count and sleeps.
TEST(Ort, RecognitionThreadsByCpus) {
  struct Case {
    unsigned usable;
    std::optional<unsigned> cap;
    int threads;
    bool spinning;
  };
  const Case cases[] = {
      {1, std::nullopt, 1, false}, {2, std::nullopt, 2, false}, {5, std::nullopt, 5, false},
      {6, std::nullopt, 3, true},  {11, std::nullopt, 5, true}, {15, std::nullopt, 7, true},
      {2, 4u, 2, false},           {15, 4u, 4, false},          {15, 1u, 1, false},
  };
  for (const Case& c : cases) {
    // A cap of -1 in the trace stands for no cap.
    SCOPED_TRACE(::testing::Message() << c.usable << " CPUs, cap " << (c.cap ? static_cast<int>(*c.cap) : -1));
    const RecognitionThreads plan = recognition_threads_for(c.usable, c.cap);
    EXPECT_EQ(plan.threads, c.threads);
    EXPECT_EQ(plan.spinning, c.spinning);
  }
}

// As under `taskset -c 0`, `taskset -c 0,1` and on the whole mask: a recognition
// session's workers are as many as planned for the CPUs the process may use, and run
// only there.
TEST(Ort, RecognitionSessionsFollowTheProcessCpus) {
  const std::vector<int> all = mask_of();
  ASSERT_FALSE(all.empty());
  // The set drops repeated sizes: one CPU gives a single round, two give 1 and 2, eight give 1, 2
  // and 8.
  for (size_t n : std::set<size_t>{1, std::min<size_t>(2, all.size()), all.size()}) {
    const std::vector<int> some(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    // Must precede the options and the session, because the plan is made from the mask in force
    // and new workers inherit it.
    pin_to(some);
    SCOPED_TRACE(n);
    const int planned = recognition_threads_for(static_cast<unsigned>(n), std::nullopt).threads;
    EXPECT_EQ(recognition_threads(), planned);
    EXPECT_EQ(recognition_threads(4), static_cast<int>(std::min<size_t>(n, 4)));
    EXPECT_EQ(recognition_threads(1), 1);
    // Taken anew each round, so threads that already exist are not counted as this session's
    // workers.
    const std::set<pid_t> before = threads_of_process();
    auto options = SessionOptions::for_recognition();
    ASSERT_TRUE(options) << options.error().message;
    auto session = Session::from_file(kFixtures / "tiny.onnx", *options);
    ASSERT_TRUE(session) << session.error().message;
    std::vector<pid_t> workers;
    for (pid_t id : threads_of_process()) {
      if (!before.count(id)) workers.push_back(id);
    }
    // With 2 CPUs the plan is 2 threads, hence one new worker; with 6 it is 3, hence two; with 1
    // there is none.
    EXPECT_EQ(workers.size(), static_cast<size_t>(planned - 1));  // the calling thread is the pool's first
    for (pid_t id : workers) EXPECT_EQ(mask_of(id), some);
  }
  pin_to(all);
}

TEST(Ort, DescribesInputsAndOutputsAndForwardsItsLog) {
  // Has to be in place before the session is created, as the expected warning is logged during
  // loading.
  log::ScopedCapture capture;
  auto s = Session::from_file(kFixtures / "tiny.onnx", options());
  // The runtime's warning about the fixture's unused initialiser reaches our log.
  EXPECT_TRUE(capture->any_line_contains("WARN onnxruntime: Removing initializer 'unused'"));
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->inputs().size(), 3u);
  const IoInfo* x = s->input("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->type, ElementType::Float);
  // The second dimension is open in the graph, so it reads -1 and its name is found at the same
  // index of the symbolic list.
  EXPECT_EQ(x->shape, (std::vector<int64_t>{1, -1}));
  EXPECT_EQ(x->symbolic[1], "n");
  EXPECT_EQ(s->input("k")->type, ElementType::Int64);
  EXPECT_EQ(s->input("flag")->type, ElementType::Bool);
  EXPECT_EQ(s->output("nflag")->type, ElementType::Bool);
  EXPECT_EQ(s->input("missing"), nullptr);
  EXPECT_FALSE(runtime_version().empty());
}

TEST(Ort, RunsFromFileAndBytesOverCallerMemory) {
  auto bytes = read_file(kFixtures / "tiny.onnx");
  auto from_bytes = Session::from_bytes(bytes, options());
  auto from_file = Session::from_file(kFixtures / "tiny.onnx", options());
  ASSERT_TRUE(from_bytes && from_file);
  // Pointers, because an initializer list copies its elements and a Session can only be moved.
  for (const Session* s : {&*from_bytes, &*from_file}) {
    std::vector<float> x{0.5f, -1.0f, 3.0f};
    std::vector<int64_t> k{41};
    // A plain array, since std::vector<bool> packs its elements and cannot be viewed as a span of
    // bool.
    bool flag[1] = {true};
    const int64_t xs[] = {1, 3}, ks[] = {1};
    auto xv = Value::view(std::span<float>(x), xs);
    auto kv = Value::copy_of(std::span<const int64_t>(k), ks);
    auto fv = Value::view(std::span<bool>(flag), ks);
    ASSERT_TRUE(xv && kv && fv);
    // Results are indexed by the order of this request: 0 is nflag, 1 is y, 2 is k1.
    auto out = s->run({{"x", &*xv}, {"k", &*kv}, {"flag", &*fv}}, {"nflag", "y", "k1"});
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ((*out)[0].bools()[0], false);
    EXPECT_EQ((*out)[1].shape(), (std::vector<int64_t>{1, 3}));
    auto y = (*out)[1].floats();
    // The values fit 2x + 1 with the flag set: 0.5 gives 2, -1 gives -1 and 3 gives 7.
    EXPECT_EQ(std::vector<float>(y.begin(), y.end()), (std::vector<float>{2.0f, -1.0f, 7.0f}));
    EXPECT_EQ((*out)[2].int64s()[0], 42);
    EXPECT_TRUE((*out)[2].floats().empty());  // asked for the wrong type
  }
}

TEST(Ort, FailuresBecomeErrorValues) {
  auto missing = Session::from_file(kFixtures / "absent.onnx", options());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().code, 0);
  EXPECT_FALSE(missing.error().message.empty());

  std::vector<uint8_t> junk{1, 2, 3, 4};
  EXPECT_FALSE(Session::from_bytes(junk, options()));

  auto o = SessionOptions::create();
  ASSERT_TRUE(o);

  std::vector<float> x{1, 2, 3};
  // The shape holds 2 * 2 = 4 elements against 3 in the vector, and both counts appear in the
  // expected message.
  const int64_t wrong[] = {2, 2};
  auto bad = Value::view(std::span<float>(x), wrong);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "tensor data has 3 elements but its shape holds 4");

  auto s = Session::from_file(kFixtures / "tiny.onnx", options());
  ASSERT_TRUE(s);
  const int64_t xs[] = {1, 3};
  auto xv = Value::view(std::span<float>(x), xs);
  auto run = s->run({{"x", &*xv}}, {"y"});  // k and flag are missing
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().message.find("k"), std::string::npos) << run.error().message;
}

// A model given as bytes carries no path of its own, so the folder of its weights file has to come
// from the options.
TEST(Ort, ExternalWeightsFromBytesNeedTheirFolder) {
  auto bytes = read_file(kFixtures / "tiny_ext.onnx");
  std::vector<float> x{1, 2, 3, 4};
  const int64_t xs[] = {4};
  auto xv = Value::view(std::span<float>(x), xs);
  ASSERT_TRUE(xv);

  auto with_folder = options();
  // Set before the session is created, because loading the graph is what needs the weights.
  ASSERT_TRUE(with_folder.set_external_initializers_folder(kFixtures));
  auto s = Session::from_bytes(bytes, with_folder);
  ASSERT_TRUE(s) << s.error().message;
  auto out = s->run({{"x", &*xv}}, {"y"});
  ASSERT_TRUE(out) << out.error().message;
  auto y = (*out)[0].floats();
  EXPECT_EQ(std::vector<float>(y.begin(), y.end()), (std::vector<float>{11, 22, 33, 44}));
}

}  // namespace
}  // namespace dravo::ort
