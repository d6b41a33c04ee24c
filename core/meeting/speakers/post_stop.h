// The post-stop frame of the continuity and voices passes: their revisions stored
// under the store's revision check (`store_with_attempts`), failures logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting/store/meeting_store.h"
#include "core/meeting_records/timeline.h"
#include "core/speaker/revision_attempts.h"

namespace dravo::meeting {

// The post-stop frame of the continuity and voices passes. `begin_attempt` is told of
// each attempt's working set before the pass runs (the caller starts its moves log
// over it there, so only the last attempt's moves remain); `pass` returns the
// revisions to store. True when stored or when there was nothing to store.
struct PostStopContext {
  std::string meeting_id;
  speaker::SpanStore* store = nullptr;
};
bool store_post_stop_pass(const PostStopContext& context, std::string_view pass_name,
                          const std::function<void(const std::vector<Utterance>&)>& publish,
                          const std::function<void(const UtteranceSet&)>& begin_attempt,
                          const std::function<std::vector<Revision>(UtteranceSet&)>& pass);

}  // namespace dravo::meeting
