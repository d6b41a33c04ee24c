// Checks of a store file made before this process maps it: mapping a damaged LMDB
// file can crash the process (SIGBUS on a page past the end of a truncated file, a
// wild pointer on a garbled page), so nothing the check finds may be read in here.
//
//  - `check_file_size` reads the two meta pages with plain reads: both must be meta
//    pages of this format, and the file must hold every page the newer one counts.
//  - `StoreChecker` walks every table (the free-page table too), touching every key
//    and value, in a child: `dravo-app` (or a test binary) re-executed in the
//    store-check mode through the child runner, under a time limit. A child that
//    dies, fails or overruns says the file is damaged.
//
// An executable takes part by calling `store_check_entry` first thing in `main`; an
// executable that does not is never re-executed, and its stores get the size check
// alone. Safe to call from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dravo::lmdb {

// The hidden first argument of the store-check mode; the second is the file.
inline constexpr const char* kStoreCheckArgument = "--dravo-store-check";
// How long the walk may take before the file counts as damaged.
inline constexpr std::chrono::milliseconds kStoreCheckTimeLimit{20'000};

// What is wrong with the file, or nothing. An empty file is sound (a new store).
std::optional<std::string> check_file_size(int fd);

// Walks every table of the file in this process (the child's work); what is wrong,
// or nothing.
std::optional<std::string> walk_store_file(const std::filesystem::path& path);

// A store file that failed its check and was moved aside.
struct MovedAside {
  std::filesystem::path kept_at;
  std::string reason;
};

// Given the file, what is wrong with it, or nothing when it is sound or cannot be checked.
using StoreChecker = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// The walk in a re-executed child of this executable; a checker that accepts every
// file when the executable has not called `store_check_entry`.
StoreChecker child_store_checker(std::chrono::milliseconds time_limit = kStoreCheckTimeLimit);

// In the store-check mode (argv[1] is the hidden argument): walks argv[2] and answers
// the exit status (0 sound, 3 damaged with the reason on standard output, 2 misuse).
// Otherwise records that this executable can be re-executed for checks, and answers
// nothing.
std::optional<int> store_check_entry(int argc, char** argv);

}  // namespace dravo::lmdb
