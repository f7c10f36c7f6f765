#include "platform/captured_run.h"

#include "platform/captured_run_in.h"

namespace quarnel::platform {

// The plain form is the directed one with nothing fed, no time limit and the caller's group.
Result<CapturedRun> run_child_captured(const std::string& program, std::span<const std::string> args,
                                       std::span<const std::string> env, size_t max_bytes)
{
    CapturedRequest request;
    request.program = program;
    request.args.assign(args.begin(), args.end());
    request.env.assign(env.begin(), env.end());
    request.max_bytes = max_bytes;
    request.own_group = false;
    Result<CapturedRunIn> ran = run_child_captured_in(request);
    if (!ran)
        return std::unexpected(ran.error());
    return std::move(ran->run);
}

} // namespace quarnel::platform
