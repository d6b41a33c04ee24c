/*
 * Keeps one notice id as decimal text in a small file below the runtime folder. Recording creates
 * the private folder and replaces the file whole; withdrawing reads the number back, passes it to
 * the caller's callback and then removes the file, so a second withdrawal finds nothing to do.
 */
#include "app/state/update_notice.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/log.h"

namespace dravo::app::updater {

namespace {
constexpr const char* kTarget = "dravo_app::updater";
}

std::filesystem::path update_notice_record(const std::filesystem::path& runtime_dir) {
  return runtime_dir / "dravo" / "update-notice-id";
}

Status<std::string> record_update_notice(const std::filesystem::path& runtime_dir, uint32_t id) {
  const auto path = update_notice_record(runtime_dir);
  if (auto made = create_private_dir(path.parent_path()); !made) return Err(made.error().to_string());
  if (auto written = write_file_atomic(path, std::to_string(id)); !written) return Err(written.error().to_string());
  return {};
}

void withdraw_stale_update_notice(const std::filesystem::path& runtime_dir,
                                  const std::function<Status<std::string>(uint32_t id)>& withdraw) {
  const auto path = update_notice_record(runtime_dir);
  std::ifstream in(path);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  const std::string s = text.str();
  uint32_t id = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  // Both checks are needed: from_chars stops at the first non-digit without an error, so "7x"
  // yields 7 and only the end test rejects it. Empty text fails through `ec`.
  if (ec != std::errc() || end != s.data() + s.size()) {
    log::warn(kTarget, "the recorded update notice id is unreadable; it is dropped");
  } else if (auto gone = withdraw(id); !gone) {
    log::warn(kTarget, "the stale update notice could not be withdrawn", {{"err", gone.error()}});
  } else {
    log::info(kTarget, "withdrew the stale update notice", {{"id", id}});
  }
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ec2;
  std::filesystem::remove(path, ec2);
}

}  // namespace dravo::app::updater
