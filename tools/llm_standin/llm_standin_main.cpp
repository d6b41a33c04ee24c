// A stand-in for llama-server. DRAVO_STANDIN_MODE chooses how it behaves:
//   serve (default)   announce the port on standard error, answer /health 200, run until killed
//   health-503        the same, but /health answers 503 forever
//   port-then-exit    announce a port, then exit
//   no-port           print a few lines, never a port, then exit
//   closed-streams    close standard output and standard error, stay alive
//   silent            print a line, never a port, stay alive with both streams open
//   no-health         announce a port nothing listens on, stay alive
// With "--list-devices" it prints CPU devices, or with DRAVO_STANDIN_DEVICES=gpu GPU
// lines (standard error), or with DRAVO_STANDIN_DEVICES=slow it never exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <httplib.h>

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

int list_devices() {
  const std::string devices = env("DRAVO_STANDIN_DEVICES");
  if (devices == "slow") sleep_forever();
  std::printf("Available devices:\n");
  if (devices == "gpu") {
    std::fprintf(stderr, "Available devices:\n  Vulkan0: Stand-in GPU (8192 MiB, 7000 MiB free)\n");
    std::fprintf(stderr, "  CUDA0: Second GPU (4096 MiB, 4000 MiB free)\n");
  }
  std::fflush(stdout);
  return 0;
}

int serve(int status) {
  httplib::Server server;
  server.Get("/health", [status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(status == 200 ? R"({"status":"ok"})" : R"({"error":"loading"})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::fprintf(stderr,
               "main: model loaded\nmain: server is listening on http://127.0.0.1:%d - starting the main loop\n", port);
  std::fflush(stderr);
  server.listen_after_bind();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--list-devices") == 0) return list_devices();
  const std::string mode = env("DRAVO_STANDIN_MODE");
  if (mode == "port-then-exit") {
    std::printf("main: server is listening on http://127.0.0.1:43117\n");
    return 0;
  }
  if (mode == "no-port") {
    std::printf("load_tensors: loading model\n");
    std::fprintf(stderr, "error: failed to load the model\n");
    return 1;
  }
  if (mode == "silent") {
    std::printf("main: loading\n");
    std::fflush(stdout);
    sleep_forever();
  }
  if (mode == "no-health") {
    // A bound socket that never listens: its port refuses every connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::fprintf(stderr, "main: server is listening on http://127.0.0.1:%d\n", ntohs(addr.sin_port));
    std::fflush(stderr);
    sleep_forever();
  }
  if (mode == "closed-streams") {
    ::close(1);
    ::close(2);
    sleep_forever();
  }
  return serve(mode == "health-503" ? 503 : 200);
}
