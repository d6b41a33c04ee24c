// Reading the desktop calendar service through the bridge: 1,000 events in the
// 36-hour window the calendar sync asks for (budget 1 s, against the 15 s reply limit).
#include <benchmark/benchmark.h>

#include <memory>

#include "os-calendar/eds_test_support.h"
#include "os-calendar/linux_os_calendar.h"

namespace {

using namespace dravo::os_calendar;

constexpr uint64_t kDay0 = 1'799'971'200'000;  // 2027-01-15 00:00 UTC
constexpr uint64_t kMinute = 60'000;

void BM_ThousandEventsInTheWindow(benchmark::State& state) {
  eds_test::PrivateBus bus(true);
  eds_test::Desktop desktop;
  const std::string cal = desktop.add_calendar("Busy");
  for (int i = 0; i < 1000; ++i) {
    const uint64_t start = kDay0 + static_cast<uint64_t>(i) * 2 * kMinute;  // 1,000 in 33 h
    desktop.write(cal, "UID:busy-" + std::to_string(i) + "\r\nSUMMARY:Meeting " + std::to_string(i) +
                           "\r\nATTENDEE;CN=Talia Vance;PARTSTAT=ACCEPTED:mailto:talia@example.org\r\nDTSTART:" +
                           eds_test::at(start) + "\r\nDTEND:" + eds_test::at(start + kMinute) + "\r\n");
  }
  LinuxOsCalendar bridge;
  auto warm = bridge.events({cal}, kDay0, kDay0 + 36 * 60 * kMinute);  // opens the calendar once
  if (!warm || warm->size() != 1000) {
    state.SkipWithError("the calendar did not answer 1,000 events");
    return;
  }
  for (auto _ : state) {
    auto got = bridge.events({cal}, kDay0, kDay0 + 36 * 60 * kMinute);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_ThousandEventsInTheWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
