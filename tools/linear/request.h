// tools/linear/request.h: a session's `/linear` request: refused at once for "auto" or without a
// key, else run on a "linear" thread of its own whose reply goes to the caller's callback, so the
// caller never waits for Linear. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/linear/autopilot.h"
#include "tools/linear/client.h"

namespace quarnel::tools::linear {

struct LinearReply {
    bool error = false;
    std::string text;
    // An autopilot request's answer (none on failure); `autopilot_request` marks a failure of one.
    std::shared_ptr<const AutopilotAnswer> autopilot;
    bool autopilot_request = false;
};
using LinearReplyFn = std::function<void(LinearReply)>;

// What the session set-up gives the hook.
struct LinearRequestHook {
    std::string directory; // the session's working directory
    bool flag = false;
    std::shared_ptr<LinearClient> client;
};

// The request's reply, on the calling thread: the verbs of the `linear` command (as its words
// are read on the command line, without JSON).
LinearReply linear_slash_run(LinearClient& client, std::string_view words, const std::string& directory, bool flag,
                             const std::optional<std::string>& attached);

// A `roadmap` request (`words` those after it): a plan previewed for review or applied, or the
// roadmap list.
LinearReply linear_roadmap_request(LinearClient& client, std::string_view text, const std::vector<std::string>& words);

// Ok when the request runs (the callback is called once, from the request's thread); else the
// refusal line, and the callback is never called.
Result<void> linear_request_start(const LinearRequestHook& hook, std::string_view words,
                                  std::optional<std::string> attached, LinearReplyFn done);

} // namespace quarnel::tools::linear
