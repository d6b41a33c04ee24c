// dravo-llm-fake --port N [--reply TEXT] [--always 429|401|503]
// Serves the provider fake on 127.0.0.1:N until killed; prints one line per request.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tools/llm_fakes/llm_fake.h"

int main(int argc, char** argv) {
  // Zero, when no --port is given, makes the fake pick a free port; the "listening on" line then
  // tells which.
  int port = 0;
  std::string reply = "Cleaned by the fake.";
  dravo::fakes::Behaviour always = dravo::fakes::Behaviour::Normal;
  // Arguments are read in pairs. A last flag without a value is ignored, as are unknown flags and
  // other --always values.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port") port = std::stoi(value);
    else if (flag == "--reply") reply = value;
    else if (flag == "--always" && value == "429") always = dravo::fakes::Behaviour::RateLimited;
    else if (flag == "--always" && value == "401") always = dravo::fakes::Behaviour::Unauthorized;
    else if (flag == "--always" && value == "503") always = dravo::fakes::Behaviour::UnavailableLong;
  }
  dravo::fakes::LlmFake fake(port);
  fake.set_reply(reply);
  fake.set_always(always);
  std::printf("listening on %s\n", fake.base().c_str());
  std::fflush(stdout);
  // requests() returns the whole history each time and nothing here clears it, so this index marks
  // what was already printed.
  size_t seen = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto all = fake.requests();
    for (; seen < all.size(); ++seen) {
      const auto& r = all[seen];
      // Prints only whether a key header came, not its value. The lower-case lookups work because
      // the fake lower-cases header names when recording.
      std::printf("%s %s auth=%s\n", r.method.c_str(), r.path.c_str(),
                  r.headers.count("authorization") || r.headers.count("x-api-key") ? "yes" : "no");
      std::fflush(stdout);
    }
  }
}
