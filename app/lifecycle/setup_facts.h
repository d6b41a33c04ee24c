// Small probes for the onboarding and paste-check facts: the user's full name, what
// the Globe key does, and whether this copy runs from a temporary place. They block
// briefly; run them on the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dravo::app::lifecycle {

enum class GlobeKey : uint8_t { DoNothing, Other, Unknown };
std::string_view globe_key_name(GlobeKey key);  // "doNothing", "other", "unknown"

// The full name of the account from its GECOS field (up to the first comma); empty
// when the account has none.
std::string full_user_name();
std::string full_name_from_gecos(std::string_view gecos);

// No Globe key on this platform's keyboards: always unknown.
GlobeKey globe_key();

// Nothing on this platform moves a copy to a temporary place before it runs: false.
bool this_copy_runs_from_a_temporary_place();

}  // namespace dravo::app::lifecycle
