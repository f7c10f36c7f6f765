#include "session/run/setup/run_session.h"

namespace quarnel::session {

std::optional<std::string> notice_join(std::optional<std::string> first, std::optional<std::string> second)
{
    if (!first)
        return second;
    if (!second)
        return first;
    return *first + "\n" + *second;
}

Result<RunSession> setup_session_run(const Invocation&, RunEnvironment&, const std::filesystem::path&,
                                     const std::optional<HandedOverModel>&, bool)
{
    // FIXME: filled in once the run target resolution is merged.
    return std::unexpected(Error::not_available("session set-up"));
}

} // namespace quarnel::session
