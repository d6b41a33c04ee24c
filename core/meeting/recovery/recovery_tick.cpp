#include "core/meeting/recovery/recovery_tick.h"

#include "core/base/log.h"

namespace dravo::meeting::recover {

void recover_unfinished_meetings(RecoveryHost& host) {
  constexpr std::string_view kTarget = "dravo_app::meeting";
  if (!host.may_run()) return;
  auto inputs = host.inputs();
  if (!inputs) {
    log::warn(kTarget, "unfinished meetings could not be read", {{"err", inputs.error()}});
    return;
  }
  auto reports = recover_unfinished(std::move(*inputs));
  if (!reports) {
    log::debug(kTarget, "unfinished meetings wait for the next idle tick",
               {{"refused", refusal_name(reports.error())}});
    return;
  }
  for (const auto& report : *reports) host.settle_ended_meeting(report);
}

}  // namespace dravo::meeting::recover
