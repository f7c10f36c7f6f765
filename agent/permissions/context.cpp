/*
 * Builds the context through which an agent's delegated back ends ask for permission, once for
 * each agent: an existing context, or an agent without a session, ends the call early. Values are
 * copied from the session, while shared pointers keep both sides on the same live state.
 */
#include "agent/permissions/context.h"

#include "agent/agent_state.h"

namespace quarnel::agent {

void shared_permission_context_ensure(AgentState& agent)
{
    if (!agent.permit || agent.permission_context)
        return;
    PermitSession& session = *agent.permit;
    if (!session.shared_asker)
        session.shared_asker = std::make_shared<SharedAskerSlot>();
    // An asker already installed in the slot wins, and the session then keeps its own.
    if (session.own_asker && !session.shared_asker->installed())
        permit_install_asker(*session.shared_asker, std::move(session.own_asker));

    auto context = std::make_shared<PermissionContext>();
    context->working_dir = session.working_dir;
    context->config_dir = session.config_dir;
    context->home_dir = session.home_dir;
    context->temp_dir = session.temp_dir;
    context->listing_root = session.listing_root;
    context->allowed_subagent_types = session.allowed_subagent_types;
    context->shell_kind = session.shell_kind;
    context->rules = session.rules;
    context->allowed_kinds = session.allowed_kinds;
    context->checker = session.model_slots[ModelRole::Checker].reference;
    context->judge_flag = session.judge_flag;
    context->shared = session.shared;
    context->known_web_addresses = session.known_web_addresses;
    context->asker = session.shared_asker;
    agent.permission_context = std::move(context);
}

} // namespace quarnel::agent
