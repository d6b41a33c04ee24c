// For test binaries whose main is GoogleTest's: including this header makes the
// binary take part in store checks like dravo-app does. Before main runs, a binary
// started in the store-check mode does the check and exits with its answer.
#pragma once

#include "core/base/lmdb/store_check.h"

namespace dravo::lmdb::testing {

// `store_check_entry` over this process's own command line; exits in the check mode.
bool store_check_hook();

inline const bool kStoreCheckHooked = store_check_hook();

}  // namespace dravo::lmdb::testing
