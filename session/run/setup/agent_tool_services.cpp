#include "session/run/setup/agent_tool_services.h"

#include "tools/index/location.h"

#include <algorithm>
#include <mutex>

namespace quarnel::session {

Result<bool> SessionAgentToolServices::book_tools_apply()
{
    if (!books_)
        return false;
    return !tools::books::books_collect_libraries(*books_).empty();
}

Result<bool> SessionAgentToolServices::web_search_engine_configured()
{
    return web_ && !tools::web::web_config_ensure(*web_).engines.empty();
}

Result<bool> SessionAgentToolServices::code_index_ready()
{
    if (!code_index_)
        return false;
    if (!code_index_usable_) {
        // The tools serve from the project's index file, or from the index this session builds
        // itself; the mode `off` keeps them away. Asked once: the offered tools stay as the
        // session began.
        bool off = false;
        {
            const std::lock_guard view(code_index_->view_lock);
            off = code_index_->mode == tools::CODE_INDEX_MODE_OFF;
        }
        code_index_usable_ =
            !off && (code_index_->owner || tools::code_index_exists(code_index_->index_dir));
    }
    return *code_index_usable_;
}

Result<bool> SessionAgentToolServices::swarm_is_active()
{
    if (!swarm_)
        return false;
    const std::lock_guard guard(swarm_->lock);
    if (!swarm_->swarm)
        return false;
    const agent::SwarmState& run = *swarm_->swarm;
    return !run.finished || std::any_of(run.members.begin(), run.members.end(), [](const agent::SwarmMemberRecord& member) {
        return member.state != agent::MemberState::Killed;
    });
}

Result<bool> SessionAgentToolServices::image_provider_ready()
{
    if (!image_)
        return false;
    return image_->ready();
}

} // namespace quarnel::session
