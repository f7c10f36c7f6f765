// keys/commands/goal_commands.cpp: `/prove`.
#include "keys/commands/goal_commands.h"

#include "keys/slash_dispatch.h"

namespace quarnel::keys {

KeyOutcome slash_prove(app::AppState& state, std::string_view claim)
{
    if (claim.empty())
        return slash_reply(state, "usage: /prove CLAIM \xE2\x80\x94 a goal that shows the claim true, fixing the code "
                                  "where it is false; it ends at \xC2\xAB" "proven\xC2\xBB or \xC2\xAB" "disproven\xC2\xBB, "
                                  "with the commands that show it run by the harness");
    return slash_not_available(state, "/prove");
}

} // namespace quarnel::keys
