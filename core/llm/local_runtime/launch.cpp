/*
 * Turns a model's settings into the command that starts its server. `for_spec` settles what
 * depends on the model and the machine, including the thread count, in a plain value; `command`
 * later picks the context size, builds the arguments and adds the key, which the plan itself does
 * not hold.
 */
#include "core/llm/local_runtime/launch.h"

#include <unistd.h>

#include "core/base/cpus.h"

namespace dravo::llm {

uint32_t context_size_for_profile(uint8_t profile) {
  switch (profile) {
    case 1: return 8192;
    case 2: return 16384;
    // Any profile other than 1 and 2 lands here, not just 0.
    default: return 4096;
  }
}

uint32_t thread_count_for(std::optional<long> online) {
  if (!online || *online <= 0) return 1;
  // The minimum is taken as a long, before narrowing, so a huge count cannot wrap: 10 gives 6.
  return static_cast<uint32_t>(std::min<long>(*online, 6));
}

LaunchPlan LaunchPlan::for_spec(const LocalModelSpec& spec, std::filesystem::path exe, std::filesystem::path model,
                                ComputeBackend backend, uint8_t context_profile) {
  // The CPUs this process may run on (a 2-CPU container gets 2 threads, not the
  // host's count), else the online processors.
  std::optional<long> cpus;
  if (auto mask = affinity_cpus()) {
    cpus = static_cast<long>(*mask);
  } else if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online >= 0) {
    // sysconf returns -1 on failure; the count then stays empty and becomes one thread.
    cpus = online;
  }
  LaunchPlan plan;
  plan.exe = std::move(exe);
  plan.model = std::move(model);
  plan.alias = spec.id;
  plan.threads = thread_count_for(cpus);
  plan.launch_flag = spec.launch_flag;
  plan.context_profile = context_profile;
  plan.backend = backend;
  return plan;
}

std::vector<std::string> LaunchPlan::argv_with_ctx_size(uint32_t ctx) const {
  const bool gpu = backend != ComputeBackend::Cpu;
  // Port 0 asks the system for a free port, so the plan does not tell the real one. The tests find
  // arguments by index, so inserting one here shifts them.
  std::vector<std::string> a = {"--model",        model.string(),
                                "--alias",        alias,
                                "--host",         "127.0.0.1",
                                "--port",         "0",
                                "--ctx-size",     std::to_string(ctx),
                                "--cache-type-k", "q8_0",
                                "--cache-type-v", "q8_0",
                                "--flash-attn",   "on",
                                "--cache-ram",    "512",
                                "--threads",      std::to_string(threads),
                                "--n-gpu-layers", gpu ? "99" : "0"};
  // The flag alone is not enough: on the Cpu backend it adds nothing.
  if (gpu && (launch_flag & 1)) a.insert(a.end(), {"--lazy-mode", "on"});
  if (gpu) a.insert(a.end(), {"--poll", "0"});
  a.insert(a.end(), {"--reasoning", "off", "--parallel", "1", "--log-verbosity", "4", "--no-webui"});
  return a;
}

ProcessCommand LaunchPlan::command(const EphemeralSecret& key) const {
  ProcessCommand cmd = server_command(exe);
  // Presence decides, not the value: an override of 0 is passed on as 0.
  const uint32_t ctx = ctx_override ? *ctx_override : context_size_for_profile(context_profile);
  cmd.args = argv_with_ctx_size(ctx);
  cmd.set_env("LLAMA_API_KEY", key.text());
  return cmd;
}

}  // namespace dravo::llm
