/*
 * Builds the auto-dream notices by filling translated templates; the pass number is turned into
 * decimal text before it goes in.
 */
#include "agent/memory/dream_notices.h"

#include "state/lang/lang.h"

namespace quarnel::agent {

std::string auto_dream_failed_notice(std::string_view error)
{
    return state::translate_filled("auto-dream did not start: {}", {error});
}

std::string auto_dream_no_pass_notice(uint8_t pass)
{
    return state::translate_filled("auto-dream: no pass #{}", {std::to_string(unsigned(pass))});
}

} // namespace quarnel::agent
