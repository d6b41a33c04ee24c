/*
 * Checks launch plans as values, without starting a server: exact argument lists, context size,
 * thread count, environment and equality. Every test but the thread one goes through `plan`, which
 * builds with `for_spec` and then fixes the thread count, so results do not vary with the machine.
 * The thread and command tests change state of the whole test process, the CPU mask and
 * LD_LIBRARY_PATH, and put it back at the end.
 */
#include "core/llm/local_runtime/launch.h"

#include <stdlib.h>

#include <sched.h>

#include <gtest/gtest.h>

namespace dravo::llm {
namespace {

LocalModelSpec spec_with_flag(uint8_t flag) {
  LocalModelSpec s;
  s.id = "tiny";
  s.launch_flag = flag;
  return s;
}

LaunchPlan plan(ComputeBackend backend, uint8_t flag, uint32_t threads = 6) {
  LaunchPlan p = LaunchPlan::for_spec(spec_with_flag(flag), "/opt/rt/llama-server", "/m/tiny.gguf", backend, 0);
  // Overwrites the count taken from this machine, which would otherwise show up in the expected
  // arguments.
  p.threads = threads;
  return p;
}

// Restores an environment variable on scope exit.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    // Copied at once, because a later setenv may invalidate the pointer getenv returned. A null
    // pointer means unset, which is kept apart from set but empty.
    if (const char* v = std::getenv(name.c_str())) old = v;
  }
  ~EnvGuard() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

TEST(LaunchPlanArgs, CpuGpuAndFlaggedGpuPlansHaveTheirExactArguments) {
  const std::vector<std::string> cpu = {"--model",         "/m/tiny.gguf",
                                        "--alias",         "tiny",
                                        "--host",          "127.0.0.1",
                                        "--port",          "0",
                                        "--ctx-size",      "4096",
                                        "--cache-type-k",  "q8_0",
                                        "--cache-type-v",  "q8_0",
                                        "--flash-attn",    "on",
                                        "--cache-ram",     "512",
                                        "--threads",       "6",
                                        "--n-gpu-layers",  "0",
                                        "--reasoning",     "off",
                                        "--parallel",      "1",
                                        "--log-verbosity", "4",
                                        "--no-webui"};
  // The flag is set here on purpose: a CPU plan must ignore it.
  EXPECT_EQ(plan(ComputeBackend::Cpu, 1).argv_with_ctx_size(4096), cpu);
  EXPECT_EQ(cpu.size(), 29u);

  std::vector<std::string> gpu = cpu;
  // Ten name and value pairs fill indexes 0 to 19 and `--n-gpu-layers` is at 20, so its value is
  // at 21 and the GPU extras start at 22.
  gpu[21] = "99";
  gpu.insert(gpu.begin() + 22, {"--poll", "0"});
  EXPECT_EQ(plan(ComputeBackend::Vulkan, 0).argv_with_ctx_size(4096), gpu);
  EXPECT_EQ(gpu.size(), 31u);

  std::vector<std::string> flagged = gpu;
  // Inserted at the same index 22, which puts it ahead of `--poll`, the order the plan uses.
  flagged.insert(flagged.begin() + 22, {"--lazy-mode", "on"});
  EXPECT_EQ(plan(ComputeBackend::Cuda, 1).argv_with_ctx_size(4096), flagged);
  EXPECT_EQ(flagged.size(), 33u);
  // Only bit 0 of the flag counts.
  EXPECT_EQ(plan(ComputeBackend::Cuda, 2).argv_with_ctx_size(4096), gpu);
}

TEST(LaunchPlanArgs, ContextComesFromTheProfileUnlessOverridden) {
  struct Case {
    uint8_t profile;
    std::optional<uint32_t> override_ctx;
    std::string ctx;
  };
  // An override wins over the profile in both directions: 1234 is below profile 2's 16384, and
  // 99999 is far above profile 0's 4096 and is not capped.
  const Case cases[] = {{0, {}, "4096"}, {1, {}, "8192"}, {2, {}, "16384"}, {2, 1234u, "1234"}, {0, 99999u, "99999"}};
  for (const auto& c : cases) {
    LaunchPlan p = plan(ComputeBackend::Cpu, 0);
    p.context_profile = c.profile;
    p.ctx_override = c.override_ctx;
    const auto args = p.command(EphemeralSecret("k")).args;
    // Four pairs come before it, so the name sits at index 8 and its value at 9.
    ASSERT_EQ(args[8], "--ctx-size");
    EXPECT_EQ(args[9], c.ctx) << int(c.profile);
    EXPECT_EQ(args.back(), "--no-webui");
  }
}

TEST(LaunchPlanThreads, ProcessCpusCappedAtSixAndOneWhenUnknown) {
  struct Case {
    std::optional<long> cpus;
    uint32_t threads;
  };
  // Covers both sides of the cap (4 stays, 10 becomes 6) and the floor of one thread for zero and
  // for an unknown count.
  const Case cases[] = {{4, 4}, {10, 6}, {6, 6}, {2, 2}, {1, 1}, {0, 1}, {std::nullopt, 1}};
  for (const auto& c : cases) EXPECT_EQ(thread_count_for(c.cpus), c.threads);

  // The CPUs the process may use, not the machine's: as under `taskset -c 0,1`.
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(LaunchPlan::for_spec(spec_with_flag(0), "x", "y", ComputeBackend::Cpu, 0).threads,
            thread_count_for(CPU_COUNT(&all)));
  cpu_set_t two;
  CPU_ZERO(&two);
  int kept = 0;
  // Takes the first two CPUs out of the current mask instead of assuming 0 and 1, which a
  // container may not allow. On a single-CPU machine `kept` ends at 1, hence the comparison with
  // it and not with 2.
  for (int c = 0; c < CPU_SETSIZE && kept < 2; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &two);
      ++kept;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  EXPECT_EQ(LaunchPlan::for_spec(spec_with_flag(0), "x", "y", ComputeBackend::Cpu, 0).threads,
            static_cast<uint32_t>(kept));
  // The mask would otherwise stay narrowed for later tests in this process. The check above is an
  // EXPECT, so a mismatch still reaches this line.
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(LaunchPlanCommand, SetsTheKeyAndTheLibraryPathBeforeTheInheritedOne) {
  EnvGuard guard("LD_LIBRARY_PATH");
  struct Case {
    std::optional<std::string> inherited;
    std::string expected;
  };
  // An empty inherited value must count as unset: joining it would give "/opt/rt:", and the
  // dynamic loader reads an empty entry as the current folder.
  const Case cases[] = {{std::nullopt, "/opt/rt"}, {"", "/opt/rt"}, {"/usr/local/lib", "/opt/rt:/usr/local/lib"}};
  for (const auto& c : cases) {
    if (c.inherited) ::setenv("LD_LIBRARY_PATH", c.inherited->c_str(), 1);
    else ::unsetenv("LD_LIBRARY_PATH");
    const ProcessCommand cmd = plan(ComputeBackend::Cpu, 0).command(EphemeralSecret("sk-local-1"));
    EXPECT_EQ(cmd.program, "/opt/rt/llama-server");
    EXPECT_EQ(cmd.env_value("LD_LIBRARY_PATH"), c.expected);
    EXPECT_EQ(cmd.env_value("LLAMA_API_KEY"), "sk-local-1");
    EXPECT_EQ(cmd.args, plan(ComputeBackend::Cpu, 0).argv_with_ctx_size(4096));
  }
  // No folder, no library path.
  EXPECT_FALSE(server_command("llama-server").env_value("LD_LIBRARY_PATH"));
}

TEST(LaunchPlanEquality, PlansDifferingOnlyInProfileDiffer) {
  LaunchPlan a = plan(ComputeBackend::Cpu, 0);
  LaunchPlan b = a;
  EXPECT_EQ(a, b);
  // Nothing else changes, yet the context would be 16384 instead of 4096, so a server started from
  // one plan does not fit the other.
  b.context_profile = 2;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace dravo::llm
