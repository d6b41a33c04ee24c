// The paste on a wlroots compositor against the X11 paste: from the delivery's start
// (the moment the hold key is up) to the text in the window, the same GTK text view
// on headless sway (data control clipboard, virtual keyboard) and on the X display
// (X clipboard, XTest), alternating per iteration. Needs the X display of
// scripts/with-services and sway; the target is within 1.3x of the X11 path.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <thread>

#include "bench/alternate.h"
#include "core/pipeline_runner/delivery/wayland/headless_sway_test_support.h"
#include "core/pipeline_runner/delivery/wayland/linux_wayland.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"

namespace {

namespace fs = std::filesystem;
namespace pr = dravo::pipeline_runner;
namespace sway = dravo::pipeline_runner::wayland::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string target_program() { return DRAVO_WAYLAND_PASTE_TARGET; }

// Delivers `text` on a thread and times the text's arrival in `out`; the delivery
// itself lasts longer (it waits to put the clipboard back).
bool paste_timed(pr::TextInjector& injector, const fs::path& out, const std::string& text, std::vector<double>& ms) {
  pr::InjectionOutcome outcome{pr::InjectionOutcome::Failed{}};
  const auto start = Clock::now();
  std::thread delivery([&] { outcome = injector.inject(text, pr::PasteCombo::Standard); });
  const std::string expected = text;
  bool arrived = false;
  while (Clock::now() - start < 5s) {
    const std::string now = sway::slurp(out);
    if (now.size() >= expected.size() && now.compare(now.size() - expected.size(), expected.size(), expected) == 0) {
      arrived = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  delivery.join();
  if (!arrived || !std::holds_alternative<pr::InjectionOutcome::Pasted>(outcome.value)) {
    std::fprintf(stderr, "paste of \"%s\" into %s failed after %.0f ms: arrived=%d outcome=%d, window holds \"%s\"\n",
                 text.c_str(), out.c_str(), elapsed, arrived, static_cast<int>(outcome.value.index()),
                 sway::slurp(out).c_str());
    return false;
  }
  ms.push_back(elapsed);
  return true;
}

void BM_ReleaseToTextWlrootsVsX11(benchmark::State& state) {
  const char* x_display = std::getenv("DISPLAY");
  if (!x_display || !*x_display || !sway::sway_available() || !fs::exists(target_program())) {
    state.SkipWithError("needs the X display of scripts/with-services, sway and the built paste target");
    return;
  }
  const fs::path root = fs::temp_directory_path() / ("dravo-wlr-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  {
    sway::HeadlessSway desk(root, "");
    if (!desk.ok()) {
      state.SkipWithError("sway did not start");
      return;
    }
    sway::TestKeyboard users_keyboard(desk);  // the seat has a keyboard, as a desktop does
    const fs::path wl_out = root / "wayland.txt", x_out = root / "x11.txt";
    desk.start_client({target_program(), wl_out.string()}, "wayland-target.log");
    std::vector<std::string> x_env;
    for (char** e = environ; *e; ++e) x_env.emplace_back(*e);
    std::erase_if(x_env, [](const std::string& e) {
      return e.rfind("WAYLAND_DISPLAY=", 0) == 0 || e.rfind("GDK_BACKEND=", 0) == 0;
    });
    x_env.push_back("GDK_BACKEND=x11");
    pid_t x_target = sway::spawn({target_program(), x_out.string()}, x_env, root / "x11-target.log");
    const bool ready =
        sway::wait_until(10s, [&] { return desk.focused_app_id() == "dravo-paste-target"; }) &&
        sway::wait_until(10s,
                         [&] { return sway::slurp(root / "x11-target.log").find("ready") != std::string::npos; }) &&
        std::system("xdotool search --sync --name '^paste target$' windowfocus --sync >/dev/null 2>&1") == 0;
    auto desktop = dravo::pipeline_runner::wayland::open_wlr_desktop((desk.runtime_dir() / desk.display()).c_str());
    auto x11 = pr::make_x11_text_injector();
    if (!ready || !desktop || !x11) {
      state.SkipWithError("the targets or the injectors did not come up");
      sway::stop_group(x_target);
      return;
    }
    pr::SystemTextInjector wlr(desktop->clipboard, desktop->keyboard);
    std::vector<double> wlr_ms, x11_ms;
    int n = 0;
    const dravo::bench::Paired paired = dravo::bench::alternate(
        state, [&] { return paste_timed(wlr, wl_out, " word" + std::to_string(++n), wlr_ms); },
        [&] { return paste_timed(**x11, x_out, " word" + std::to_string(++n), x11_ms); });
    if (paired.failed) state.SkipWithError("a paste did not arrive");
    state.counters["wlroots_ms"] = dravo::bench::median(wlr_ms);
    state.counters["x11_ms"] = dravo::bench::median(x11_ms);
    state.counters["ratio"] =
        dravo::bench::median(x11_ms) > 0 ? dravo::bench::median(wlr_ms) / dravo::bench::median(x11_ms) : 0;
    sway::stop_group(x_target);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_ReleaseToTextWlrootsVsX11)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
